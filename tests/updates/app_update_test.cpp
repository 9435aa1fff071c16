#include "updates/app_update.h"
#include "updates/update_worker.h"

#include "local_update_server.h"
#include "manifest_signer.h"
#include "platform/shell/shell_command_line.h"
#include "platform/tasks/queued_call.h"
#include "platform/tasks/thread_handover.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/pumped_child.h"
#include "tests/support/qstring_printer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Response = LocalUpdateServer::Response;

// The two paths the fixture's server answers: the manifest that check() fetches, and the installer
// it names for version 1.2.3.
const QString kLatest = QStringLiteral("/api/corvane/latest");
const QString kInstaller = QStringLiteral("/api/corvane/releases/1.2.3/installer.exe");

// Fires by hand and remembers what was asked of it.
class FakeTimers : public UpdateTimers {
public:
    // Records each interval and keeps only the latest callback, so a second call would replace
    // what `every` fires; tests check `repeating` to see that the call came once.
    void startRepeating(int intervalMs, std::function<void()> fire) override
    {
        repeating.push_back(intervalMs);
        every = std::move(fire);
    }
    // Same as above for the one-off timer: the delay is recorded and `once` holds the callback a
    // test fires by hand.
    void singleShot(int delayMs, std::function<void()> fire) override
    {
        shots.push_back(delayMs);
        once = std::move(fire);
    }
    std::vector<int> repeating;
    std::vector<int> shots;
    std::function<void()> every;
    std::function<void()> once;
};

struct Launch {
    QString file;
    QString parameters;
};

// 200000 bytes in a fixed pattern, byte i being (i*37+11) mod 256 (i = 0 gives 11, i = 1 gives
// 48), so a copy that lost or moved any byte compares unequal.
QByteArray installerBytes()
{
    QByteArray bytes(200000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 37 + 11) & 0xff);
    return bytes;
}

// The valid payload with this installer's size and lowercase hex SHA-256, so the download's check
// against the manifest passes; it is signed with the fixture key, which make() passes as the
// public key.
QByteArray manifestFor(const QByteArray& installer)
{
    QJsonObject payload = manifest_test::validPayload();
    payload["size"] = installer.size();
    payload["sha256"] = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    return manifest_test::signedDocument(manifest_test::compact(payload));
}

// Runs `step` on the update thread after everything already queued there, and
// returns once it has run; the GUI thread processes no event meanwhile. Qt's semaphore
// orders the step before the return where ThreadSanitizer cannot see it, so the hand-back
// is stated: the caller reads what the step did, and `step` and `done` die on its stack.
void onUpdateThread(
    AppUpdate& update, const std::function<void()>& step = [] {})
{
    // With the default empty step the call works as a barrier: everything queued on the worker
    // before it has run by the time this returns.
    QSemaphore done;
    queueCall(update.worker(), [&] {
        step();
        threadHandOver(&done);
        done.release();
    });
    done.acquire();
    threadTakeOver(&done);
}

class AppUpdateTest : public ::testing::Test {
protected:
    // Declared first, so the GUI application exists before the temporary folder, the server and
    // every other member are built.
    struct Application {
        Application() { testGuiApplication(); }
    } application_;

    void SetUp() override
    {
        // Downloads go under this folder; without it no test can run.
        ASSERT_TRUE(folder_.isValid());
        Response manifest;
        manifest.body = manifestFor(installer_);
        // answer() makes each response the only one for its path, repeated for every request until
        // a test replaces it.
        server_.answer(kLatest, manifest);
        Response installer;
        installer.body = installer_;
        server_.answer(kInstaller, installer);
    }

    void make(const QString& installDirectory = QStringLiteral("/opt/Corvane"))
    {
        AppUpdate::Config config;
        config.origin = QUrl(server_.origin());
        config.publicKey = manifest_test::publicKeyBlob();
        config.version = QStringLiteral("0.3.5");
        config.downloadDirectory = folder_.filePath(QStringLiteral("updates"));
        config.installDirectory = installDirectory;
        AppUpdate::Seams seams;
        seams.timers = timers_;
        // Stands in for starting the installer: every attempt is recorded and succeeds unless
        // launchErrors_ holds a code, in which case the first code is written to *error, removed,
        // and the launch reports failure.
        seams.launch = [this](const QString& file, const QString& parameters, uint32_t* error) {
            launches_.push_back({file, parameters});
            if (launchErrors_.empty()) return true;
            *error = launchErrors_.front();
            launchErrors_.erase(launchErrors_.begin());
            return false;
        };
        // A fresh object on every call, so make() or ready() inside a loop replaces the previous
        // update and its worker.
        update_ = std::make_unique<AppUpdate>(config, seams, nullptr);
        // Tests wait on started_ to know that a launch went through.
        QObject::connect(update_.get(), &AppUpdate::installerStarted, update_.get(), [this] { ++started_; });
    }

