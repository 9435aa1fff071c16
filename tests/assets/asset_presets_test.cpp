// The six text presets: each is the same reset followed by its own changes, and
// neither touches what belongs to the user (text, font, spacing, size, picture).
#include "assets/asset_document.h"
#include "asset_test_support.h"

namespace {

// The values a preset must leave behind. The defaults are the reset that every preset starts from,
// and each case overrides only the fields its own preset changes. Radius, stroke colour and shadow
// colour have no place here because the test expects the same values for every preset.
struct Style {
    int fontSize = 64;
    bool bold = true;
    int alignment = 4;
    int padding = 24;
    int strokeWidth = 2;
    QRgb foreground = qRgba(255, 255, 255, 255);
    QRgb background = qRgba(0, 0, 0, 0);
    int shadowX = 0;
    int shadowY = 0;
};

// Pairs a preset number with the style it must produce. Numbers outside 0..5 are included on
// purpose.
struct PresetCase {
    int preset;
    Style style;
};

class AssetPresets : public testing::TestWithParam<PresetCase> {};

// Starts from a document with every style field changed, so a missing reset shows.
Assets::Document styledDocument()
{
    // Every style field is set away from the value the test later expects: font size 99 against
    // 64, radius 77 against 12, outline 9 against at most 5. An equal value after applyPreset can
    // therefore only come from the preset's reset or its own changes.
    Assets::Document document;
    document.text = "keep me";
    document.font = "Keep Sans";
    document.lineSpacing = 40;
    document.width = 300;
    document.height = 200;
    document.source = "source-x.png";
    document.sourceName = "x.png";
    document.sourceImage = AssetTest::solidImage(3, 3);
    document.crop = QRect(0, 0, 2, 2);
    document.textBox = QRect(1, 2, 3, 4);
    document.fontSize = 99;
    document.bold = false;
    document.alignment = 2;
    document.padding = 3;
    document.strokeWidth = 9;
    document.radius = 77;
    document.foreground = Qt::green;
    document.background = Qt::blue;
    document.stroke = Qt::red;
    document.shadow = Qt::yellow;
    document.shadowX = -9;
    document.shadowY = 9;
    return document;
}

TEST_P(AssetPresets, ResetsTheStyleAppliesItsChangesAndKeepsTheUsersFields)
{
    Assets::Document document = styledDocument();
    // applyPreset edits the document in place, so the same object is checked both for the style it
    // received and for the user fields it kept.
    Assets::applyPreset(document, GetParam().preset);
    const Style& style = GetParam().style;
    EXPECT_EQ(document.fontSize, style.fontSize);
    EXPECT_EQ(document.bold, style.bold);
    EXPECT_EQ(document.alignment, style.alignment);
    EXPECT_EQ(document.padding, style.padding);
    EXPECT_EQ(document.strokeWidth, style.strokeWidth);
    // Checked as constants outside Style: radius 12, an opaque black stroke and a black shadow at
    // alpha 160 are part of the reset, and no case expects a preset to change them.
    EXPECT_EQ(document.radius, 12);
    EXPECT_EQ(document.foreground.rgba(), style.foreground);
    EXPECT_EQ(document.background.rgba(), style.background);
    EXPECT_EQ(document.stroke.rgba(), qRgba(0, 0, 0, 255));
    EXPECT_EQ(document.shadow.rgba(), qRgba(0, 0, 0, 160));
    EXPECT_EQ(document.shadowX, style.shadowX);
    EXPECT_EQ(document.shadowY, style.shadowY);

    // A second document built the same way gives the values from before the preset. The picture is
    // only checked for still being present, not compared pixel by pixel.
    const Assets::Document before = styledDocument();
    EXPECT_EQ(document.text, before.text);
    EXPECT_EQ(document.font, before.font);
    EXPECT_EQ(document.lineSpacing, before.lineSpacing);
    EXPECT_EQ(document.width, before.width);
    EXPECT_EQ(document.height, before.height);
    EXPECT_EQ(document.source, before.source);
    EXPECT_EQ(document.sourceName, before.sourceName);
    EXPECT_FALSE(document.sourceImage.isNull());
    EXPECT_EQ(document.crop, before.crop);
    EXPECT_EQ(document.textBox, before.textBox);
}

INSTANTIATE_TEST_SUITE_P(
    AllNumbers, AssetPresets,
    testing::Values(
        PresetCase{0, {}},
        PresetCase{1, {.strokeWidth = 5, .foreground = qRgba(0xff, 0xe7, 0x5a, 255), .shadowX = 4, .shadowY = 4}},
        PresetCase{2, {.padding = 32, .strokeWidth = 0, .background = qRgba(0, 0, 0, 160)}},
        PresetCase{3, {.padding = 32, .strokeWidth = 0, .background = qRgba(0xc9, 0x37, 0x36, 255)}},
        PresetCase{4, {.fontSize = 48, .alignment = 1, .strokeWidth = 0, .background = qRgba(0x17, 0x6e, 0x87, 255)}},
        PresetCase{5, {.fontSize = 32, .bold = false, .strokeWidth = 0, .foreground = qRgba(255, 255, 255, 140)}},
        // Numbers outside 0..5 apply the reset alone, like preset 0.
        PresetCase{7, {}}, PresetCase{-1, {}}, PresetCase{6, {}}),
    [](const testing::TestParamInfo<PresetCase>& info) {
        // Builds the case name from the number's sign and absolute value because gtest names may
        // hold only letters, digits and underscores. For example, -1 becomes "Minus1" and 7
        // becomes "Number7".
        return (info.param.preset < 0 ? std::string("Minus") : std::string("Number")) +
               std::to_string(std::abs(info.param.preset));
    });

// presetNames() is called again after the language changes, so the list must be built from the
// current language at each call. In the default language the first and last of the six names are
// the Chinese ones checked here.
TEST(AssetPresetNames, FollowTheLanguageAtEachCall)
{
    const QStringList chinese = Assets::presetNames();
    ASSERT_EQ(chinese.size(), 6);
    EXPECT_EQ(chinese.front(), QString::fromUtf8("透明白字"));
    EXPECT_EQ(chinese.back(), QString::fromUtf8("简洁水印"));
    // Switches the interface language to English for the rest of this test body.
    AssetTest::LanguageScope english("en");
    EXPECT_EQ(Assets::presetNames(), (QStringList{"White text", "Outlined text", "Translucent banner", "Solid notice",
                                                  "Name tag", "Simple watermark"}));
}

}  // namespace
