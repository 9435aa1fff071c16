/*
 * Supplies the two fixed colour sets, one dark and one light, and spreads a set over a Qt palette
 * and over a style sheet. The brace lists fill UiThemeColors in declaration order, so the thirteen
 * values must keep that order. uiThemePalette sets each role for every colour group, then gives
 * disabled text its own colour and makes links match the highlight in each group. fillUiThemeSheet
 * swaps each @name@ placeholder for a #rrggbb colour. The accent comes in separately from the set,
 * so a caller can pass an accent of its own.
 */
#include "app/ui_theme.h"

#include <utility>

UiThemeColors uiThemeColors(bool dark)
{
    if (dark)
        return {QColor(0x202020), QColor(0xf3f3f3), QColor(0x282828), QColor(0x303030), QColor(0x60cdff),
                QColor(0x092331), QColor(0xb0b0b0), QColor(0x484848), QColor(0x818181), QColor(0x404040),
                QColor(0x383838), QColor(0x303030), QColor(0x293d49)};
    return {QColor(0xf3f3f3), QColor(0x202020), QColor(0xffffff), QColor(0xf5f5f5), QColor(0x0067c0),
            QColor(0xffffff), QColor(0x686868), QColor(0xd6d6d6), QColor(0x9a9a9a), QColor(0xe0e0e0),
            QColor(0xebebeb), QColor(0xf7f7f7), QColor(0xe7f0f8)};
}

QPalette uiThemePalette(const QPalette& base, const UiThemeColors& c)
{
    QPalette palette = base;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, c.window},
        {QPalette::WindowText, c.text},
        {QPalette::Text, c.text},
        {QPalette::ButtonText, c.text},
        {QPalette::Base, c.panel},
        {QPalette::Button, c.panel},
        {QPalette::AlternateBase, c.alternate},
        {QPalette::Highlight, c.accent},
        {QPalette::HighlightedText, c.onAccent},
        {QPalette::PlaceholderText, c.muted},
        {QPalette::Mid, c.mid},
    };
    // Colours are set for every group first, so the disabled text and link overrides below are not
    // overwritten afterwards.
    for (const auto& [role, colour] : roles) palette.setColor(QPalette::All, role, colour);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Link, palette.color(group, QPalette::Highlight));
    return palette;
}

QString fillUiThemeSheet(QString sheet, const UiThemeColors& c, const QColor& accent)
{
    const std::pair<const char*, QColor> placeholders[] = {
        {"@bg@", c.window},         {"@panel@", c.panel},       {"@text@", c.text},     {"@muted@", c.muted},
        {"@stroke@", c.stroke},     {"@hover@", c.hover},       {"@subtle@", c.subtle}, {"@accent@", accent},
        {"@selected@", c.selected}, {"@onAccent@", c.onAccent},
    };
    for (const auto& [name, colour] : placeholders)
        sheet.replace(QLatin1String(name), colour.name(QColor::HexRgb), Qt::CaseSensitive);
    return sheet;
}
