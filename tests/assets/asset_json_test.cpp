// The JSON form of a card: what is written, what reads back, and every limit of the
// reader, as tables of one change each against a document that passes.
#include "assets/asset_document.h"
#include "asset_test_support.h"
#include "language/ui_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {

using AssetTest::expectSameDocument;

// A fixed 1080 x 1920 card. The text box rows start from it because a text box on the default,
// automatic size is refused with the format message (TextBoxOnAutomaticSize).
Assets::Document fixedCard()
{
    Assets::Document document;
    document.width = 1080;
    document.height = 1920;
    return document;
}

TEST(AssetJson, DefaultDocumentIsWrittenWithTheDocumentedValues)
{
    // The values checked here are what a default card stores, so changing a default in
    // Assets::Document changes every file written from then on.
    const QJsonObject json = Assets::documentJson(Assets::Document());
    // Counts every key written. Adding or dropping a field must change this number. sourceImage is
    // one of the fields that is never written (283).
    EXPECT_EQ(json.size(), 22);
    EXPECT_EQ(json.value("version").toInt(), 1);
    EXPECT_EQ(json.value("crop").toArray(), (QJsonArray{0, 0, 0, 0}));
    EXPECT_EQ(json.value("textBox").toArray(), QJsonArray());
    EXPECT_EQ(json.value("background").toString(), "#00000000");
    EXPECT_EQ(json.value("shadow").toString(), "#a0000000");
    EXPECT_EQ(json.value("foreground").toString(), "#ffffffff");
    EXPECT_EQ(json.value("stroke").toString(), "#ff000000");
    EXPECT_EQ(json.value("text").toString(), QString::fromUtf8("直播标题"));
    EXPECT_TRUE(json.value("bold").isBool());
    EXPECT_FALSE(json.contains("sourceImage"));
}

// One round-trip case. edit changes a default document, and version is what the writer must stamp:
// 2 when a text box is set, 1 otherwise. name becomes the test's name through the lambda at the
// end of the instantiation.
struct RoundTrip {
    const char* name;
    std::function<void(Assets::Document&)> edit;
    int version;
};

class AssetJsonRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(AssetJsonRoundTrip, ReadsBackTheDocumentItWrote)
{
    Assets::Document written;
    GetParam().edit(written);
    const QJsonObject json = Assets::documentJson(written);
    // The version follows the content: a card without a text box is still written as version 1, so
    // older readers of that form keep working.
    EXPECT_EQ(json.value("version").toInt(), GetParam().version);
    // Through bytes, as the store does, so that number and colour forms survive a file.
    const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
    Assets::Document read;
    read.fontSize = 1;  // the reader must reset what the caller left behind
    // The image is never in the JSON, so only a reader that clears it passes the isNull check at
    // 308.
    read.sourceImage = AssetTest::solidImage(4, 4);
    QString error;
    // On failure, readDocument's message is printed beside the assertion.
    ASSERT_TRUE(Assets::readDocument(parsed, read, error)) << error.toStdString();
    expectSameDocument(read, written);
    EXPECT_TRUE(read.sourceImage.isNull());
}

