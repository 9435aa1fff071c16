// Grabs the asset editor dialog into PNG files for a look by eye: a new text card
// with the advanced rows open, and the image library with a template applied, each in
// Chinese and in English. Run through editor_screenshots.sh under Xvfb.
#include "assets/editor_dialog.h"
#include "language/ui_language.h"

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>

namespace {

void settle()
{
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

bool grab(QWidget& widget, const QString& file)
{
    widget.show();
    settle();
    const bool ok = widget.grab().save(file);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << file << '\n';
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneScreenshots"));
    if (argc != 2) {
        QTextStream(stderr) << "usage: editor_screenshots <output folder>\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir folder;
    bool ok = true;
    for (const char* language : {"zh_CN", "en"}) {
        UiLanguage::instance()->setChoice(QString::fromLatin1(language), false);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(language) + QStringLiteral(".png");
        {
            Assets::EditorDialog dialog(
                Assets::Store(folder.path() + QStringLiteral("/text-") + QString::fromLatin1(language)), nullptr);
            dialog.findChild<QToolButton*>(QStringLiteral("assetAdvancedToggle"))->setChecked(true);
            ok &= grab(dialog, out + QStringLiteral("/asset-editor-text") + suffix);
        }
        {
            Assets::EditorDialog dialog(
                Assets::Store(folder.path() + QStringLiteral("/library-") + QString::fromLatin1(language)), nullptr);
            dialog.showImageLibrary();
            dialog.findChild<QListWidget*>(QStringLiteral("assetImageTemplateList"))->setCurrentRow(5);
            ok &= grab(dialog, out + QStringLiteral("/asset-editor-library") + suffix);
        }
    }
    return ok ? 0 : 1;
}
