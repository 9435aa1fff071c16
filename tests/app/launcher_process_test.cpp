// CorvaneLauncher as a process: tool modes, single instance, a rendered start, the
// end-of-session signals, and its end after an update check over TLS.
#include "platform/settings/app_settings.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/namespace_suite.h"
#include "tests/updates/manifest_signer.h"
#include "updates/app_update.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "tests/support/case_name.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
};

class LauncherProcess : public testing::Test {
protected:
    QTemporaryDir home;
    QString program = QStringLiteral(CORVANE_LAUNCHER);

    QString dataFolder() const { return home.path() + "/data/CorvaneLauncher/CorvaneLauncher"; }

    // Starts the launcher with folders of this test's own; `notifySocket` names the
    // service manager's socket, if any.
    void start(QProcess& process, const QStringList& arguments, const QString& notifySocket = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("CORVANE_MACHINE_CONFIG_DIR", home.path() + "/machine");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        if (notifySocket.isEmpty())
            environment.remove("NOTIFY_SOCKET");
        else
            environment.insert("NOTIFY_SOCKET", notifySocket);
        process.setProcessEnvironment(environment);
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
    }

    Outcome run(const QStringList& arguments, int timeoutMs = 60000)
    {
        QProcess process;
        start(process, arguments);
        Outcome result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "launcher did not end: " << arguments.join(' ').toStdString();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = process.readAllStandardOutput();
        return result;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A valid signed manifest padded with an ignored key to exactly `length` bytes.
    QByteArray manifestOfLength(int length)
    {
        QByteArray doc = manifest_test::signedDocument(manifest_test::compact(manifest_test::validPayload()));
        doc.chop(1);
        doc += ",\"pad\":\"";
        doc += QByteArray(length - doc.size() - 2, 'x');
        doc += "\"}";
        return doc;
    }
};

TEST_F(LauncherProcess, CheckUpdateConfigPrintsItsKeysInOrder)
{
    const Outcome r = run({"--check-update-config"});
    const QByteArray digest =
        QCryptographicHash::hash(manifest_test::publicKeyBlob(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(r.out, "{\"origin\":\"https://updates.corvane.invalid\",\"publicKeySha256\":\"" + digest +
                         "\",\"ready\":true,\"version\":\"" CORVANE_PROJECT_VERSION "\"}\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QDir(dataFolder()).exists());  // no lock, no log, no window
}

// Which tool mode answers when several are given: the order is fixed.
struct OrderCase {
    QStringList arguments;
    QByteArray firstKey;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.arguments.join(" ").toStdString();
}

class ToolModeOrder : public LauncherProcess, public testing::WithParamInterface<OrderCase> {};

TEST_P(ToolModeOrder, FirstModeInTheFixedOrderAnswers)
{
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings("MANIFEST", writeFile("m.json", manifestOfLength(2000)));
    const Outcome r = run(arguments);
    EXPECT_TRUE(r.out.startsWith("{\"" + GetParam().firstKey + "\"")) << r.out.toStdString();
    EXPECT_EQ(r.out.count('\n'), 1);
    EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ToolModeOrder,
    testing::Values(OrderCase{{"--check-translations", "--check-update-config"}, "origin"},
                    OrderCase{{"--check-translations", "--verify-update-manifest", "MANIFEST"}, "installer"},
                    OrderCase{{"--verify-update-manifest", "MANIFEST", "--check-update-config"}, "origin"},
                    OrderCase{{"--check-translations"}, "count"}),
    CaseName());

struct ManifestCase {
    const char* name;
    int length;  // 0: no file argument; -1: a missing file
    bool ready;
};

// Names the case in test listings.
void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerifyManifest : public LauncherProcess, public testing::WithParamInterface<ManifestCase> {};

TEST_P(VerifyManifest, PrintsTheReleaseOrEmptyFields)
{
    QStringList arguments{"--verify-update-manifest"};
    if (GetParam().length > 0)
        arguments << writeFile("manifest.json", manifestOfLength(GetParam().length));
    else if (GetParam().length < 0)
        arguments << home.filePath("absent.json");
    const Outcome r = run(arguments);
    if (GetParam().ready) {
        EXPECT_EQ(r.out, "{\"installer\":\"Corvane-1.2.3-Setup.exe\",\"ready\":true,\"sha256\":\"" +
                             QByteArray(64, 'a') + "\",\"size\":123456,\"version\":\"1.2.3\"}\n")
            << GetParam().name;
        EXPECT_EQ(r.exitCode, 0) << GetParam().name;
    } else {
        EXPECT_EQ(r.out, "{\"installer\":\"\",\"ready\":false,\"sha256\":\"\",\"size\":0,\"version\":\"\"}\n")
            << GetParam().name;
        EXPECT_EQ(r.exitCode, 1) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, VerifyManifest,
                         testing::Values(ManifestCase{"trailing switch", 0, false},
                                         ManifestCase{"missing file", -1, false},
                                         ManifestCase{"32768 bytes", 32768, true},
                                         ManifestCase{"32769 bytes", 32769, false},
                                         ManifestCase{"40000 bytes", 40000, false}, ManifestCase{"small", 1000, true}),
                         CaseName());

TEST_F(LauncherProcess, SecondInstanceEndsAtOnceWithoutTouchingTheLog)
{
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    QLockFile lock(dataFolder() + "/receiver.lock");
    ASSERT_TRUE(lock.tryLock(0));
    const Outcome r = run({"--test-pattern"}, 30000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFile::exists(dataFolder() + "/logs/launcher.log"));
    lock.unlock();
}

TEST_F(LauncherProcess, RenderedStartWritesThePictureAndTheLog)
{
    const QString picture = home.filePath("window.png");
    const Outcome r = run({"--test-pattern", "--render-ui", picture});
    EXPECT_EQ(r.exitCode, 0);
    QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 600);
    QFile log(dataFolder() + "/logs/launcher.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    EXPECT_TRUE(lines.contains(CORVANE_PROJECT_VERSION)) << lines.toStdString();
    // The lock is released at exit, so the next start is not refused.
    QLockFile lock(dataFolder() + "/receiver.lock");
    EXPECT_TRUE(lock.tryLock(0));
}

TEST_F(LauncherProcess, RenderPathWithoutImageSuffixStillCloses)
{
    const Outcome r = run({"--render-ui", home.filePath("window.unknown")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFile::exists(home.filePath("window.unknown")));
}

// Plays the service manager: a datagram socket that the launcher's notices reach.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return bound; }
    const QString& path() const { return path_; }

    // Waits for a datagram holding `state`; false when none came in time.
    bool waitFor(const QByteArray& state, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, timeoutMs - clock.elapsed()))) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0 && QByteArray(buffer, int(n)).split('\n').contains(state)) return true;
        }
        return false;
    }

private:
    QString path_;
    int fd = -1;
    bool bound = false;
};

