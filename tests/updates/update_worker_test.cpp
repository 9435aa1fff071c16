/*
 * Drives UpdateWorker against a LocalUpdateServer: signed manifests built with manifest_test
 * answer the latest path, and installer bytes answer a per-version path. The fixture records every
 * stateChanged emission as a Report and every verifiedInstaller path. Tests call check, download,
 * install, cancel and the activity and launch entry points, then pump the event loop through
 * waitFor until a given state is reported. seen_ marks how far the recorded reports have been
 * consumed, so table-driven tests clear reports_ and seen_ and replace the worker for each case.
 * Downloads land under cache/updates in a temporary folder, which installerFiles lists.
 */
#include "updates/update_worker.h"

#include "local_update_server.h"
#include "manifest_signer.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/qstring_printer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using State = AppUpdate::State;
using Response = LocalUpdateServer::Response;

// The only path a check requests; the tests compare the server's path log against it.
const QString kLatest = QStringLiteral("/api/corvane/latest");

// One stateChanged emission: the state as an int, the known release's version (empty when none is
// known), the message, and the bytes received.
struct Report {
    int state;
    QString version;
    QString message;
    qint64 received;
};

// Fills the array with varying bytes rather than a constant, so a flipped or shifted byte changes
// the SHA-256: i=0 gives 7, i=1 gives 138, and i=2 gives 269&0xff=13.
QByteArray installerBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

// Overrides validPayload's version, installer name, size and digest so that the manifest describes
// exactly the bytes the test serves.
QByteArray payloadFor(const QString& version, const QByteArray& installer)
{
    QJsonObject payload = manifest_test::validPayload();
    payload["version"] = version;
    payload["minimum_version"] = "";
    payload["installer"] = QStringLiteral("Corvane-%1-Setup.exe").arg(version);
    payload["size"] = installer.size();
    payload["sha256"] = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    return manifest_test::compact(payload);
}

QByteArray manifestFor(const QString& version, const QByteArray& installer)
{
    return manifest_test::signedDocument(payloadFor(version, installer));
}

// The payload stays intact and only the low bit of signature byte 40 is flipped, so only signature
// verification can reject the document.
QByteArray forgedManifest(const QString& version, const QByteArray& installer)
{
    const QByteArray payload = payloadFor(version, installer);
    QByteArray signature = manifest_test::sign(payload);
    signature[40] = char(signature[40] ^ 0x01);
    return manifest_test::document(manifest_test::encode(payload), manifest_test::encode(signature));
}

Response ok(const QByteArray& body)
{
    Response r;
    r.body = body;
    return r;
}

class UpdateWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testGuiApplication();
        ASSERT_TRUE(folder_.isValid());
        // The hold points used below (1000 bytes, half of the installer) lie well inside these
        // 300000 bytes, so a download can be observed partway through.
        installer_ = installerBytes(300000);
    }

    // Defaults to an installed version of 0.3.5, so a 1.2.3 manifest counts as newer;
    // installDirectory is the temporary folder itself.
    AppUpdate::Config config(const QString& version = QStringLiteral("0.3.5")) const
    {
        AppUpdate::Config c;
        c.origin = QUrl(server_.origin());
        c.publicKey = manifest_test::publicKeyBlob();
        c.version = version;
        c.downloadDirectory = folder_.filePath(QStringLiteral("cache/updates"));
        c.installDirectory = folder_.path();
        return c;
    }

    // Replacing worker_ destroys the previous worker. The connections use the worker as their
    // context, so they go with it and no report from an old worker reaches reports_.
    void make(const AppUpdate::Config& c, UpdateTimeouts timeouts = {})
    {
        worker_ = std::make_unique<UpdateWorker>(c, timeouts);
        QObject::connect(worker_.get(), &UpdateWorker::stateChanged, worker_.get(),
                         [this](int s, const Updates::Release& r, const QString& m, qint64 n) {
                             reports_.push_back({s, r.version, m, n});
                         });
        QObject::connect(worker_.get(), &UpdateWorker::verifiedInstaller, worker_.get(),
                         [this](const QString& p) { verified_.append(p); });
    }

    // Runs the event loop until the worker reports `state`; that report.
    Report waitFor(State state)
    {
        // Reports before seen_ belong to earlier waits and are not searched again.
        const size_t from = seen_;
        size_t at = 0;
        const bool reached = pumpUntil([&] {
            for (size_t i = from; i < reports_.size(); ++i) {
                if (reports_[i].state == state) {
                    at = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(reached) << "never reached state " << state << "; last "
                             << (reports_.empty() ? "" : reports_.back().message.toStdString()) << " "
                             << (reports_.empty() ? -1 : reports_.back().state);
        // A failed wait returns state and received of -1, so a caller's later checks fail instead
        // of reading an unrelated report.
        if (!reached) return {-1, {}, {}, -1};
        // Moving past the matched report means that waiting for the same state again needs a new
        // report.
        seen_ = at + 1;
        return reports_[at];
    }

    // Checks and downloads the offered release up to Ready.
    void readyWith(const QByteArray& installer)
    {
        server_.answer(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer)));
        server_.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), ok(installer));
        make(config());
        worker_->check();
        ASSERT_EQ(waitFor(AppUpdate::Available).version, QStringLiteral("1.2.3"));
        worker_->download();
        // Ready must report the whole installer as received.
        ASSERT_EQ(waitFor(AppUpdate::Ready).received, installer.size());
    }

    QStringList installerFiles() const
    {
        // Includes system and hidden entries so that any leftover file matching installer-*.exe is
        // counted; QDir::Files leaves out directories.
        return QDir(folder_.filePath(QStringLiteral("cache/updates")))
            .entryList({QStringLiteral("installer-*.exe")}, QDir::Files | QDir::System | QDir::Hidden);
    }

    // The application comes first: a server made before it never sees a connection.
    struct Application {
        Application() { testGuiApplication(); }
    } application_;
    QTemporaryDir folder_;
    LocalUpdateServer server_;
    QByteArray installer_;
    std::unique_ptr<UpdateWorker> worker_;
    std::vector<Report> reports_;
    // Index into reports_ of the first report waitFor has not consumed.
    size_t seen_ = 0;
    QStringList verified_;
};

