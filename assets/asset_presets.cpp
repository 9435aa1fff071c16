/*
 * Applies one of the numbered text styles to a document and lists their names. Each call first
 * restores the style defaults that Document starts with; presets 1 to 5 then override a few of
 * those fields. Preset 0 and any unknown number keep only the defaults.
 */
#include "assets/asset_document.h"

#include "language/ui_text.h"

namespace Assets {

void applyPreset(Document& document, int preset)
{
    // Only the style returns to its defaults; the text, font, line spacing, size and
    // picture are the user's and survive a preset.
    document.fontSize = 64;
    document.bold = true;
    document.alignment = 4;
    document.padding = 24;
    document.strokeWidth = 2;
    document.radius = 12;
    document.foreground = Qt::white;
    document.background = Qt::transparent;
    document.stroke = Qt::black;
    document.shadow = QColor(0, 0, 0, 160);
    document.shadowX = 0;
    document.shadowY = 0;

    // Each case changes only the fields it sets, on top of the reset. Example: preset 2 gives a
    // black background at alpha 160, padding 32 and no outline, and keeps the white, bold, centred
    // 64-pixel text.
    switch (preset) {
        case 1:
            document.foreground = QColor(0xff, 0xe7, 0x5a);
            document.strokeWidth = 5;
            document.shadowX = 4;
            document.shadowY = 4;
            break;
        case 2:
            document.background = QColor(0, 0, 0, 160);
            document.padding = 32;
            document.strokeWidth = 0;
            break;
        case 3:
            document.background = QColor(0xc9, 0x37, 0x36);
            document.padding = 32;
            document.strokeWidth = 0;
            break;
        case 4:
            document.background = QColor(0x17, 0x6e, 0x87);
            document.alignment = 1;
            document.fontSize = 48;
            document.strokeWidth = 0;
            break;
        case 5:
            document.foreground = QColor(255, 255, 255, 140);
            document.fontSize = 32;
            document.bold = false;
            document.strokeWidth = 0;
            break;
        default:
            break;
    }
}

// The order must match the case numbers in applyPreset: the name at index n goes with preset n.
QStringList presetNames()
{
    return {uiText("透明白字"), uiText("直播描边"), uiText("半透明底条"),
            uiText("纯色公告"), uiText("姓名标签"), uiText("简洁水印")};
}

}  // namespace Assets