// Three cards: the default, a fixed portrait with a text box (the only one stamped version 2), and
// one with every field moved off its default. The text box case sets the size too, since a text
// box needs a fixed card.
INSTANTIATE_TEST_SUITE_P(Cards, AssetJsonRoundTrip,
                         testing::Values(RoundTrip{"DefaultCard", [](Assets::Document&) {}, 1},
                                         RoundTrip{"TemplateTextBoxOnAFixedPortraitCard",
                                                   [](Assets::Document& d) {
                                                       d.width = 1080;
                                                       d.height = 1920;
                                                       d.textBox = QRect(80, 600, 840, 300);
                                                   },
                                                   2},
                                         RoundTrip{"EveryFieldAwayFromItsDefault",
                                                   [](Assets::Document& d) {
                                                       // A blank line, quotes and a backslash, which JSON
                                                       // has to escape and unescape through the byte trip
                                                       // at 301.
                                                       d.text = QString::fromUtf8("第一行\n\nline \"three\" \\ end");
                                                       d.font = "Noto Serif";
                                                       // The top of the 8..512 range the limit rows allow.
                                                       d.fontSize = 512;
                                                       d.bold = false;
                                                       // 2 is right-aligned, as the AlignmentRight row
                                                       // names it. 3 is refused.
                                                       d.alignment = 2;
                                                       d.lineSpacing = 128;
                                                       d.padding = 0;
                                                       d.strokeWidth = 32;
                                                       d.radius = 512;
                                                       d.foreground = QColor(1, 2, 3, 4);
                                                       d.background = QColor(250, 251, 252, 253);
                                                       d.stroke = QColor(0x12, 0x34, 0x56);
                                                       // A fully transparent shadow, unlike the default
                                                       // #a0000000, so the colour's alpha must survive the
                                                       // trip.
                                                       d.shadow = QColor(0, 0, 0, 0);
                                                       // -128 and 128 are the two ends of the shadow offset
                                                       // range (ShadowXMinus128 reads, ShadowXMinus129 and
                                                       // ShadowY129 do not).
                                                       d.shadowX = -128;
                                                       d.shadowY = 128;
                                                       // 4096 by 1 reaches both ends of the fixed size
                                                       // range (Fixed4096 and Fixed1 read).
                                                       d.width = 4096;
                                                       d.height = 1;
                                                       d.source = "source-3f2504e0-4f89-41d3-9a0c-0305e82c3301.png";
                                                       d.sourceName = QString::fromUtf8("照片 1.jpg");
                                                       d.crop = QRect(5, 6, 7, 8);
                                                   },
                                                   1}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Which message readDocument must give. Reads also requires that the error string is left as it
// was.
enum class Outcome { Reads, BadFormat, BadTextBox };

// One limit row: a single edit of a written document, and the outcome the reader must reach.
struct Limit {
    const char* name;
    bool fixedSize;  // start from a fixed 1080 x 1920 card instead of an automatic one
    std::function<void(QJsonObject&)> edit;
    Outcome outcome;
};

class AssetJsonLimits : public testing::TestWithParam<Limit> {};

TEST_P(AssetJsonLimits, ReaderAcceptsOrRefusesWithTheRightMessage)
{
    const Limit& limit = GetParam();
    QJsonObject json = Assets::documentJson(limit.fixedSize ? fixedCard() : Assets::Document());
    limit.edit(json);
    Assets::Document read;
    // Pre-filled so that a read which succeeds but still writes an error fails the check at 368.
    QString error = "untouched";
    const bool ok = Assets::readDocument(json, read, error);
    switch (limit.outcome) {
        case Outcome::Reads:
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(error, "untouched");
            break;
        case Outcome::BadFormat:
            EXPECT_FALSE(ok);
            // The general message, for anything out of range, missing or of the wrong type,
            // including a text box that does not fit inside its card.
            EXPECT_EQ(error, uiText("素材文档格式或尺寸无效"));
            break;
        case Outcome::BadTextBox:
            EXPECT_FALSE(ok);
            // The text box message, given only when the text box value itself is malformed: not an
            // array, not four numbers, or an element outside 0..1000.
            EXPECT_EQ(error, uiText("模板文字区域无效"));
            break;
    }
}

// Returns an edit that overwrites one key. The captured key is a pointer, so it must outlive the
// test; the string literals used below do.
auto set(const char* key, QJsonValue value)
{
    return [key, value](QJsonObject& json) { json.insert(QLatin1String(key), value); };
}
// Returns an edit that removes one key, for the rows that test a missing field.
auto drop(const char* key)
{
    return [key](QJsonObject& json) { json.remove(QLatin1String(key)); };
}
// Sets both sides together, since one automatic side with one fixed side is refused
// (OneSideAutomatic).
auto setSize(int width, int height)
{
    return [width, height](QJsonObject& json) {
        json.insert("width", width);
        json.insert("height", height);
    };
}

// Each row pins one boundary. Fonts run from 8 to 512, line spacing from 0 to 128, shadow offsets
// from -128 to 128, and each fixed side from 1 to 4096. A font size that is a fraction, a string
// or 1e300 is refused, while a crop fraction is read as 0 (486). Text over 10000 characters is
// refused, but text of another type is read as empty.
INSTANTIATE_TEST_SUITE_P(
    Fields, AssetJsonLimits,
    testing::Values(
        Limit{"Version1", false, set("version", 1), Outcome::Reads},
        Limit{"Version2WithoutTextBox", false, set("version", 2), Outcome::Reads},
        Limit{"Version0", false, set("version", 0), Outcome::BadFormat},
        Limit{"Version3", false, set("version", 3), Outcome::BadFormat},
        Limit{"VersionMissing", false, drop("version"), Outcome::BadFormat},
        Limit{"Text10000", false, set("text", QString(10000, 'x')), Outcome::Reads},
        Limit{"Text10001", false, set("text", QString(10001, 'x')), Outcome::BadFormat},
        Limit{"TextOfAnotherTypeReadsEmpty", false, set("text", 42), Outcome::Reads},
        Limit{"FontEmpty", false, set("font", ""), Outcome::BadFormat},
        Limit{"FontMissing", false, drop("font"), Outcome::BadFormat},
        Limit{"FontSize8", false, set("fontSize", 8), Outcome::Reads},
        Limit{"FontSize512", false, set("fontSize", 512), Outcome::Reads},
        Limit{"FontSize7", false, set("fontSize", 7), Outcome::BadFormat},
        Limit{"FontSize513", false, set("fontSize", 513), Outcome::BadFormat},
        Limit{"FontSizeMissing", false, drop("fontSize"), Outcome::BadFormat},
        Limit{"FontSizeFraction", false, set("fontSize", 64.5), Outcome::BadFormat},
        Limit{"FontSizeAsText", false, set("fontSize", "64"), Outcome::BadFormat},
        Limit{"FontSizeHuge", false, set("fontSize", 1e300), Outcome::BadFormat},
        Limit{"BoldMissing", false, drop("bold"), Outcome::Reads},
        Limit{"AlignmentRight", false, set("alignment", 2), Outcome::Reads},
        Limit{"AlignmentLeft", false, set("alignment", 1), Outcome::Reads},
        Limit{"Alignment3", false, set("alignment", 3), Outcome::BadFormat},
        Limit{"LineSpacing128", false, set("lineSpacing", 128), Outcome::Reads},
        Limit{"LineSpacing129", false, set("lineSpacing", 129), Outcome::BadFormat},
        Limit{"LineSpacingNegative", false, set("lineSpacing", -1), Outcome::BadFormat},
        Limit{"Padding513", false, set("padding", 513), Outcome::BadFormat},
        Limit{"StrokeWidth33", false, set("strokeWidth", 33), Outcome::BadFormat},
        Limit{"Radius513", false, set("radius", 513), Outcome::BadFormat},
        Limit{"ShadowXMinus128", false, set("shadowX", -128), Outcome::Reads},
        Limit{"ShadowXMinus129", false, set("shadowX", -129), Outcome::BadFormat},
        Limit{"ShadowY129", false, set("shadowY", 129), Outcome::BadFormat},
        Limit{"ForegroundMissing", false, drop("foreground"), Outcome::BadFormat},
        Limit{"ForegroundUnparsable", false, set("foreground", "#12345"), Outcome::BadFormat},
        Limit{"ForegroundSixDigits", false, set("foreground", "#ffe75a"), Outcome::Reads},
        Limit{"ForegroundThreeDigits", false, set("foreground", "#fff"), Outcome::Reads},
        Limit{"ForegroundColourName", false, set("foreground", "red"), Outcome::Reads},
        Limit{"StrokeAsNumber", false, set("stroke", 0), Outcome::BadFormat},
        Limit{"ShadowMissing", false, drop("shadow"), Outcome::BadFormat},
        Limit{"BackgroundMissing", false, drop("background"), Outcome::BadFormat},
        Limit{"OneSideAutomatic", false, setSize(-1, 100), Outcome::BadFormat},
        Limit{"ZeroSize", false, setSize(0, 0), Outcome::BadFormat},
        Limit{"Fixed4096", false, setSize(4096, 4096), Outcome::Reads},
        Limit{"Fixed4097", false, setSize(4097, 4096), Outcome::BadFormat},
        Limit{"Fixed1", false, setSize(1, 1), Outcome::Reads},
        Limit{"CropMissing", false, drop("crop"), Outcome::BadFormat},
        Limit{"CropThreeNumbers", false, set("crop", QJsonArray{0, 0, 0}), Outcome::BadFormat},
        Limit{"CropFiveNumbers", false, set("crop", QJsonArray{0, 0, 0, 0, 0}), Outcome::BadFormat},
        Limit{"CropNegativeX", false, set("crop", QJsonArray{-1, 0, 5, 5}), Outcome::BadFormat},
        Limit{"CropNegativeWidth", false, set("crop", QJsonArray{0, 0, -5, 5}), Outcome::BadFormat},
        Limit{"CropSet", false, set("crop", QJsonArray{10, 20, 30, 40}), Outcome::Reads},
        Limit{"CropAsObject", false, set("crop", QJsonObject{{"x", 1}}), Outcome::BadFormat},
        // Corners that overflow an int must be refused, not wrapped into a small rectangle.
        Limit{"CropRightEdgeBeyondInt", false, set("crop", QJsonArray{2147483647, 0, 2147483647, 1}),
              Outcome::BadFormat},
        Limit{"CropWidthMostNegative", false, set("crop", QJsonArray{0, 0, -2147483648.0, 1}), Outcome::BadFormat},
        Limit{"TextBoxOnAutomaticSize", false, set("textBox", QJsonArray{80, 600, 840, 300}), Outcome::BadFormat},
        Limit{"TextBoxWholeSquare", true, set("textBox", QJsonArray{0, 0, 1000, 1000}), Outcome::Reads},
        Limit{"TextBoxBeyondRightEdge", true, set("textBox", QJsonArray{1, 0, 1000, 1000}), Outcome::BadFormat},
        Limit{"TextBoxElementAbove1000", true, set("textBox", QJsonArray{0, 0, 1001, 10}), Outcome::BadTextBox},
        Limit{"TextBoxElementNegative", true, set("textBox", QJsonArray{-1, 0, 10, 10}), Outcome::BadTextBox},
        Limit{"TextBoxOfStrings", true, set("textBox", QJsonArray{"0", "0", "10", "10"}), Outcome::BadTextBox},
        Limit{"TextBoxNotAnArray", true, set("textBox", "0,0,10,10"), Outcome::BadTextBox},
        Limit{"TextBoxNull", true, set("textBox", QJsonValue()), Outcome::BadTextBox},
        Limit{"TextBoxThreeNumbers", true, set("textBox", QJsonArray{0, 0, 10}), Outcome::BadTextBox},
        Limit{"TextBoxEmptyArrayMeansNone", false, set("textBox", QJsonArray()), Outcome::Reads},
        Limit{"TextBoxZeroWidth", true, set("textBox", QJsonArray{10, 10, 0, 10}), Outcome::BadFormat},
        Limit{"TextBoxWithVersion1", true,
              [](QJsonObject& json) {
                  // Version 1 carrying a text box still reads: the reader accepts the text box
                  // without requiring the version the writer would stamp.
                  json.insert("textBox", QJsonArray{10, 10, 100, 100});
                  json.insert("version", 1);
              },
              Outcome::Reads},
        // The text box is examined before anything else decides.
        Limit{"TextBoxCheckedBeforeTheVersion", true,
              [](QJsonObject& json) {
                  // Version 7 alone gives the format message (see Version3). Here the text box
                  // message wins, which shows the text box is checked first.
                  json.insert("textBox", QJsonArray{0, 0, 1001, 10});
                  json.insert("version", 7);
              },
              Outcome::BadTextBox}),
    [](const testing::TestParamInfo<Limit>& info) { return std::string(info.param.name); });

// The reader's two lenient cases. A missing bold reads false, although the default card writes it
// (282), and text that is not a string reads as empty instead of being refused.
TEST(AssetJson, MissingBoldReadsFalseAndTextOfAnotherTypeReadsEmpty)
{
    QJsonObject json = Assets::documentJson(Assets::Document());
    json.remove("bold");
    json.insert("text", QJsonArray{1});
    // A crop element that is not a whole number becomes 0. Here the height goes from 4.5 to 0, and
    // the zero height still passes the crop checks.
    json.insert("crop", QJsonArray{1, 2, 3, 4.5});  // a fraction reads 0
    Assets::Document read;
    QString error;
    ASSERT_TRUE(Assets::readDocument(json, read, error));
    EXPECT_FALSE(read.bold);
    EXPECT_TRUE(read.text.isEmpty());
    // Only the fourth element changed: 1, 2, 3 kept, with 4.5 read as 0.
    EXPECT_EQ(read.crop, QRect(1, 2, 3, 0));
}

TEST(AssetJson, TextBoxWithFractionsReadsTheFractionAsZero)
{
    QJsonObject json = Assets::documentJson(fixedCard());
    // The same fraction rule holds inside a text box. 10.5 reads as 0, which is still within
    // 0..1000, so the row reads rather than giving the text box message.
    json.insert("textBox", QJsonArray{10.5, 20, 30, 40});
    Assets::Document read;
    QString error;
    ASSERT_TRUE(Assets::readDocument(json, read, error));
    // Only x became 0. The other three whole numbers are kept as they were written.
    EXPECT_EQ(read.textBox, QRect(0, 20, 30, 40));
}

}  // namespace