struct CheckCase {
    const char* name;
    Response answer;
    const char* configVersion;
    State state;
    QString message;
    QString version;  // the release known afterwards
    // Passed on as manifestMs; the silent case uses 2000 so that its wait for Error ends sooner.
    int timeoutMs = 8000;
};

TEST_F(UpdateWorkerTest, CheckEndsInTheStateTheServiceAnswerCalls)
{
    const QByteArray newer = manifestFor(QStringLiteral("1.2.3"), installer_);
    const QByteArray forged = forgedManifest(QStringLiteral("1.2.3"), installer_);
    Response noContent;
    noContent.status = 204;
    Response redirect;
    redirect.status = 302;
    // The Location is absolute and points at the same server, so a followed redirect would show up
    // as a second path in the server's log.
    redirect.headers = {{"Location", server_.origin().toUtf8() + "/elsewhere"}};
    Response moved = redirect;
    moved.status = 301;
    Response serverError;
    serverError.status = 500;
    Response silent;
    silent.silent = true;
    // One shared message for every transport failure in the table: an oversized body, both
    // redirects, a 500 and silence. latest covers both a 204 and any manifest that is not newer.
    const QString connection = QStringLiteral("无法连接更新服务，请稍后重试。");
    const QString latest = QStringLiteral("当前已是最新版本。");

    const CheckCase cases[] = {
        {"no release", noContent, "0.3.5", AppUpdate::Idle, latest, {}},
        {"newer release", ok(newer), "0.3.5", AppUpdate::Available, QStringLiteral("发现新版本 1.2.3。"), "1.2.3"},
        {"same release", ok(newer), "1.2.3", AppUpdate::Idle, latest, {}},
        {"older signed manifest replayed",
         ok(manifestFor(QStringLiteral("0.3.4"), installer_)),
         "0.3.5",
         AppUpdate::Idle,
         latest,
         {}},
        {"bad signature", ok(forged), "0.3.5", AppUpdate::Error, QStringLiteral("更新清单无效或签名校验失败。"), {}},
        {"body of 32769 bytes", ok(QByteArray(32769, ' ')), "0.3.5", AppUpdate::Error, connection, {}},
        {"302 not followed", redirect, "0.3.5", AppUpdate::Error, connection, {}},
        {"301 not followed", moved, "0.3.5", AppUpdate::Error, connection, {}},
        {"server error", serverError, "0.3.5", AppUpdate::Error, connection, {}},
        {"no answer within the time-out", silent, "0.3.5", AppUpdate::Error, connection, {}, 2000},
    };
    // Each case gets a fresh worker and an empty report log, so no state carries over between
    // cases.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        seen_ = 0;
        server_.answer(kLatest, c.answer);
        UpdateWorker::Timeouts timeouts;
        timeouts.manifestMs = c.timeoutMs;
        make(config(QString::fromLatin1(c.configVersion)), timeouts);
        // Counts the earlier requests so that only this case's paths are compared.
        const int before = server_.paths().size();
        worker_->check();
        // Checking is reported before check returns, with no event-loop pumping in between.
        ASSERT_FALSE(reports_.empty());
        EXPECT_EQ(reports_.front().state, AppUpdate::Checking);
        const Report r = waitFor(c.state);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(worker_->state(), c.state);
        EXPECT_EQ(server_.paths().mid(before), QStringList{kLatest});  // a redirect is never followed
        worker_.reset();
    }
    // These come from the last request, made by the silent case, whose configuration names 0.3.5.
    EXPECT_EQ(server_.lastHeader("User-Agent"), "CorvaneLauncher/0.3.5");
    EXPECT_EQ(server_.lastHeader("Accept-Encoding"), "identity");
}

