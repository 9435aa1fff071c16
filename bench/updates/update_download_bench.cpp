// Download and hash of a 200 MB installer from the local update service, against
// sha256sum of the same file in the same run. Prints the ratio and the peak memory.
#include "tests/updates/local_update_server.h"
#include "tests/updates/manifest_signer.h"
#include "updates/app_update.h"
#include "updates/update_worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kSize = 200LL * 1024 * 1024;

struct Fixture {
    QTemporaryDir folder;
    QString installer;
    QByteArray manifest;
    Fixture()
    {
        installer = folder.filePath(QStringLiteral("installer.bin"));
        QFile file(installer);
        file.open(QIODevice::WriteOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; at < kSize; at += block.size()) {
            for (int i = 0; i < block.size(); i += 4096) block[i] = char((at + i) >> 12);
            file.write(block);
            hash.addData(block);
        }
        QJsonObject payload = manifest_test::validPayload();
        payload["minimum_version"] = "";
        payload["size"] = kSize;
        payload["sha256"] = QString::fromLatin1(hash.result().toHex());
        manifest = manifest_test::signedDocument(manifest_test::compact(payload));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void waitFor(UpdateWorker& worker, AppUpdate::State state)
{
    while (worker.state() != state && worker.state() != AppUpdate::Error) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void BM_DownloadAndHash(benchmark::State& state)
{
    Fixture& f = fixture();
    LocalUpdateServer server;
    LocalUpdateServer::Response manifest;
    manifest.body = f.manifest;
    server.answer(QStringLiteral("/api/corvane/latest"), manifest);
    LocalUpdateServer::Response installer;
    installer.bodyFile = f.installer;
    server.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), installer);
    for (auto _ : state) {
        AppUpdate::Config config;
        config.origin = QUrl(server.origin());
        config.publicKey = manifest_test::publicKeyBlob();
        config.version = QStringLiteral("0.3.5");
        config.downloadDirectory = f.folder.filePath(QStringLiteral("updates"));
        UpdateWorker worker(config);
        worker.check();
        waitFor(worker, AppUpdate::Available);
        worker.download();
        waitFor(worker, AppUpdate::Ready);
        if (worker.state() != AppUpdate::Ready) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Sha256sum(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), {f.installer});
        process.waitForFinished(-1);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_DownloadAndHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // One more run of each, side by side, for the ratio.
    const auto timed = [](const std::function<void()>& body) {
        QElapsedTimer t;
        t.start();
        body();
        return double(t.nsecsElapsed()) / 1e6;
    };
    const double reference = timed([] {
        QProcess p;
        p.start(QStringLiteral("sha256sum"), {fixture().installer});
        p.waitForFinished(-1);
    });
    LocalUpdateServer server;
    LocalUpdateServer::Response manifest;
    manifest.body = fixture().manifest;
    server.answer(QStringLiteral("/api/corvane/latest"), manifest);
    LocalUpdateServer::Response installer;
    installer.bodyFile = fixture().installer;
    server.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), installer);
    AppUpdate::Config config;
    config.origin = QUrl(server.origin());
    config.publicKey = manifest_test::publicKeyBlob();
    config.version = QStringLiteral("0.3.5");
    config.downloadDirectory = fixture().folder.filePath(QStringLiteral("updates"));
    UpdateWorker worker(config);
    worker.check();
    waitFor(worker, AppUpdate::Available);
    const double ours = timed([&] {
        worker.download();
        waitFor(worker, AppUpdate::Ready);
    });
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("download+hash %.1f ms, sha256sum %.1f ms, ratio %.2f; peak resident memory %ld MiB\n", ours, reference,
                ours / reference, usage.ru_maxrss / 1024);
    return worker.state() == AppUpdate::Ready ? 0 : 1;
}
