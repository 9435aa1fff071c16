// The built-in table and the two translators that serve it.
#include "language/chinese_menu_translator.h"
#include "language/english_translator.h"
#include "language/text_table.h"
#include "tests/language/extra_rows.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Collects the %N placeholders in the order they appear, so a text's list captures both order and
// repeats. For example, "画布尺寸无效：%1 × %2" gives ["%1", "%2"]. The pattern matches %1 to %99, takes
// a second digit greedily, and never matches %0.
QStringList markersOf(const QString& text)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression marker(QStringLiteral("%[1-9][0-9]?"));
    QStringList markers;
    for (auto it = marker.globalMatch(text); it.hasNext();) markers.append(it.next().captured());
    return markers;
}

TEST(TextTable, HoldsEveryRowOnceWithEnglish)
{
    const auto rows = uiTextTable();
    // A row added to the table without being counted in kDocumentedRows or in extraRows() fails
    // here, before any row is inspected.
    EXPECT_EQ(rows.size(), kDocumentedRows + extraRows().size());
    QSet<QByteArray> seen;
    for (const UiTextRow& row : rows) {
        ASSERT_NE(row.chinese, nullptr);
        ASSERT_NE(row.english, nullptr);
        EXPECT_FALSE(QByteArray(row.english).isEmpty()) << row.chinese;
        // The set holds the Chinese bytes, so a second row with the same key is reported at the
        // row that repeats it. Rows with the same English text are allowed.
        EXPECT_FALSE(seen.contains(row.chinese)) << "repeated: " << row.chinese;
        seen.insert(row.chinese);
    }
}

// English texts are filled with the same QString::arg calls as the Chinese
// ones and appended to the same neighbours, so markers, line feeds and the
// spaces at either end must carry over.
TEST(TextTable, EnglishKeepsMarkersLineFeedsAndOuterSpaces)
{
    for (const UiTextRow& row : uiTextTable()) {
        const QString chinese = QString::fromUtf8(row.chinese);
        const QString english = QString::fromUtf8(row.english);
        const QStringList markers = markersOf(chinese);
        // Lists are compared, not sets, so English must keep the Chinese order of markers as well
        // as their count.
        EXPECT_EQ(markers, markersOf(english)) << row.chinese;
        // Within one Chinese text each marker may appear only once: a repeat makes the set smaller
        // than the list.
        EXPECT_EQ(QSet<QString>(markers.begin(), markers.end()).size(), markers.size()) << row.chinese;
        // The count of line feeds must match, and so must whether each end has one.
        EXPECT_EQ(chinese.count(u'\n'), english.count(u'\n')) << row.chinese;
        EXPECT_EQ(chinese.startsWith(u'\n'), english.startsWith(u'\n')) << row.chinese;
        EXPECT_EQ(chinese.endsWith(u'\n'), english.endsWith(u'\n')) << row.chinese;
        // English may add a space where Chinese punctuation is full width, never drop one.
        EXPECT_TRUE(!chinese.startsWith(u' ') || english.startsWith(u' ')) << row.chinese;
        // Written as "not A, or B", so a Chinese text that starts or ends without a space puts no
        // demand on the English one.
        EXPECT_TRUE(!chinese.endsWith(u' ') || english.endsWith(u' ')) << row.chinese;
    }
}

// Texts the code added follow the documented rows, in the order of the generator's input,
// and the English translator serves them.
TEST(TextTable, ExtraRowsFollowTheDocumentedOnes)
{
    const auto extra = extraRows();
    // At least two extra rows must exist, and the size must match, before rows are indexed by
    // kDocumentedRows + i.
    ASSERT_GE(extra.size(), 2u);
    const auto rows = uiTextTable();
    ASSERT_EQ(rows.size(), kDocumentedRows + extra.size());
    EnglishTranslator english;
    for (size_t i = 0; i < extra.size(); ++i) {
        // Extra rows sit directly after the documented ones, in the same order as extraRows().
        const UiTextRow& row = rows[kDocumentedRows + i];
        EXPECT_EQ(QString::fromUtf8(row.chinese), extra[i].first);
        EXPECT_EQ(QString::fromUtf8(row.english), extra[i].second);
        // The key is passed as UTF-8 bytes under the context "Corvane", as a caller would pass it.
        EXPECT_EQ(english.translate("Corvane", extra[i].first.toUtf8().constData()), extra[i].second);
    }
    // The two texts of the canvas that showed in Chinese in English mode.
    EXPECT_EQ(english.translate("Corvane", "画布尺寸无效：%1 × %2"), QStringLiteral("Invalid canvas size: %1 × %2"));
    EXPECT_EQ(english.translate("Corvane", "画布图层设置无效，未绘制 · %1 · %2"),
              QStringLiteral("Invalid canvas layer settings; not drawn · %1 · %2"));
}

