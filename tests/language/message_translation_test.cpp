// Texts composed at run time, shown again in the other language.
#include "language/message_translation.h"
#include "language/text_table.h"
#include "tests/support/qstring_printer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// These name the second argument of retranslateMessageText: true asks for English and false asks
// for Chinese.
constexpr bool toEnglish = true;
constexpr bool toChinese = false;

TEST(RetranslateMessage, ExactTextsTemplatesAndStrangers)
{
    struct Case {
        const char* name;
        bool towardsEnglish;
        const char* text;
        const char* expected;
    };
    // Each row gives its name, direction, input and expected text. Texts that fit no row and no
    // template, such as paths, the near miss and a bare prefix, come back unchanged, and so does a
    // text already in the target language. A filled template carries its argument over exactly as
    // written, including regex characters, markers, line breaks and table texts. The exception is
    // the channel format template, whose first argument is translated too.
    const Case cases[] = {
        {"table text", toEnglish, "直播标题", "Stream title"},
        {"already English", toEnglish, "Stream title", "Stream title"},
        {"back to Chinese", toChinese, "Stream title", "直播标题"},
        {"already Chinese", toChinese, "直播标题", "直播标题"},
        {"shared English takes the later row", toChinese, "Application", "应用"},
        {"shared English, second pair", toChinese, "GPU hardware acceleration active", "GPU 硬件加速中"},
        {"empty", toEnglish, "", ""},
        {"file path", toEnglish, "/home/user/直播/clip.mp4", "/home/user/直播/clip.mp4"},
        {"file path", toChinese, "C:/Users/a/clip.mp4", "C:/Users/a/clip.mp4"},
        {"near miss keeps Chinese", toEnglish, "已添加", "已添加"},
        {"filled template", toEnglish, "图片读取失败：D:/图片/a b.png", "Unable to read image: D:/图片/a b.png"},
        {"filled template back", toChinese, "Unable to read image: D:/图片/a b.png", "图片读取失败：D:/图片/a b.png"},
        {"unfilled template", toEnglish, "图片读取失败：%1", "Unable to read image: %1"},
        {"empty argument", toEnglish, "图片读取失败：", "Unable to read image: "},
        {"argument with line breaks", toEnglish, "图片读取失败：first\nsecond\n",
         "Unable to read image: first\nsecond\n"},
        {"argument that is a table text stays", toEnglish, "图片读取失败：直播标题", "Unable to read image: 直播标题"},
        {"argument with regex characters", toEnglish, "图片读取失败：(.*)[a-z]+\\z$^|?{2}",
         "Unable to read image: (.*)[a-z]+\\z$^|?{2}"},
        {"argument outside the basic plane", toEnglish, "图片读取失败：😀 x", "Unable to read image: 😀 x"},
        {"argument with markers", toEnglish, "图片读取失败：%2 100%", "Unable to read image: %2 100%"},
        {"adjacent markers: first captures nothing", toEnglish, "驱动 31.0.15 (2024)", "Driver 31.0.15 (2024)"},
        {"adjacent markers back", toChinese, "Driver 31.0.15 (2024)", "驱动 31.0.15 (2024)"},
        // "驱动版本 %1" and "驱动 %1%2" are equally long and both fit this text;
        // the earlier row wins on every platform.
        {"equal-length templates: table order", toChinese, "Driver version 31.0.15", "驱动版本 31.0.15"},
        {"equal-length templates: the other one", toEnglish, "驱动版本 31.0.15", "Driver version 31.0.15"},
        {"more separators than markers", toEnglish, "通道 2  ·  a  ·  b", "Channel 2  ·  a  ·  b"},
        {"prefix only", toEnglish, "图片读取失败", "图片读取失败"},
        {"first argument of the channel format template follows the language", toEnglish,
         "本机摄像头采集中 1920 × 1080 · 供预览与画布合成",
         "Local camera capturing 1920 × 1080 · For preview and canvas composition"},
        {"multi-word English first argument comes back whole", toChinese,
         "Local camera capturing 1920 × 1080 · For preview and canvas composition",
         "本机摄像头采集中 1920 × 1080 · 供预览与画布合成"},
        {"one-word English first argument", toChinese,
         "Original mirrored video 720 × 1280 · For preview and canvas composition",
         "原始投屏 720 × 1280 · 供预览与画布合成"},
        {"first argument not a table text", toEnglish, "HEVC 3840 × 2160 · 供预览与画布合成",
         "HEVC 3840 × 2160 · For preview and canvas composition"},
    };
    // EXPECT_EQ lets every case run after a failure, and the streamed name tells which case
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(retranslateMessageText(QString::fromUtf8(c.text), c.towardsEnglish), QString::fromUtf8(c.expected))
            << c.name;
}

