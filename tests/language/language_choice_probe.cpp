// Starts the language service the way a program does, on the system locale and
// settings home its environment gives, and prints what it settled on, one line
// each: the choice, the effective language, "直播标题" as shown, and the stored
// "ui/language" ("<none>" when absent). The argument names the program.
#include "language/ui_language.h"

#include "language/ui_text.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                                  : QStringLiteral("CorvaneLauncher"));
    const UiLanguage* language = UiLanguage::instance();
    const QSettings store(QStringLiteral("CorvaneLauncher"), QStringLiteral("CorvaneLauncher"));
    const QVariant stored = store.value(QStringLiteral("ui/language"));

    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    out << language->choice() << '\n'
        << language->language() << '\n'
        << uiText("直播标题") << '\n'
        << (stored.isValid() ? stored.toString() : QStringLiteral("<none>")) << '\n';
    return 0;
}
