// The main window driving a scripted component installer: what it passes, how it follows
// the process with its tick, what it shows at the end, and a close that waits for it.
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"

#include "language/ui_language.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "tests/app/window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Each test gets a fresh window that runs the scripted installer. The environment variables set or
// cleared here steer that script, and the script records the arguments it received in
// argumentsFile.
class ComponentInstallerWindow : public testing::Test {
protected:
    // Where the installer writes its log in the test environment: the user is sent there.
    static QString setupLog()
    {
        return qEnvironmentVariable("CORVANE_MACHINE_CONFIG_DIR") + QStringLiteral("/setup.log");
    }

    void SetUp() override
    {
        startInChineseWithEmptySettings();
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
        ASSERT_TRUE(folder.isValid());
        argumentsFile = folder.filePath("arguments");
        // Every steering variable is cleared, so nothing left from a previous test or from the
        // environment changes how the script behaves.
        qputenv("CORVANE_SCRIPTED_ARGUMENTS", argumentsFile.toUtf8());
        qunsetenv("CORVANE_SCRIPTED_HOLD");
        qunsetenv("CORVANE_SCRIPTED_NAME");
        qunsetenv("CORVANE_SCRIPTED_EXIT");
        window = makeWindowWithoutGpu(&logger);
        // The spy is created before show(), so an initialized signal emitted during show is not
        // missed.
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        // The installer path is replaced only after initialization has finished.
        window->setComponentInstaller(QStringLiteral(SCRIPTED_INSTALLER));
        connect();
    }
    void TearDown() override
    {
        // The window is destroyed before the registry is wiped.
        window.reset();
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
    }

    void connect()
    {
        // Every line the logger adds is collected; the tests clear the list before each case.
        QObject::connect(&logger, &Logger::lineAdded, [this](const QString& l) { lines << l; });
    }

    QString status() const { return window->findChild<QLabel*>(QStringLiteral("status"))->text(); }
    QAction* installAction() const { return window->findChild<QAction*>(QStringLiteral("installComponents")); }

