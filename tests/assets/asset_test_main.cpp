// Runs the asset tests inside a QApplication whose settings and per-user data live
// in a folder of this process alone, so tests running side by side never share it.
// The language starts as Simplified Chinese; tests that need English switch it.
#include "language/ui_language.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return test_run::exitStatus(RUN_ALL_TESTS());  // test discovery runs without the test environment
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    UiLanguage::instance()->setChoice(QStringLiteral("zh_CN"), false);
    return test_run::exitStatus(RUN_ALL_TESTS());
}