// Reads the launcher's settings store, which lives in the launcher's config folder.
class LauncherSettings {
public:
    explicit LauncherSettings(const QString& configFolder) : saved(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", configFolder.toUtf8());
    }
    ~LauncherSettings() { qputenv("XDG_CONFIG_HOME", saved); }
    bool contains(const QString& key) const { return AppSettings().contains(key); }

private:
    QByteArray saved;
};

const QStringList kLayoutKeys{"ui/layout/inputWidth", "ui/layout/inspectorWidth", "ui/layout/inspectorVisible"};

struct QuitSignalCase {
    const char* name;
    int number;
};

void PrintTo(const QuitSignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherSignal : public LauncherProcess, public testing::WithParamInterface<QuitSignalCase> {
protected:
    QString lockPath() const { return dataFolder() + "/receiver.lock"; }
    QString logPath() const { return dataFolder() + "/logs/launcher.log"; }

    // Starts the launcher with the test pattern running and waits until it says it is
    // ready; the signal then finds an output to stop. The launcher starts with the three
    // signals at their default, or with `ignored` ignored, whatever this test runs under.
    bool startReady(QProcess& process, NotifySocket& notify, int ignored = 0)
    {
        if (!notify.ok()) return false;
        process.setChildProcessModifier([ignored] {
            for (int number : {SIGTERM, SIGINT, SIGHUP}) ::signal(number, number == ignored ? SIG_IGN : SIG_DFL);
        });
        start(process, {"--test-pattern"}, notify.path());
        return process.waitForStarted() && notify.waitFor("READY=1", 60000);
    }

    // The launcher ends as closing its window ends it: exit status 0, the log written.
    void expectOrderlyEnd(QProcess& process)
    {
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        QFile log(logPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(CORVANE_PROJECT_VERSION));
    }
};

// The signals a running process ignores and catches, from its status file: bit n - 1
// stands for signal n.
struct SignalMasks {
    quint64 ignored = 0;
    quint64 caught = 0;
};

SignalMasks signalMasks(qint64 pid)
{
    SignalMasks masks;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return masks;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:")) masks.ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
        if (line.startsWith("SigCgt:")) masks.caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return masks;
}

constexpr quint64 bit(int number)
{
    return quint64(1) << (number - 1);
}

TEST_P(LauncherSignal, EndsLikeClosingTheWindow)
{
    NotifySocket notify(home.filePath("notify"));
    QProcess process;
    ASSERT_TRUE(startReady(process, notify)) << GetParam().name;
    {
        const LauncherSettings settings(home.path() + "/config");
        for (const QString& key : kLayoutKeys) ASSERT_FALSE(settings.contains(key)) << key.toStdString();
    }
    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam().number), 0);
    EXPECT_TRUE(notify.waitFor("STOPPING=1", 60000));
    expectOrderlyEnd(process);
    if (HasFatalFailure()) return;
    const LauncherSettings settings(home.path() + "/config");
    for (const QString& key : kLayoutKeys) EXPECT_TRUE(settings.contains(key)) << key.toStdString();
    EXPECT_FALSE(QFile::exists(lockPath()));
}

INSTANTIATE_TEST_SUITE_P(Session, LauncherSignal,
                         testing::Values(QuitSignalCase{"SIGTERM", SIGTERM}, QuitSignalCase{"SIGINT", SIGINT},
                                         QuitSignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<QuitSignalCase>& info) { return info.param.name; });