// Long run-time texts made of the separators that templates without a leading
// literal use fit no template and come back as they are.
TEST(RetranslateMessage, LongSeparatorTextsComeBackUnchanged)
{
    // The Chinese text is 160002 characters long and the English one 320000. Neither fits any
    // template, and the test only passes if both return unchanged.
    const QString chinese = QStringLiteral("1 × 2 · ").repeated(20000) + QStringLiteral("驱动");
    const QString english = QStringLiteral(" · 1 × 2 fps ↓ ↑").repeated(20000);
    EXPECT_EQ(retranslateMessageText(chinese, toEnglish), chinese);
    EXPECT_EQ(retranslateMessageText(english, toChinese), english);
}

// Builds the filled form of a template. It copies the text between markers unchanged and puts a
// value where each marker stood. For example, "图片读取失败：%1" becomes "图片读取失败：«v1»". values must hold
// an entry for the highest marker present.
QString filled(const QString& text, const QStringList& values)
{
    static const QRegularExpression marker(QStringLiteral("%([1-9][0-9]?)"));
    QString result;
    qsizetype end = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result += text.mid(end, match.capturedStart() - end);
        // Marker n takes values[n-1]. Because the pattern allows two digits, %10 reads as the
        // tenth value rather than the first value followed by 0.
        result += values.at(match.captured(1).toInt() - 1);
        end = match.capturedEnd();
    }
    return result + text.mid(end);
}

// Every template filled in one language comes out filled the same way in the
// other, in both directions. Values are distinct and share no characters with
// the templates, so only templates with two adjacent markers could split them
// differently.
TEST(RetranslateMessage, EveryTemplateCarriesItsArgumentsBothWays)
{
    QStringList values;
    // Eleven values cover markers up to %11. The guillemets keep each value apart from any
    // template text.
    for (int i = 1; i <= 11; ++i) values.append(QStringLiteral("«v%1»").arg(i));
    // Matches two markers with nothing between them, such as %1%2. Rows like that are skipped
    // because the split of a value between the two markers is ambiguous.
    static const QRegularExpression adjacent(QStringLiteral("%[1-9][0-9]?%[1-9]"));
    int checked = 0;
    for (const UiTextRow& row : uiTextTable()) {
        const QString chinese = QString::fromUtf8(row.chinese);
        const QString english = QString::fromUtf8(row.english);
        // Rows without any marker are plain texts, which the table test covers, so they are
        // skipped here.
        if (!chinese.contains(QRegularExpression(QStringLiteral("%[1-9]"))) || chinese.contains(adjacent)) continue;
        ++checked;
        // Each row is checked both ways, and the source text of the row is streamed so a failure
        // names it.
        EXPECT_EQ(retranslateMessageText(filled(chinese, values), toEnglish), filled(english, values)) << row.chinese;
        EXPECT_EQ(retranslateMessageText(filled(english, values), toChinese), filled(chinese, values)) << row.english;
    }
    // This keeps the test from passing when the filters above skip nearly every row.
    EXPECT_GT(checked, 100);
}

}  // namespace