    // The end is seen by the window's own 250 ms tick; this only lets the event loop run
    // until it has been seen (the installer ends by itself or when the test releases it).
    bool waitForInstallerEnd()
    {
        QDeadlineTimer deadline(120000);
        while (window->componentSetupRunning() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !window->componentSetupRunning();
    }

    QStringList passedArguments() const
    {
        QFile file(argumentsFile);
        if (!file.open(QIODevice::ReadOnly)) return {};
        // The script writes one argument per line. SkipEmptyParts drops the empty piece after the
        // final newline.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Answers the rename dialog once it is up.
    void answerRename(const QString& text, bool accept = true)
    {
        // renameOutputCamera shows the dialog modally, so this queued call runs inside the
        // dialog's own event loop. It must therefore be queued before renameOutputCamera is
        // called. An ASSERT inside the lambda only leaves the lambda.
        QTimer::singleShot(0, window.get(), [this, text, accept] {
            auto* dialog = window->findChild<QInputDialog*>(QStringLiteral("cameraNameDialog"));
            ASSERT_NE(dialog, nullptr);
            dialogTitle = dialog->windowTitle();
            // The title and length limit are kept in fields so the test can check them after the
            // dialog has closed.
            dialogMaxLength = dialog->findChild<QLineEdit*>()->maxLength();
            dialog->setTextValue(text);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
    }

    QTemporaryDir folder;
    QString argumentsFile;
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    QStringList lines;
    std::unique_ptr<MainWindow> window;
    QString dialogTitle;
    int dialogMaxLength = 0;
};

TEST_F(ComponentInstallerWindow, InstallEndsWithTheTextOfItsExitCode)
{
    struct Case {
        const char* exit;
        const char* status;
        const char* code;
    };
    const Case cases[] = {
        {"0", "组件安装完成。", "0"},
        {"3010", "组件安装完成，需要重启电脑。", "3010"},  // arrives as 3010 mod 256
        {"1", "组件安装失败 (1)，请查看 {log}", "1"},
        {"87", "组件安装失败 (87)，请查看 {log}", "87"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        lines.clear();
        qputenv("CORVANE_SCRIPTED_EXIT", c.exit);
        installAction()->trigger();
        // Triggering the action starts the process at once, so the window already reports it as
        // running when trigger() returns.
        ASSERT_TRUE(window->componentSetupRunning());
        EXPECT_EQ(status(), QString::fromUtf8("正在安装组件，请完成 Windows 授权并等待…"));
        EXPECT_FALSE(installAction()->isEnabled()) << "the installer runs";
        // A second request while it runs does nothing at all.
        const QString running = status();
        // The status text is the only visible effect checked: a second request must leave it
        // unchanged.
        window->installComponents();
        EXPECT_EQ(status(), running);

        ASSERT_TRUE(waitForInstallerEnd());
        // The arguments are checked only after the end, once the script has had time to write
        // them.
        EXPECT_EQ(passedArguments(), QStringList({"--install", "--language", "zh_CN"}));
        EXPECT_EQ(status(), QString::fromUtf8(c.status).replace(QStringLiteral("{log}"), setupLog()));
        // Exactly one matching log line is allowed, so an end that is reported twice also fails.
        ASSERT_EQ(lines.filter(QString::fromUtf8("组件安装结束，代码 ") + c.code).size(), 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(installAction()->isEnabled());
    }
}

TEST_F(ComponentInstallerWindow, MissingInstallerIsNamedAndNothingRuns)
{
    // This path names nothing inside the fresh folder, so the installer program is missing.
    window->setComponentInstaller(folder.filePath("Oskavel"));
    installAction()->trigger();
    EXPECT_FALSE(window->componentSetupRunning());
    EXPECT_EQ(status(), QString::fromUtf8("缺少安装组件，请使用完整安装包。"));
    // It can be tried again once the program is there.
    window->setComponentInstaller(QStringLiteral(SCRIPTED_INSTALLER));
    installAction()->trigger();
    EXPECT_TRUE(window->componentSetupRunning());
    ASSERT_TRUE(waitForInstallerEnd());
}

TEST_F(ComponentInstallerWindow, UnstartableInstallerShowsItsCode)
{
    const QString notRunnable = folder.filePath("Oskavel");
    // The file exists but is written without execute permission, so starting it fails and the
    // status shows the code the start failed with.
    QFile file(notRunnable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    window->setComponentInstaller(notRunnable);
    installAction()->trigger();
    EXPECT_FALSE(window->componentSetupRunning());
    EXPECT_EQ(status(), QString::fromUtf8("无法启动组件安装 (5)"));
}

TEST_F(ComponentInstallerWindow, CloseWaitsForTheInstallerAndHappensWhenTheTickSeesItEnd)
{
    const QString hold = folder.filePath("hold");
    // The script blocks on this FIFO until the test opens and closes it, which keeps the installer
    // running for as long as the test needs.
    ASSERT_EQ(::mkfifo(hold.toLocal8Bit().constData(), 0600), 0);
    qputenv("CORVANE_SCRIPTED_HOLD", hold.toUtf8());
    installAction()->trigger();
    ASSERT_TRUE(window->componentSetupRunning());

    // close() is refused while the installer runs: the window stays visible and shows that it will
    // exit once the work is done.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(status(), QString::fromUtf8("正在结束所有输出，完成后退出…"));
    // Nothing new starts while it is closing.
    window->renameOutputCamera();
    EXPECT_EQ(window->findChild<QInputDialog*>(QStringLiteral("cameraNameDialog")), nullptr);

    // Opening the FIFO waits for the installer to read it; closing it lets it end.
    const int fd = ::open(hold.toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(waitForInstallerEnd());
    EXPECT_FALSE(window->isVisible()) << "the tick that saw the end closed the window";
}

TEST_F(ComponentInstallerWindow, RenamePassesTheNameIntactAndShowsTheNameReadBack)
{
    struct Case {
        QString typed;
        QString passed;
        const char* exit;
    };
    // The script gets exactly the trimmed text. Backslashes and quotes arrive unchanged, and exit
    // code 3010 still ends as a successful rename.
    const Case cases[] = {
        {QStringLiteral("  Studio Cam  "), QStringLiteral("Studio Cam"), "0"},  // spaces around are dropped
        {QStringLiteral("a\\\"b"), QStringLiteral("a\\\"b"), "3010"},           // restart code: still renamed
        {QStringLiteral("cam\\"), QStringLiteral("cam\\"), "0"},
        {QString::fromUtf8("直播 摄像头"), QString::fromUtf8("直播 摄像头"), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passed.toStdString());
        qputenv("CORVANE_SCRIPTED_EXIT", c.exit);
        // The name that the script is told to use is the one the window is expected to pass, and
        // the final status quotes it.
        qputenv("CORVANE_SCRIPTED_NAME", c.passed.toUtf8());
        answerRename(c.typed);
        window->renameOutputCamera();
        EXPECT_EQ(dialogTitle, QString::fromUtf8("修改摄像头名称"));
        // The dialog's 64-character limit matches the length limit of the name rule.
        EXPECT_EQ(dialogMaxLength, 64);
        ASSERT_TRUE(window->componentSetupRunning());
        EXPECT_EQ(status(), QString::fromUtf8("正在修改摄像头名称，请完成 Windows 授权并等待…"));
        ASSERT_TRUE(waitForInstallerEnd());
        EXPECT_EQ(passedArguments(), QStringList({"--rename-camera", c.passed, "--language", "zh_CN"}));
        EXPECT_EQ(status(),
                  QString::fromUtf8(
                      "摄像头已改名为「%1」。请重新打开伴侣的摄像头列表；已有来源仍显示旧名时，移除后重新添加。")
                      .arg(c.passed));
    }
}

TEST_F(ComponentInstallerWindow, RenameFailureNamesTheLogAndReadsTheNameAgain)
{
    qputenv("CORVANE_SCRIPTED_EXIT", "1");
    answerRename(QStringLiteral("New Cam"));
    window->renameOutputCamera();
    ASSERT_TRUE(waitForInstallerEnd());
    EXPECT_EQ(status(), QString::fromUtf8("摄像头改名失败 (1)，请查看 ") + setupLog());
    // The registry still holds the old name, which the next dialog shows.
    QString shown;
    // The captured reference is still valid when the lambda runs, because renameOutputCamera
    // returns only after this dialog has been rejected.
    QTimer::singleShot(0, window.get(), [this, &shown] {
        auto* dialog = window->findChild<QInputDialog*>(QStringLiteral("cameraNameDialog"));
        ASSERT_NE(dialog, nullptr);
        shown = dialog->textValue();
        dialog->reject();
    });
    window->renameOutputCamera();
    EXPECT_EQ(shown, QStringLiteral("Corvane Camera"));
}

TEST_F(ComponentInstallerWindow, RefusedOrUnchangedNamesStartNothing)
{
    struct Case {
        QString typed;
        bool accept;
        const char* status;  // null: the status line stays as it was
    };
    const QString current = QStringLiteral("Corvane Camera");
    // Invalid names show the rule. The current name, even with blanks around it, counts as
    // unchanged, and a cancelled dialog also starts nothing.
    const Case cases[] = {
        {QStringLiteral("a\tb"), true, "摄像头名称需为 1–64 字符，且不能包含换行或控制字符。"},
        {QStringLiteral("   "), true, "摄像头名称需为 1–64 字符，且不能包含换行或控制字符。"},
        {current, true, nullptr},
        {QStringLiteral("  ") + current + QStringLiteral(" "), true, nullptr},
        {QStringLiteral("Other"), false, nullptr},  // cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The status is set to a known text first, so a case that must leave it untouched can be
        // checked.
        window->findChild<QLabel*>(QStringLiteral("status"))->setText(QStringLiteral("before"));
        answerRename(c.typed, c.accept);
        window->renameOutputCamera();
        EXPECT_FALSE(window->componentSetupRunning());
        // There is no arguments file only if the script never ran, since each test starts with a
        // fresh folder.
        EXPECT_FALSE(QFile::exists(argumentsFile));
        EXPECT_EQ(status(), c.status ? QString::fromUtf8(c.status) : QStringLiteral("before"));
    }
}

}  // namespace