// The two answers for kLatest are expected in turn: first 1.2.3, then 1.0.0, with 1.1.0 installed.
TEST_F(UpdateWorkerTest, AnOlderSignedManifestAfterANewerOneOffersNoDowngrade)
{
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer_)));
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.0.0"), installer_)));
    make(config(QStringLiteral("1.1.0")));
    worker_->check();
    EXPECT_EQ(waitFor(AppUpdate::Available).version, QStringLiteral("1.2.3"));
    worker_->check();
    // The replayed older manifest leaves no release known: it neither offers 1.0.0 nor keeps
    // 1.2.3.
    const Report replay = waitFor(AppUpdate::Idle);
    EXPECT_TRUE(replay.version.isEmpty());
    EXPECT_TRUE(worker_->release().version.isEmpty());
    worker_->download();  // nothing known, nothing to download
    EXPECT_EQ(worker_->state(), AppUpdate::Idle);
}

TEST_F(UpdateWorkerTest, ConfigurationIsCheckedBeforeAnyRequest)
{
    // The port is reused so that each case differs from a valid origin in one respect only.
    const QString port = QString::number(QUrl(server_.origin()).port());
    struct Case {
        QString origin;
        int keyBytes;
        QString version;
        bool valid;
    } cases[] = {
        {"http://127.0.0.1:" + port, 72, "0.3.5", true},
        {"http://127.0.0.1:" + port + "/", 72, "0.3.5", true},
        {"http://localhost:" + port, 72, "0.3.5", false},
        {"http://127.0.0.1:" + port + "/api", 72, "0.3.5", false},
        {"http://127.0.0.1:" + port + "/?q=1", 72, "0.3.5", false},
        {"http://127.0.0.1:" + port + "/#top", 72, "0.3.5", false},
        {"http://user@127.0.0.1:" + port, 72, "0.3.5", false},
        {"http://192.0.2.1:" + port, 72, "0.3.5", false},
        {"ftp://127.0.0.1:" + port, 72, "0.3.5", false},
        {"http://127.0.0.1:" + port, 71, "0.3.5", false},
        {"http://127.0.0.1:" + port, 72, "0.3", false},
    };
    Response noContent;
    noContent.status = 204;
    server_.respond(kLatest, noContent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.toStdString());
        reports_.clear();
        seen_ = 0;
        AppUpdate::Config cfg = config(c.version);
        cfg.origin = QUrl(c.origin);
        // Truncates the fixture's 72-byte blob for the 71 case; 72 leaves it unchanged.
        cfg.publicKey.resize(c.keyBytes);
        make(cfg);
        const int before = server_.paths().size();
        worker_->check();
        ASSERT_FALSE(reports_.empty());
        // A valid configuration makes exactly one request and ends Idle. An invalid one reports
        // Error at once with the configuration message and makes no request.
        if (c.valid) {
            EXPECT_EQ(reports_.front().state, AppUpdate::Checking);
            waitFor(AppUpdate::Idle);
            EXPECT_EQ(server_.paths().size(), before + 1);
        } else {
            EXPECT_EQ(reports_.front().state, AppUpdate::Error);
            EXPECT_EQ(reports_.front().message, QStringLiteral("自动更新配置无效。"));
            EXPECT_EQ(server_.paths().size(), before);
        }
        worker_.reset();
    }
}

