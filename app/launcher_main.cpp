#include "app/launcher_main.h"

#include "app/logger.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/tool_modes.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/process/service_notify.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLockFile>
#include <QMessageBox>
#include <QPixmap>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

void closeWindowForQuit(QWidget& window)
{
    // A modal dialog runs its own event loop and keeps the program alive after the
    // window has gone: it goes first, as if the user had cancelled it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible() && top->isModal()) top->close();
    window.close();
}

int qMain(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.5"));
    UiLanguage::instance();

    if (const std::optional<int> code = runToolMode(QCoreApplication::arguments())) return *code;

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ui/icons/corvane.ico")));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QFontDatabase::addApplicationFont(qEnvironmentVariable("SystemRoot") + QStringLiteral("/Fonts/msyh.ttc"));

    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataFolder);
    QLockFile lock(dataFolder + QStringLiteral("/receiver.lock"));
    if (!lock.tryLock(0)) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Corvane"), uiText("程序已运行，请切换到已有窗口。"),
                        QMessageBox::Ok);
        // Nobody can click on the offscreen platform: a headless second start must
        // still end at once instead of waiting for ever.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) box.exec();
        return 0;
    }

    // From here on an end-of-session signal takes the orderly way out; it outlives the
    // window and the logger, so that a repeated interrupt during their shutdown ends at
    // once.
    QuitSignals quitSignals;
    Logger logger;
    logger.write(QStringLiteral("应用"),
                 uiText("启动 v%1；电脑麦克风由各伴侣独立使用").arg(QCoreApplication::applicationVersion()));
    MainWindow window(&logger);
    QObject::connect(&window, &MainWindow::initialized, &window, [&window] { window.startAutomaticUpdateChecks(); });
    QObject::connect(&quitSignals, &QuitSignals::requested, &window, [&window] {
        service_notify("STOPPING=1");
        closeWindowForQuit(window);
    });
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--test-pattern")))
        QObject::connect(&window, &MainWindow::initialized, &window, [&window] { window.startTestPattern(); });
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--render-ui")); at >= 0 && at + 1 < arguments.size()) {
        const QString path = arguments.at(at + 1);
        QObject::connect(&window, &MainWindow::initialized, &window, [&window, path] {
            QTimer::singleShot(500, &window, [&window, path] {
                const QPixmap picture = window.grab(window.rect());
                picture.save(path);
                window.close();
            });
        });
    }
    // Last, so that a supervisor told "ready" finds the start-up actions under way.
    QObject::connect(&window, &MainWindow::initialized, &window, [] { service_notify("READY=1"); });
    window.show();
    return QApplication::exec();
}
