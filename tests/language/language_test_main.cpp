// Runs the language tests inside a QApplication on a fixed system locale, with
// a settings store in a folder of this process alone, so tests running side by
// side never share it.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

#ifndef LANGUAGE_TEST_SYSTEM_LOCALE
#define LANGUAGE_TEST_SYSTEM_LOCALE "en_US"
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return test_run::exitStatus(RUN_ALL_TESTS());  // test discovery runs without the test environment
    // Qt reads the system locale from these when the application starts.
    qputenv("LANGUAGE", LANGUAGE_TEST_SYSTEM_LOCALE);
    qputenv("LC_ALL", LANGUAGE_TEST_SYSTEM_LOCALE ".UTF-8");
    qputenv("LANG", LANGUAGE_TEST_SYSTEM_LOCALE ".UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid()) return 2;
    // The settings store lives below the configuration folder.
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    return test_run::exitStatus(RUN_ALL_TESTS());
}