TEST_F(UpdateWorkerTest, DownloadStreamsTheInstallerIntoAPrivateFolder)
{
    readyWith(installer_);
    ASSERT_EQ(installerFiles().size(), 1);
    // installerPath names the one installer file, whose contents must equal the served bytes.
    QFile file(worker_->installerPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer_);
    EXPECT_EQ(server_.paths().last(), QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder_.filePath(QStringLiteral("cache/updates"))).constData(), &info), 0);
    // Only the owner may read, write or enter the download folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

struct DownloadFault {
    const char* name;
    Response answer;
    QString message;
    // When set, the Error report must show 0 bytes received.
    bool nothingWritten;
};

TEST_F(UpdateWorkerTest, ADownloadThatDoesNotMatchTheReleaseFailsAndLeavesNoFile)
{
    const QString interrupted = QStringLiteral("更新下载中断或文件长度不符，请重试。");
    // claimedLength sends a Content-Length one larger than the body. The next two cases send no
    // length at all, so only the manifest's size can expose one byte missing or one byte too many.
    Response wrongLength = ok(installer_);
    wrongLength.claimedLength = installer_.size() + 1;
    Response oneShort = ok(installer_.left(installer_.size() - 1));
    oneShort.sendLength = false;
    Response oneExtra = ok(installer_ + 'x');
    oneExtra.sendLength = false;
    QByteArray tampered = installer_;
    // Same length but one bit changed, so only the digest check catches it.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    Response redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    Response missing;
    missing.status = 404;
    const DownloadFault cases[] = {
        {"wrong Content-Length", wrongLength, interrupted, true},
        {"one byte short", oneShort, interrupted, false},
        {"one byte extra", oneExtra, interrupted, false},
        {"digest mismatch", ok(tampered), QStringLiteral("安装包 SHA-256 校验失败，请重新下载。"), false},
        {"redirect", redirect, interrupted, true},
        {"not found", missing, interrupted, true},
    };
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer_)));
    make(config());
    worker_->check();
    waitFor(AppUpdate::Available);
    // All cases share one worker: the first download starts from Available, and each later one
    // starts from the Error the previous case left.
    for (const DownloadFault& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), c.answer);
        worker_->download();  // from Available first, then retried from Error
        const Report r = waitFor(AppUpdate::Error);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.version, QStringLiteral("1.2.3"));  // the release stays for a retry
        if (c.nothingWritten) {
            EXPECT_EQ(r.received, 0);
        }
        // Every failure removes the partial file and clears installerPath.
        EXPECT_TRUE(installerFiles().isEmpty()) << installerFiles().join(' ').toStdString();
        EXPECT_TRUE(worker_->installerPath().isEmpty());
    }
}

// A server that sends more than the release's size is cut off at the chunk that would
// pass it, while the rest is still on its way: no more than the size is ever written.
TEST_F(UpdateWorkerTest, ADownloadLongerThanTheReleaseStopsAtItsSize)
{
    // 700000 bytes are offered with no length and held after 500000, so the test can end only if
    // the worker stops by itself once it passes 300000.
    Response longer = ok(installer_ + installerBytes(400000));
    longer.sendLength = false;
    longer.holdAfter = installer_.size() + 200000;  // the end never comes unless released
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer_)));
    server_.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), longer);
    make(config());
    worker_->check();
    waitFor(AppUpdate::Available);
    worker_->download();
    const Report failed = waitFor(AppUpdate::Error);
    EXPECT_EQ(failed.message, QStringLiteral("更新下载中断或文件长度不符，请重试。"));
    // No report, including progress reports, may count more than the release's 300000 bytes.
    for (const Report& r : reports_) EXPECT_LE(r.received, installer_.size()) << r.message.toStdString();
    EXPECT_TRUE(installerFiles().isEmpty());
}

