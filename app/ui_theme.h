#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// The colours of the light and the dark theme.
struct UiThemeColors {
    QColor window, text, panel, alternate, accent, onAccent, muted, mid, disabledText, stroke, hover, subtle, selected;
};

UiThemeColors uiThemeColors(bool dark);

// `base` with the theme's roles set; Link follows Highlight.
QPalette uiThemePalette(const QPalette& base, const UiThemeColors& colors);

// Replaces the ten colour placeholders of the style sheet text; "@accent@" takes `accent`,
// the palette's Highlight colour at the time.
QString fillUiThemeSheet(QString sheet, const UiThemeColors& colors, const QColor& accent);
