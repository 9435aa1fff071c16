// Runs the canvas widget tests inside a QApplication with the language object made,
// on the offscreen platform, with a settings store in a folder of this process alone.
#include "language/ui_language.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // discovery runs without the test environment
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid()) return 2;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneLauncher"));
    UiLanguage::instance()->setChoice(QStringLiteral("zh_CN"), false);
    return RUN_ALL_TESTS();
}