// Installer files of earlier downloads go before the new one is fetched; other files,
// folders and links in the update folder stay.
TEST_F(UpdateWorkerTest, OldInstallerFilesGoBeforeANewDownload)
{
    QDir updates(folder_.filePath(QStringLiteral("cache/updates")));
    // A directory named like an installer must survive the clean-up.
    ASSERT_TRUE(updates.mkpath(QStringLiteral("installer-dir.exe")));
    const auto write = [&updates](const QString& name) {
        QFile file(updates.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("old") == 3;
    };
    ASSERT_TRUE(write(QStringLiteral("installer-Ab12Cd.exe")));
    ASSERT_TRUE(write(QStringLiteral(".installer-hidden.exe")));
    // An empty middle still matches installer-*.exe and is removed; ".installer-hidden.exe" does
    // not start with "installer-", so it stays.
    ASSERT_TRUE(write(QStringLiteral("installer-.exe")));
    ASSERT_TRUE(write(QStringLiteral("notes.txt")));
    ASSERT_TRUE(QFile::link(updates.filePath(QStringLiteral("notes.txt")),
                            updates.filePath(QStringLiteral("installer-link.exe"))));

    Response held = ok(installer_);
    // Holds the response after 1000 bytes so that the folder can be inspected while the download
    // is in progress.
    held.holdAfter = 1000;
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer_)));
    server_.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), held);
    make(config());
    worker_->check();
    waitFor(AppUpdate::Available);
    worker_->download();
    ASSERT_TRUE(pumpUntil([&] { return worker_->received() == 1000; }));
    // The download is under way: the old installers are gone already.
    EXPECT_FALSE(updates.exists(QStringLiteral("installer-Ab12Cd.exe")));
    EXPECT_FALSE(updates.exists(QStringLiteral("installer-.exe")));
    EXPECT_TRUE(updates.exists(QStringLiteral(".installer-hidden.exe")));
    EXPECT_TRUE(updates.exists(QStringLiteral("notes.txt")));
    EXPECT_TRUE(QFileInfo(updates.filePath(QStringLiteral("installer-dir.exe"))).isDir());
    EXPECT_TRUE(QFileInfo(updates.filePath(QStringLiteral("installer-link.exe"))).isSymLink());

    // Lets the held response finish.
    server_.release();
    waitFor(AppUpdate::Ready);
    const QStringList installers =
        updates.entryList({QStringLiteral("installer-*.exe")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    EXPECT_EQ(installers, QStringList{QFileInfo(worker_->installerPath()).fileName()});
}

TEST_F(UpdateWorkerTest, OutputsStartingMidDownloadDiscardItAndTheNextDownloadStartsAtZero)
{
    Response half = ok(installer_);
    half.holdAfter = installer_.size() / 2;
    server_.respond(kLatest, ok(manifestFor(QStringLiteral("1.2.3"), installer_)));
    // The first installer request is held at half; the second is served whole.
    server_.respond(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), half);
    server_.respond(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), ok(installer_));
    make(config());
    worker_->check();
    waitFor(AppUpdate::Available);
    worker_->download();
    ASSERT_TRUE(pumpUntil([&] { return worker_->received() == installer_.size() / 2; }));

    // Outputs starting mid-download must send the worker back to Available with 0 received, delete
    // the partial file and close the connection.
    worker_->applyActivity(true);
    const Report stopped = waitFor(AppUpdate::Available);
    EXPECT_EQ(stopped.message, QStringLiteral("正在输出，更新将在停止输出后继续。"));
    EXPECT_EQ(stopped.received, 0);
    EXPECT_TRUE(installerFiles().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return server_.openConnections() == 0; }));

    // The download restarts from byte 0 rather than resuming, and it takes the second installer
    // answer.
    worker_->applyActivity(false);
    const Report restarted = waitFor(AppUpdate::Downloading);
    EXPECT_EQ(restarted.received, 0);
    EXPECT_EQ(waitFor(AppUpdate::Ready).received, installer_.size());
    QFile file(worker_->installerPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer_);
}

TEST_F(UpdateWorkerTest, ACheckAskedForWhileOutputsRunWaitsForThemToStop)
{
    Response noContent;
    noContent.status = 204;
    server_.respond(kLatest, noContent);
    make(config());
    worker_->applyActivity(true);
    // The check is deferred with no report and no request; applyActivity(false) then starts it
    // before returning, since Checking is recorded without pumping.
    worker_->check();
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(server_.paths().isEmpty());
    worker_->applyActivity(false);
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().state, AppUpdate::Checking);
    waitFor(AppUpdate::Idle);
}