// Two interrupts before the first one is served: the second ends the process at once,
// without the orderly end (that is what the second one asks for). The process is
// stopped while both are sent, so they are pending together whatever the scheduler does.
TEST_F(LauncherSignal, SecondSignalEndsAtOnce)
{
    NotifySocket notify(home.filePath("notify"));
    QProcess process;
    ASSERT_TRUE(startReady(process, notify));
    const auto pid = pid_t(process.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Whichever of the two the process took second.
    EXPECT_THAT(process.exitCode(), testing::AnyOf(128 + SIGTERM, 128 + SIGINT));
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_TRUE(QFile::exists(lockPath()));
}

// Started with nohup: the closing terminal's SIGHUP passes by, and a SIGTERM afterwards
// still ends the launcher in order.
TEST_F(LauncherSignal, HangUpIgnoredAtStartStaysIgnored)
{
    NotifySocket notify(home.filePath("notify"));
    QProcess process;
    ASSERT_TRUE(startReady(process, notify, SIGHUP));
    const auto pid = pid_t(process.processId());
    const SignalMasks masks = signalMasks(pid);
    EXPECT_EQ(masks.ignored & bit(SIGHUP), bit(SIGHUP));
    EXPECT_EQ(masks.caught & (bit(SIGHUP) | bit(SIGTERM) | bit(SIGINT)), bit(SIGTERM) | bit(SIGINT));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    expectOrderlyEnd(process);
}

// A service manager sends SIGHUP right behind its SIGTERM. The log file is a pipe here,
// which holds the launcher inside its orderly end until the test reads it: the SIGHUP
// lands in that end, whichever step it has reached, and changes nothing.
TEST_F(LauncherSignal, HangUpDuringTheOrderlyEndChangesNothing)
{
    ASSERT_TRUE(QDir().mkpath(dataFolder() + "/logs"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(logPath()).constData(), 0600), 0);
    NotifySocket notify(home.filePath("notify"));
    QProcess process;
    ASSERT_TRUE(startReady(process, notify));
    const auto pid = pid_t(process.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(notify.waitFor("STOPPING=1", 60000));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // Reading and writing, so that opening never waits and the launcher's open succeeds.
    const int reader = ::open(QFile::encodeName(logPath()).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);  // room for the whole log
    const bool finished = process.waitForFinished(60000);
    QByteArray log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) log.append(buffer, qsizetype(n));
    ::close(reader);
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(log.contains(CORVANE_PROJECT_VERSION)) << log.toStdString();
    EXPECT_FALSE(QFile::exists(lockPath()));
}

// Where the launcher's update host resolves to loopback: a network and a mount namespace
// of the test's own.
constexpr char kUpdateHostSpace[] = "update-host";

TEST(LauncherEnd, RunsWithTheUpdateHostOnLoopback)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile hosts(folder.filePath("hosts"));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1 localhost " + AppUpdate::releaseConfig().origin.host().toUtf8() + "\n");
    hosts.close();
    namespace_suite::Namespace space = namespace_suite::loopbackNetwork();
    space.unshare = {"-rnm"};
    space.setUp += " && mount --bind '" + hosts.fileName().toStdString() + "' /etc/hosts";
    space.name = kUpdateHostSpace;
    const auto outcome = namespace_suite::run(space, {"LauncherEndInNamespace"});
    if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
}

// The launcher from the probe that holds the end of every thread nobody joins until the
// exit handlers have got to where OpenSSL's teardown runs (launcher_end_probe.cpp).
class LauncherEndInNamespace : public LauncherProcess {
protected:
    void SetUp() override
    {
        if (!namespace_suite::entered(kUpdateHostSpace))
            GTEST_SKIP() << "runs only in the namespace that LauncherEnd.RunsWithTheUpdateHostOnLoopback makes";
        program = QStringLiteral(LAUNCHER_END_PROBE);
    }
};

// Qt's HTTP thread, which does the TLS of an update check, is seen finished before the
// launcher ends, but its system thread may end only while the exit handlers run. Nothing
// there may free what OpenSSL keeps for that thread before the thread itself does.
TEST_F(LauncherEndInNamespace, TheThreadThatDidTheUpdateChecksTlsEndsAfterTheExitHandlersUnharmed)
{
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, quint16(AppUpdate::releaseConfig().origin.port(443))));
    QByteArray hello;
    QObject::connect(&service, &QTcpServer::newConnection, &service, [&] {
        while (QTcpSocket* socket = service.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&hello, socket] { hello += socket->readAll(); });
    });
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    start(process, {});
    // The first automatic check comes a second after the window is ready.
    ASSERT_TRUE(pumpUntil([&] { return !hello.isEmpty() || process.state() == QProcess::NotRunning; }, 60000));
    ASSERT_FALSE(hello.isEmpty()) << process.readAll().toStdString();
    EXPECT_EQ(hello.at(0), 0x16) << "the check's first bytes are not a TLS handshake";
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    const std::string output = process.readAll().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(process.exitCode(), 0) << output;
}

}  // namespace