    void reach(AppUpdate::State state)
    {
        // Pumps GUI events until the state matches; on timeout the assertion prints the state
        // reached and its message.
        ASSERT_TRUE(pumpUntil([&] { return update_->state() == state; }))
            << "state " << update_->state() << " " << update_->message().toStdString();
    }

    void available()
    {
        make();
        update_->check();
        reach(AppUpdate::Available);
    }

    // Downloaded and verified, nothing asked of it yet.
    void ready()
    {
        available();
        update_->download();
        reach(AppUpdate::Ready);
    }

    QTemporaryDir folder_;
    LocalUpdateServer server_;
    QByteArray installer_ = installerBytes();
    std::shared_ptr<FakeTimers> timers_ = std::make_shared<FakeTimers>();
    std::vector<Launch> launches_;
    std::vector<uint32_t> launchErrors_;
    int started_ = 0;
    std::unique_ptr<AppUpdate> update_;
};

TEST_F(AppUpdateTest, AutomaticChecksStartOnceAfterOneSecondThenEverySixHours)
{
    make();
    EXPECT_TRUE(timers_->shots.empty());
    EXPECT_TRUE(timers_->repeating.empty());
    // The second call must change nothing: one first shot of 1000 ms and one repeating interval of
    // 21600000 ms, that is 6 × 3600 × 1000.
    update_->startAutomaticChecks();
    update_->startAutomaticChecks();
    EXPECT_EQ(timers_->shots, std::vector<int>{1000});
    EXPECT_EQ(timers_->repeating, std::vector<int>{21600000});
    EXPECT_TRUE(server_.paths().isEmpty());  // nothing before the first shot

    // Firing the single shot by hand makes the first check, which finds the served manifest.
    timers_->once();
    reach(AppUpdate::Available);
    EXPECT_EQ(server_.paths(), QStringList{kLatest});

    Response none;
    // A 204 answer carries no release, so the repeating check ends in Idle after fetching the
    // manifest a second time.
    none.status = 204;
    server_.answer(kLatest, none);
    timers_->every();
    reach(AppUpdate::Idle);
    EXPECT_EQ(server_.paths(), (QStringList{kLatest, kLatest}));
}

TEST_F(AppUpdateTest, UpdateDownloadsVerifiesAndHandsTheCopyToTheInstaller)
{
    // An install folder with a space and a trailing backslash, which must still arrive as one
    // /DIR= argument.
    const QString folder = QStringLiteral("C:\\Program Files\\Corvane dir\\");
    make(folder);
    update_->check();
    reach(AppUpdate::Available);
    update_->update(QStringLiteral("chinesesimp"));
    // update() from Available sets the install request at once; the launch clears it again.
    EXPECT_TRUE(update_->installWhenReady());
    ASSERT_TRUE(pumpUntil([&] { return started_ == 1; }));
    EXPECT_EQ(update_->state(), AppUpdate::Launching);
    EXPECT_FALSE(update_->installWhenReady());
    ASSERT_EQ(launches_.size(), 1u);

    // The file handed to the launch must hold exactly the served installer bytes.
    QFile copy(launches_[0].file);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), installer_);
    // Seven arguments in this order; /UPDATEPID= carries this process's own PID.
    const std::vector<std::string> expected = {"/SILENT",
                                               "/SP-",
                                               "/NORESTART",
                                               "/LANG=chinesesimp",
                                               "/UPDATEPID=" + std::to_string(QCoreApplication::applicationPid()),
                                               "/RESTARTAPP=1",
                                               "/DIR=" + folder.toStdString()};
    EXPECT_EQ(shell_split_parameters(launches_[0].parameters.toStdString()), expected)
        << launches_[0].parameters.toStdString();
}