TEST_F(UpdateWorkerTest, InstallVerifiesAndStartsFromAPrivateCopy)
{
    readyWith(installer_);
    const QString download = worker_->installerPath();
    // verifiedInstaller is emitted before install returns, and the state is then Launching.
    worker_->install();
    ASSERT_EQ(verified_.size(), 1);
    EXPECT_EQ(worker_->state(), AppUpdate::Launching);
    const QString copy = verified_.front();
    // The copy is a separate file, readable and executable by its owner only.
    EXPECT_NE(QFileInfo(copy).canonicalFilePath(), QFileInfo(download).canonicalFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0500u);
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), installer_);

    // What happens to the download now cannot change what is started.
    QFile change(download);
    ASSERT_TRUE(change.open(QIODevice::ReadWrite));
    // Overwriting the download's first two bytes must leave the copy's contents unchanged.
    change.write("MZ");
    change.close();
    copied.seek(0);
    EXPECT_EQ(copied.readAll(), installer_);

    // A failed launch returns to Ready with the given message, deletes the copy and keeps the
    // download.
    worker_->finishLaunch(false, QStringLiteral("launch failed"));
    const Report back = waitFor(AppUpdate::Ready);
    EXPECT_EQ(back.message, QStringLiteral("launch failed"));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(download));
}

TEST_F(UpdateWorkerTest, InstallEndsByTheStateOfTheDownload)
{
    struct Case {
        const char* name;
        std::function<void(const QString& download)> before;
        bool outputsStarted;
        State state;
        QString message;
        bool downloadKept;
    } cases[] = {
        {"outputs started during the re-verification", [](const QString&) {}, true, AppUpdate::Ready,
         QStringLiteral("请先停止输出，再安装更新。"), true},
        {"download changed after it was verified",
         [](const QString& d) {
             QFile f(d);
             f.open(QIODevice::ReadWrite);
             // Same size and different content, so only the digest differs.
             f.seek(10);
             f.write("x");
         },
         false, AppUpdate::Error, QStringLiteral("安装包 SHA-256 校验失败，请重新下载。"), false},
        {"download grown",
         [](const QString& d) {
             QFile f(d);
             // One appended byte: a size change, reported with the same digest message.
             f.open(QIODevice::Append);
             f.write("x");
         },
         false, AppUpdate::Error, QStringLiteral("安装包 SHA-256 校验失败，请重新下载。"), false},
        {"download gone", [](const QString& d) { QFile::remove(d); }, false, AppUpdate::Ready,
         QStringLiteral("暂时无法打开安装包（2），请关闭占用文件的程序后重试。"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        seen_ = 0;
        verified_.clear();
        readyWith(installer_);
        const QString download = worker_->installerPath();
        c.before(download);
        // The GUI thread writes the flag at once; the queued activity step has not
        // reached the worker yet.
        worker_->setOutputActiveNow(c.outputsStarted);
        worker_->install();
        // install reports Launching first; how re-verification ends depends on the case, and
        // verifiedInstaller is never emitted in any of them.
        EXPECT_EQ(reports_[seen_].state, AppUpdate::Launching);
        const Report r = waitFor(c.state);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(verified_.isEmpty());
        EXPECT_EQ(QFileInfo::exists(download), c.downloadKept);
        QStringList left = installerFiles();
        left.removeAll(QFileInfo(download).fileName());
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();  // no private copy left behind
        worker_.reset();
    }
}

// Cancel from Ready goes back to Available and deletes the downloaded installer.
TEST_F(UpdateWorkerTest, CancelInReadyRemovesTheDownload)
{
    readyWith(installer_);
    ASSERT_EQ(installerFiles().size(), 1);
    worker_->cancel();
    const Report r = waitFor(AppUpdate::Available);
    EXPECT_EQ(r.message, QStringLiteral("更新操作已取消。"));
    EXPECT_TRUE(installerFiles().isEmpty());
}

TEST_F(UpdateWorkerTest, ALaunchedInstallerStaysAndAnUnlaunchedOneGoesWithTheWorker)
{
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "launched" : "never launched");
        reports_.clear();
        seen_ = 0;
        verified_.clear();
        readyWith(installer_);
        const QString download = worker_->installerPath();
        worker_->install();
        ASSERT_EQ(verified_.size(), 1);
        // A reported launch stays in Launching, and destroying the worker then keeps both files. A
        // refused launch returns to Ready, and destroying the worker removes both files.
        if (started)
            worker_->finishLaunch(true, {});
        else
            worker_->refuseLaunch();
        EXPECT_EQ(worker_->state(), started ? AppUpdate::Launching : AppUpdate::Ready);
        worker_.reset();
        EXPECT_EQ(QFileInfo::exists(verified_.front()), started);
        EXPECT_EQ(QFileInfo::exists(download), started);
        // Clears any remaining installers so the next iteration starts with an empty update
        // folder.
        for (const QString& f : installerFiles()) QFile::remove(QDir(folder_.filePath("cache/updates")).filePath(f));
    }
}

}  // namespace
