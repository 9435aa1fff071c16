// CorvaneLauncher as a process: tool modes, single instance and a rendered start.
#include "tests/updates/manifest_signer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
};

class LauncherProcess : public testing::Test {
protected:
    QTemporaryDir home;

    QString dataFolder() const { return home.path() + "/data/CorvaneLauncher/CorvaneLauncher"; }

    Outcome run(const QStringList& arguments, int timeoutMs = 60000)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("CORVANE_MACHINE_CONFIG_DIR", home.path() + "/machine");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(CORVANE_LAUNCHER));
        process.setArguments(arguments);
        process.start();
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
                         "\",\"ready\":true,\"version\":\"0.3.5\"}\n");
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
    EXPECT_TRUE(lines.contains("0.3.5")) << lines.toStdString();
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

}  // namespace
