// The light and the dark theme of the main window.
#include "app/logger.h"
#include "app/main_window.h"
#include "app/ui_theme.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>

void MainWindow::applyUiTheme(bool dark)
{
    {
        AppSettings settings;
        settings.setValue(QStringLiteral("ui/theme"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
    const UiThemeColors colors = uiThemeColors(dark);
    const QPalette palette = uiThemePalette(QApplication::palette(), colors);
    // A widget that a style sheet styles takes its palette from the application's, not from
    // its parents': installed on the window alone, the theme's palette would reach neither
    // the window's children (check boxes on white, placeholders of the light theme) nor its
    // dialogs, which are windows of their own. The sheet goes on after, so that every widget
    // is polished anew from this palette.
    QApplication::setPalette(palette);
    setPalette(palette);
    // The window manager's dark title bar has no counterpart on this platform.
    QFile file(themeResource);
    if (file.open(QIODevice::ReadOnly)) {
        const QString sheet = QString::fromUtf8(file.readAll());
        setStyleSheet(fillUiThemeSheet(sheet, colors, palette.color(QPalette::Highlight)));
    } else {
        // The sheet in place stays: a half-themed window is better than an unstyled one.
        logger->write(QStringLiteral("界面"), uiText("无法加载界面样式：%1").arg(file.errorString()));
    }
    // Installing a style sheet gives the window back the palette it had when the previous
    // sheet was polished; the new one goes on last so that it is the one that holds.
    setPalette(palette);
    if (channelList) channelList->viewport()->update();
    // The update notice holds the link colour of the palette in its text.
    if (appUpdate) refreshUpdates();
}
