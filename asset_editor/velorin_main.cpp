/*
 * Starts the asset editor as its own program. After the application object is made it either runs
 * one of two check modes, each printing one JSON line and exiting, or installs the themed palette
 * and style sheet and opens the asset editor dialog modally with a language menu bar. The check
 * modes return before any theme or window work, so they show nothing. Optional arguments open the
 * image library first or save a screenshot of the dialog and close it.
 */
#include "asset_editor/velorin_main.h"

#include "app/ui_theme.h"
#include "assets/asset_document.h"
#include "assets/asset_render.h"
#include "assets/asset_store.h"
#include "assets/editor_dialog.h"
#include "assets/image_templates.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

namespace {

// Writes one compact JSON line and flushes at once, so a reading process gets it before the exit.
// The exit code is 0 only when "ready" is true; a missing or non-boolean "ready" gives 1.
int printReport(const QJsonObject& report)
{
    const QByteArray line = QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return report.value(QStringLiteral("ready")).toBool() ? 0 : 1;
}

// Each built-in template is applied to a fresh document, rendered, and its bundled thumbnail
// loaded. A template fails at the first step that fails, and its id and error go into "failures".
// The report is ready only when at least one template exists and none failed.
QJsonObject checkTemplates()
{
    QJsonArray failures;
    const std::vector<Assets::ImageTemplate>& templates = Assets::imageTemplates();
    for (const Assets::ImageTemplate& t : templates) {
        Assets::Document document;
        QString error;
        bool failed = !Assets::applyImageTemplate(document, t.id, error);
        if (!failed) failed = Assets::render(document, error).isNull();
        if (!failed)
            failed = QImage(QStringLiteral(":/image-templates/thumbnails/") + t.id + QStringLiteral(".png")).isNull();
        if (failed) failures.append(t.id + QStringLiteral(": ") + error);
    }
    return QJsonObject{{QStringLiteral("ready"), !templates.empty() && failures.isEmpty()},
                       {QStringLiteral("count"), int(templates.size())},
                       {QStringLiteral("failures"), failures}};
}

}  // namespace

int qMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneLauncher"));
    QCoreApplication::setApplicationName(QStringLiteral("Velorin"));
    UiLanguage* language = UiLanguage::instance();
    // Registers a font from the Fonts folder under SystemRoot; if the variable is unset the path
    // has no folder, and the font is not added.
    QFontDatabase::addApplicationFont(qEnvironmentVariable("SystemRoot") + QStringLiteral("/Fonts/msyh.ttc"));
    const QStringList arguments = QCoreApplication::arguments();
    // The check modes take precedence over every other argument, translations first.
    if (arguments.contains(QStringLiteral("--check-translations"))) return printReport(language->checkCatalog());
    if (arguments.contains(QStringLiteral("--check-templates"))) return printReport(checkTemplates());

    // The sheet's colour placeholders are filled before it is installed: a sheet
    // with "@…@" left in it is not a valid style sheet, and Qt drops its rules.
    QFile sheet(QStringLiteral(":/ui/theme.qss"));
    // If the sheet resource cannot be opened, the application keeps its default palette and gets
    // no sheet.
    if (sheet.open(QIODevice::ReadOnly)) {
        // Only the exact stored text "dark" selects the dark theme; a missing setting or any other
        // value gives light.
        const bool dark = AppSettings().value(QStringLiteral("ui/theme"), QStringLiteral("light")).toString() ==
                          QLatin1String("dark");
        const UiThemeColors colors = uiThemeColors(dark);
        const QPalette palette = uiThemePalette(QApplication::palette(), colors);
        QApplication::setPalette(palette);
        // The accent passed to the sheet is the Highlight of the themed palette just built.
        app.setStyleSheet(
            fillUiThemeSheet(QString::fromUtf8(sheet.readAll()), colors, palette.color(QPalette::Highlight)));
    }

    // Created without a parent and deleted after exec; the menu bar below is its child and is
    // destroyed with it.
    auto* dialog = new Assets::EditorDialog(Assets::Store(), nullptr, nullptr);
    auto* bar = new QMenuBar(dialog);
    language->addMenu(bar);
    if (dialog->layout()) dialog->layout()->setMenuBar(bar);
    if (arguments.contains(QStringLiteral("--image-library"))) dialog->showImageLibrary();
    // Set now and again on every language change, so the button text follows the language menu.
    dialog->setApplyText(uiText("保存素材并关闭"));
    QObject::connect(language, &UiLanguage::changed, dialog,
                     [dialog] { dialog->setApplyText(uiText("保存素材并关闭")); });
    // --render-ui needs a path after it; without one the option is ignored and the dialog opens
    // normally.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--render-ui")); at >= 0 && at + 1 < arguments.size()) {
        const QString path = arguments.at(at + 1);
        // After 300 ms, while exec is running, the dialog's image is saved to the path and the
        // dialog is rejected, which ends exec; the timer belongs to the dialog and dies with it.
        QTimer::singleShot(300, Qt::PreciseTimer, dialog, [dialog, path] {
            dialog->grab().save(path);
            dialog->reject();
        });
    }
    // The dialog's result is not used; this path always exits with 0.
    dialog->exec();
    delete dialog;
    return 0;
}
