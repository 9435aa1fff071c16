// Runs the launcher's widget tests inside a QApplication whose settings, data folder,
// machine-wide registry and named shared objects are this process's alone, so that test
// programs running side by side never share them.
#include "tests/support/ipc_namespace_objects.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return test_run::exitStatus(RUN_ALL_TESTS());  // discovery runs without the test environment
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("CORVANE_MACHINE_CONFIG_DIR", (home.path() + "/machine").toUtf8());
    // A system in Chinese unless a program is run for another (CORVANE_TEST_LOCALE, such as
    // "en_US.UTF-8"): the system's language decides which fonts stand in for the window's own.
    const QByteArray locale = qEnvironmentVariableIsEmpty("CORVANE_TEST_LOCALE") ? QByteArrayLiteral("zh_CN.UTF-8")
                                                                                 : qgetenv("CORVANE_TEST_LOCALE");
    qputenv("LANGUAGE", locale.left(locale.indexOf('.')));
    qputenv("LC_ALL", locale);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + "/config");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.5"));
    const ProgramIpcNamespace objects("app-test");
    return test_run::exitStatus(RUN_ALL_TESTS());
}