TEST_F(AppUpdateTest, InstallerParametersKeepEveryFolderOneArgument)
{
    // Folders with trailing and doubled backslashes, a UNC path, a quote and non-ASCII text; each
    // must come back from splitting as a single /DIR= argument, unchanged.
    const QString folders[] = {
        QStringLiteral("C:\\Corvane"),      QStringLiteral("C:\\Program Files\\Corvane\\"),
        QStringLiteral("D:\\two\\\\"),      QStringLiteral("\\\\server\\share\\Corvane\\"),
        QStringLiteral("C:\\odd \"name\\"), QStringLiteral("E:\\中文 目录\\"),
    };
    // Each pair is the language given and the /LANG= value expected: an empty name or an unlisted
    // one such as zh_CN falls back to english.
    const QString languages[][2] = {
        {"chinesesimp", "chinesesimp"}, {"english", "english"}, {"", "english"}, {"zh_CN", "english"}};
    for (const QString& folder : folders) {
        for (const auto& language : languages) {
            const std::vector<std::string> arguments =
                shell_split_parameters(AppUpdate::installerParameters(language[0], 4242, folder).toStdString());
            // Seven arguments whatever the folder; the argument at index 5 is not checked here.
            ASSERT_EQ(arguments.size(), 7u) << folder.toStdString();
            EXPECT_EQ(arguments[3], "/LANG=" + language[1].toStdString());
            EXPECT_EQ(arguments[4], "/UPDATEPID=4242");
            EXPECT_EQ(arguments[6], "/DIR=" + folder.toStdString());
        }
    }
}

