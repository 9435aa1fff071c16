// The update client's download and hash of a 200 MB installer, against OpenSSL's SHA-256
// of the same bytes read from the same file in the same run. The update service runs in a
// process of its own (this program started with --serve), so the client's figures hold
// the client alone: its wall time from `download()` until the installer is ready, and the
// CPU time of this process meanwhile. Also prints the peak memory.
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
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// 200 MiB, 209,715,200 bytes: the fixture writes it as exactly 200 blocks of 1 MiB, and the
// manifest's size and the bytes processed both use it.
constexpr qint64 kSize = 200LL * 1024 * 1024;

// Builds the installer and its signed manifest in a temporary folder, which lives as long as the
// single static instance.
struct Fixture {
    QTemporaryDir folder;
    QString installer;
    QString manifest;
    Fixture()
    {
        installer = folder.filePath(QStringLiteral("installer.bin"));
        QFile file(installer);
        file.open(QIODevice::WriteOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; at < kSize; at += block.size()) {
            // One byte in every 4 KiB page is set to its page number: at = 1 MiB, i = 4096 gives
            // (1048576 + 4096) >> 12 = 257, stored as char 1.
            for (int i = 0; i < block.size(); i += 4096) block[i] = char((at + i) >> 12);
            file.write(block);
            // The hash is taken over exactly the bytes written, so the manifest's sha256 matches
            // the file.
            hash.addData(block);
        }
        QJsonObject payload = manifest_test::validPayload();
        payload["minimum_version"] = "";
        payload["size"] = kSize;
        payload["sha256"] = QString::fromLatin1(hash.result().toHex());
        manifest = folder.filePath(QStringLiteral("manifest.json"));
        QFile out(manifest);
        out.open(QIODevice::WriteOnly);
        // The signed manifest is checked by the client against manifest_test::publicKeyBlob(),
        // which the benchmark sets in its config.
        out.write(manifest_test::signedDocument(manifest_test::compact(payload)));
    }
};

Fixture& fixture()
{
    // Built on the first call only. main calls it before any benchmark runs, so writing 200 MiB is
    // never timed. The --serve child returns before reaching it.
    static Fixture f;
    return f;
}

// The update service in a child process: this program with --serve.
class ServerProcess {
public:
    ServerProcess()
    {
        // Starts this same program, which main sends to serve() because it gets exactly three
        // arguments.
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--serve"), fixture().installer, fixture().manifest});
        // Waits up to 10 s for the start and 30 s for the origin line serve() prints. If either
        // wait fails, origin_ stays empty and the benchmark skips.
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(30000))
            origin_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~ServerProcess()
    {
        process_.closeWriteChannel();  // the server ends when its input closes
        // Kills the server if it has not ended 10 s after its input closed.
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    QString origin() const { return origin_; }

private:
    QProcess process_;
    QString origin_;
};

// The child's side: the manifest is held in memory, while the installer is answered from its file.
// It prints the origin, then runs until stdin reaches end of file.
int serve(const QString& installerPath, const QString& manifestPath)
{
    QFile manifestFile(manifestPath);
    if (!manifestFile.open(QIODevice::ReadOnly)) return 1;
    LocalUpdateServer server;
    LocalUpdateServer::Response manifest;
    manifest.body = manifestFile.readAll();
    server.answer(QStringLiteral("/api/corvane/latest"), manifest);
    LocalUpdateServer::Response installer;
    installer.bodyFile = installerPath;
    server.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), installer);
    std::printf("%s\n", server.origin().toUtf8().constData());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        // A read of 0 is end of file and -1 is an error. Disabling the notifier first keeps it
        // from firing again before the loop quits.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// Runs a short nested event loop about every millisecond so that the worker's network and queued
// events are processed. It returns on the wanted state or on Error, so callers must check which
// one it was.
void waitFor(UpdateWorker& worker, AppUpdate::State state)
{
    while (worker.state() != state && worker.state() != AppUpdate::Error) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of the whole process, all threads, with seconds and microseconds summed
    // apart: {1, 700000} + {0, 500000} gives 1 + 1.2 = 2.2 s.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// OpenSSL's SHA-256 over the installer as read from its file, in 1 MiB blocks.
bool opensslSha256(const QString& path, QByteArray& digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The deleter frees the context on every return below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Ends on 0 at end of file or on -1 on error.
    for (qint64 got; (got = file.read(block.data(), block.size())) > 0;)
        EVP_DigestUpdate(context.get(), block.constData(), size_t(got));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), out, &length);
    digest = QByteArray(reinterpret_cast<const char*>(out), int(length));
    return true;
}

// Per iteration: the client's download and hash (timed), then OpenSSL's hash of the same
// bytes (timed apart). Real time is the client's; "ratio" = client / OpenSSL.
void BM_ClientDownloadAgainstOpensslSha256(benchmark::State& state)
{
    Fixture& f = fixture();
    ServerProcess server;
    if (server.origin().isEmpty()) {
        state.SkipWithError("the update service did not start");
        return;
    }
    double clientSeconds = 0, clientCpuSeconds = 0, opensslSeconds = 0;
    for (auto _ : state) {
        AppUpdate::Config config;
        config.origin = QUrl(server.origin());
        config.publicKey = manifest_test::publicKeyBlob();
        config.version = QStringLiteral("0.3.5");
        config.downloadDirectory = f.folder.filePath(QStringLiteral("updates"));
        // A fresh worker each iteration. The check at 274 is not timed, only download() until
        // Ready.
        UpdateWorker worker(config);
        worker.check();
        waitFor(worker, AppUpdate::Available);
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuSeconds();
        worker.download();
        waitFor(worker, AppUpdate::Ready);
        const double client = double(timer.nsecsElapsed()) / 1e9;
        // Holds only this process, because the server's work is in the child.
        clientCpuSeconds += processCpuSeconds() - cpuBefore;
        // waitFor also stops on Error, and this check tells the two apart.
        if (worker.state() != AppUpdate::Ready) {
            state.SkipWithError("download failed");
            return;
        }
        timer.restart();
        QByteArray digest;
        // Hashes the fixture's installer file, not the downloaded copy.
        const bool hashed = opensslSha256(f.installer, digest);
        opensslSeconds += double(timer.nsecsElapsed()) / 1e9;
        if (!hashed || digest.size() != 32) {
            state.SkipWithError("OpenSSL could not hash the installer");
            return;
        }
        clientSeconds += client;
        // With UseManualTime the iteration counts only the client's download, never the OpenSSL
        // hash.
        state.SetIterationTime(client);
    }
    const double n = double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["client_ms"] = clientSeconds / n * 1e3;
    state.counters["client_cpu_ms"] = clientCpuSeconds / n * 1e3;
    state.counters["openssl_sha256_ms"] = opensslSeconds / n * 1e3;
    state.counters["ratio"] = clientSeconds / opensslSeconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Treats ru_maxrss as kilobytes.
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

// Exactly three downloads, each 200 MiB.
BENCHMARK(BM_ClientDownloadAgainstOpensslSha256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Checked before benchmark::Initialize, so the child never parses benchmark flags or runs
    // benchmarks.
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
