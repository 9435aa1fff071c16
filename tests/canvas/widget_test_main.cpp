// Runs the canvas widget tests inside a QApplication with the language object made,
// on the offscreen platform, with a settings store and an asset folder of this process alone.
#include "language/ui_language.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return test_run::exitStatus(RUN_ALL_TESTS());  // discovery runs without the test environment
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid()) return 2;
    // The settings store (the registry layer) lives below the configuration folder.
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    // The asset folder lives below the data folder.
    qputenv("XDG_DATA_HOME", (settingsHome.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    UiLanguage::instance()->setChoice(QStringLiteral("zh_CN"), false);
    return test_run::exitStatus(RUN_ALL_TESTS());
}