// Pins the English of rows other code depends on. "软件" and "应用" both give "Application", so many
// Chinese keys may share one English text. The language names keep their own spelling in both
// columns.
TEST(TextTable, RowsOtherPartsDependOn)
{
    struct Case {
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {"直播标题", "Stream title"},
        {"软件", "Application"},
        {"应用", "Application"},
        {"GPU 硬件加速运行中", "GPU hardware acceleration active"},
        {"GPU 硬件加速中", "GPU hardware acceleration active"},
        {"语言 / Language", "Language / 语言"},
        {"跟随系统", "Follow system"},
        {"简体中文", "简体中文"},
        {"English", "English"},
        {"图片读取失败：%1", "Unable to read image: %1"},
        {" · 已添加", " · Added"},
        {"%1 %2 × %3 · 供预览与画布合成", "%1 %2 × %3 · For preview and canvas composition"},
    };
    for (const Case& c : cases) {
        const UiTextRow* found = nullptr;
        for (const UiTextRow& row : uiTextTable())
            if (QByteArray(row.chinese) == c.chinese) found = &row;
        ASSERT_NE(found, nullptr) << c.chinese;
        EXPECT_STREQ(found->english, c.english) << c.chinese;
    }
}

// Only an exact key in the "Corvane" context is answered. A substring, a trailing space, a
// differently cased or foreign context, a null context, or a null or empty source all give a null
// QString.
TEST(EnglishTranslator, AnswersOnlyTableTextsInItsContext)
{
    struct Case {
        const char* context;
        const char* source;
        const char* expected;  // null: no answer, Qt shows the source
    };
    const Case cases[] = {
        {"Corvane", "直播标题", "Stream title"},
        {"Corvane", "English", "English"},
        {"Corvane", "启动 v%1；电脑麦克风由各伴侣独立使用",
         "Starting v%1; each streaming app uses the PC microphone independently"},
        {"Corvane", "已添加", nullptr},  // only " · 已添加" is a row
        {"Corvane", "直播标题 ", nullptr},
        {"Corvane", "", nullptr},
        {"Corvane", nullptr, nullptr},
        {"corvane", "直播标题", nullptr},
        {"QLineEdit", "直播标题", nullptr},
        {nullptr, "直播标题", nullptr},
    };
    const EnglishTranslator translator;
    EXPECT_FALSE(translator.isEmpty());
    for (const Case& c : cases) {
        const QString result = translator.translate(c.context, c.source);
        // Absence means a null result, not an empty one, so isNull is checked rather than isEmpty.
        if (c.expected == nullptr)
            EXPECT_TRUE(result.isNull()) << (c.source ? c.source : "(null)") << " gave " << result.toStdString();
        else
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.source;
    }
}

// Qt's own widget texts are keyed on their exact context and source, ampersand included. "OK" is
// answered for QPlatformTheme and QDialogButtonBox but not for QMessageBox or "Corvane".
TEST(ChineseMenuTranslator, AnswersQtStandardTextsInTheirContexts)
{
    struct Case {
        const char* context;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"QLineEdit", "&Undo", "撤销(&U)"},
        {"QWidgetTextControl", "Copy &Link Location", "复制链接地址(&L)"},
        {"QAbstractSpinBox", "Step &down", "减少(&D)"},
        {"QPlatformTheme", "OK", "确定"},
        {"QDialogButtonBox", "Cancel", "取消"},
        {"QDialogButtonBox", "&Yes", "是(&Y)"},
        {"QLineEdit", "Select All", "全选"},
        {"QLineEdit", "Undo", nullptr},  // the ampersand is part of the key
        {"QLineEdit", "Insert Unicode control character", nullptr},
        {"QMessageBox", "OK", nullptr},
        {"Corvane", "OK", nullptr},
        {nullptr, "OK", nullptr},
        {"QLineEdit", nullptr, nullptr},
    };
    const ChineseMenuTranslator translator;
    EXPECT_FALSE(translator.isEmpty());
    for (const Case& c : cases) {
        const QString result = translator.translate(c.context, c.source);
        if (c.expected == nullptr)
            EXPECT_TRUE(result.isNull()) << (c.source ? c.source : "(null)");
        else
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.source;
    }
}

}  // namespace