TEST_F(AppUpdateTest, AFailedLaunchReturnsToReadyAndWaitsForTheUser)
{
    // Two launch error codes and the message each must leave; the message for code 2 shows the
    // code itself.
    struct Case {
        uint32_t error;
        QString message;
    } cases[] = {
        {1223, QStringLiteral("已取消安装，当前程序继续运行。")},
        {2, QStringLiteral("无法启动更新安装器（2），当前程序继续运行。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case starts from an empty record and a freshly made update; launchErrors_ makes
        // only the first launch of the case fail.
        launches_.clear();
        launchErrors_ = {c.error};
        ready();
        update_->update(QStringLiteral("english"));
        // Waits for the single attempt and the return to Ready together.
        ASSERT_TRUE(pumpUntil([&] { return launches_.size() == 1 && update_->state() == AppUpdate::Ready; }));
        EXPECT_EQ(update_->message(), c.message);
        EXPECT_FALSE(update_->installWhenReady());
        EXPECT_EQ(started_, 0);
        EXPECT_FALSE(QFile::exists(launches_[0].file));  // the private copy is gone
        // Flushing the update thread and then the GUI queue shows that nothing queued retries the
        // launch on its own.
        onUpdateThread(*update_);
        QCoreApplication::processEvents();
        EXPECT_EQ(launches_.size(), 1u);  // no attempt of its own

        update_->update(QStringLiteral("english"));  // the user asks again
        ASSERT_TRUE(pumpUntil([&] { return started_ == 1; }));
        EXPECT_EQ(launches_.size(), 2u);
        // Destroying the update and zeroing started_ lets the next case's ready() start from
        // scratch.
        update_.reset();
        started_ = 0;
    }
}

TEST_F(AppUpdateTest, AHandOverWhileBusyIsRefusedAndResumesWhenOutputsStop)
{
    ready();
    update_->update(QStringLiteral("english"));
    // Re-verification completes and its result is on the way to the GUI thread …
    onUpdateThread(*update_);
    // … when outputs start.
    update_->setActivity(true);
    // Activity that began after verification finished still blocks the launch: the state returns
    // to Ready with the stop-outputs message, but the install request survives.
    ASSERT_TRUE(pumpUntil([&] { return update_->state() == AppUpdate::Ready; }));
    EXPECT_EQ(update_->message(), QStringLiteral("请先停止输出，再安装更新。"));
    EXPECT_TRUE(update_->installWhenReady());
    EXPECT_TRUE(launches_.empty());

    // Ending activity alone resumes the kept request; no new update() call is made.
    update_->setActivity(false);
    ASSERT_TRUE(pumpUntil([&] { return started_ == 1; }));
    EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(AppUpdateTest, OutputsThatStartAndStopDuringReverificationKeepTheInstallRequest)
{
    ready();
    // The semaphore starts at zero, so the queued call blocks the update thread until release().
    QSemaphore gate;
    queueCall(update_->worker(), [&] { gate.acquire(); });  // holds the update thread
    update_->update(QStringLiteral("english"));             // install queued behind it
    update_->setActivity(true);
    gate.release();
    onUpdateThread(*update_);     // the re-verification has stopped at its first block
    update_->setActivity(false);  // and outputs are gone before its Ready is seen here
    // The install must still run once: activity that both began and ended before the GUI thread
    // saw the Ready result leaves the request in place.
    ASSERT_TRUE(pumpUntil([&] { return started_ == 1; }))
        << update_->state() << " " << update_->message().toStdString();
    EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(AppUpdateTest, AnInstallerThatCannotBeOpenedEndsTheRequest)
{
    ready();
    QFile::remove(update_->worker()->installerPath());  // read on the GUI thread: the worker is idle
    update_->update(QStringLiteral("english"));
    // Waits for Ready with the cannot-open message; here, unlike the busy case, the request is
    // dropped.
    ASSERT_TRUE(pumpUntil([&] {
        return update_->state() == AppUpdate::Ready &&
               update_->message().contains(QStringLiteral("暂时无法打开安装包"));
    }));
    EXPECT_FALSE(update_->installWhenReady());
    // After both queues are flushed nothing has launched and the state is still Ready.
    onUpdateThread(*update_);
    QCoreApplication::processEvents();
    EXPECT_EQ(update_->state(), AppUpdate::Ready);
    EXPECT_TRUE(launches_.empty());
}

TEST_F(AppUpdateTest, RequestsOutsideTheirStatesAreIgnored)
{
    Response held;
    held.body = installer_;
    // The installer answer stops after 1000 of its 200000 bytes, so the download stays in
    // Downloading until it is cancelled.
    held.holdAfter = 1000;
    server_.answer(kInstaller, held);
    available();
    update_->update(QStringLiteral("english"));
    reach(AppUpdate::Downloading);
    // held() reaching 1 means the server has sent its 1000 bytes and paused, so the download is
    // under way.
    ASSERT_TRUE(pumpUntil([&] { return server_.held() == 1; }));
    update_->update(QStringLiteral("chinesesimp"));  // nothing while downloading
    onUpdateThread(*update_);
    QCoreApplication::processEvents();
    EXPECT_EQ(update_->state(), AppUpdate::Downloading);
    // Only one installer request reached the server: the second update() started no new download.
    EXPECT_EQ(server_.paths().count(kInstaller), 1);

    // Cancelling from Downloading goes back to Available, clears the request and leaves the cancel
    // message.
    update_->cancel();
    reach(AppUpdate::Available);
    EXPECT_FALSE(update_->installWhenReady());
    EXPECT_EQ(update_->message(), QStringLiteral("更新操作已取消。"));
}

TEST_F(AppUpdateTest, AnErrorDropsTheRequestAndAnUpdateFromErrorDownloadsAgain)
{
    Response broken;
    // A 500 for the installer makes the download fail and drops the request.
    broken.status = 500;
    server_.answer(kInstaller, broken);
    available();
    update_->update(QStringLiteral("english"));
    reach(AppUpdate::Error);
    EXPECT_FALSE(update_->installWhenReady());

    Response fine;
    fine.body = installer_;
    server_.answer(kInstaller, fine);
    // update() from Error starts over, so the installer is fetched a second time and then
    // launched.
    update_->update(QStringLiteral("english"));
    ASSERT_TRUE(pumpUntil([&] { return started_ == 1; }));
    EXPECT_EQ(server_.paths().count(kInstaller), 2);
}

// The update thread's system thread ends only after its owner's wait() has returned; on a
// busy machine that end can fall inside OpenSSL's teardown at exit. The probe forces it
// there (its exit status says what it saw).
TEST(AppUpdateEndTest, TheUpdateThreadLeavesNoOpenSslStateForTheProgramsEnd)
{
    testGuiApplication();
    // Runs the probe program with a 120000 ms limit and fails, printing its output, unless it
    // exits with 0.
    const PumpedChildResult probe = runPumpedChild(QStringLiteral(UPDATE_THREAD_EXIT_PROBE), {}, 120000);
    EXPECT_EQ(probe.exitCode, 0) << probe.output.toStdString();
}

}  // namespace
