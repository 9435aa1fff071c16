// The compiled-in image templates: the catalog as read, the background test, and
// every template applied and rendered with its sample text in both languages.
#include "assets/asset_render.h"
#include "assets/image_templates.h"
#include "asset_test_support.h"
#include "language/ui_text.h"

#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include "tests/support/case_name.h"

namespace {

// Ids in the order the catalog must list them. The same array drives everyRun, so adding an id
// here also adds a render run for it in each language.
const char* const catalogOrder[] = {"welcome-ribbon", "follow-ribbon",  "like-ribbon",   "share-ribbon", "fan-ribbon",
                                    "limited-offer",  "special-price",  "new-product",   "daily-topic",  "hot-picks",
                                    "notice-paper",   "schedule-board", "be-right-back", "thanks-board", "gaming-team",
                                    "chat-rules",     "new-friends",    "streamer-name"};

// Compares every id with catalogOrder, then spot-checks the fields of entries 0, 5, 6 and 17. The
// raw name, category and text are the Chinese strings as stored, before any translation.
TEST(ImageTemplates, CatalogHoldsTheEighteenTemplatesInOrder)
{
    const auto& list = Assets::imageTemplates();
    // ASSERT rather than EXPECT: if the catalog held more entries than catalogOrder, the loop
    // below would read past the end of the array.
    ASSERT_EQ(list.size(), std::size(catalogOrder));
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, catalogOrder[i]);
    EXPECT_EQ(list[0].background, ":/image-templates/backgrounds/welcome-ribbon.png");
    EXPECT_EQ(list[0].thumbnail, ":/image-templates/thumbnails/welcome-ribbon.png");
    const Assets::ImageTemplate& offer = list[5];
    EXPECT_EQ(offer.name, QString::fromUtf8("限时福利"));
    EXPECT_EQ(offer.category, QString::fromUtf8("活动带货"));
    EXPECT_EQ(offer.text, QString::fromUtf8("限时福利\n今天宠粉"));
    EXPECT_EQ(offer.foreground.rgba(), qRgb(255, 255, 255));
    EXPECT_EQ(offer.size, QSize(960, 320));
    // The text box is not in pixels. It reaches y 840 on a 320-high card, and the test further
    // down scales it by size/1000.
    EXPECT_EQ(offer.textBox, QRect(80, 110, 840, 730));
    EXPECT_EQ(offer.fontSize, 68);
    EXPECT_EQ(list[17].text, QString::fromUtf8("主播名称 | 分享美好生活"));
    EXPECT_EQ(list[6].foreground.rgba(), qRgb(0x51, 0x37, 0x09));
}

// One reference string and whether isTemplateSource must accept it.
struct SourceCase {
    const char* reference;
    bool isTemplate;
};

class ImageTemplateSources : public testing::TestWithParam<SourceCase> {};

// The cases show that the match is exact and case-sensitive. Only the background path of a known
// id is accepted; a thumbnail path, a different letter case, an unknown id, a bare file name and
// the empty string are all refused.
TEST_P(ImageTemplateSources, OnlyExactBackgroundPathsAreTemplateSources)
{
    EXPECT_EQ(Assets::isTemplateSource(QString::fromUtf8(GetParam().reference)), GetParam().isTemplate);
}

INSTANTIATE_TEST_SUITE_P(References, ImageTemplateSources,
                         testing::Values(SourceCase{":/image-templates/backgrounds/welcome-ribbon.png", true},
                                         SourceCase{":/image-templates/backgrounds/streamer-name.png", true},
                                         SourceCase{":/image-templates/thumbnails/welcome-ribbon.png", false},
                                         SourceCase{":/image-templates/backgrounds/Welcome-Ribbon.png", false},
                                         SourceCase{":/image-templates/backgrounds/unknown.png", false},
                                         SourceCase{"welcome-ribbon.png", false}, SourceCase{"", false}),
                         [](const testing::TestParamInfo<SourceCase>& info) { return caseName(info.param.reference); });

// Text and font are preset to other values, so the expectations show that applying a template
// overwrites them. Padding, stroke and radius are reset to fixed values, and the saved document
// reports version 2.
TEST(ImageTemplates, LimitedOfferAppliesAsAFixedCardWithItsTextBox)
{
    Assets::Document document;
    document.text = "replaced";
    document.font = "Replaced Sans";
    QString error;
    ASSERT_TRUE(Assets::applyImageTemplate(document, "limited-offer", error)) << error.toStdString();
    EXPECT_EQ(document.width, 960);
    EXPECT_EQ(document.height, 320);
    EXPECT_EQ(document.textBox, QRect(80, 110, 840, 730));
    EXPECT_EQ(document.padding, 8);
    EXPECT_EQ(document.strokeWidth, 0);
    EXPECT_EQ(document.radius, 0);
    EXPECT_EQ(document.font, "Microsoft YaHei");
    EXPECT_EQ(document.text, QString::fromUtf8("限时福利\n今天宠粉"));
    EXPECT_EQ(document.sourceName, QString::fromUtf8("限时福利"));
    EXPECT_EQ(document.source, ":/image-templates/backgrounds/limited-offer.png");
    EXPECT_EQ(document.sourceImage.size(), QSize(960, 320));
    EXPECT_EQ(Assets::documentJson(document).value("version").toInt(), 2);

    // The scope switches the UI language until the test ends. Applying the template again to the
    // same document replaces text and sourceName with the English strings. The applied text
    // follows the language active at apply time.
    AssetTest::LanguageScope english("en");
    ASSERT_TRUE(Assets::applyImageTemplate(document, "limited-offer", error));
    EXPECT_EQ(document.text, "Limited-time offer\nA treat for our fans");
    EXPECT_EQ(document.sourceName, "Limited-time offer");
}

// Lookup is case-sensitive, so "Welcome-Ribbon" fails although "welcome-ribbon" exists. The
// failure returns the translated message, keeps the text and loads no source image.
TEST(ImageTemplates, UnknownIdFailsAndLeavesTheDocumentAlone)
{
    Assets::Document document;
    document.text = "mine";
    QString error;
    EXPECT_FALSE(Assets::applyImageTemplate(document, "Welcome-Ribbon", error));
    EXPECT_EQ(error, uiText("未找到图片模板"));
    EXPECT_EQ(document.text, "mine");
    EXPECT_TRUE(document.sourceImage.isNull());
}

// Catalog documents as a damaged or hand-edited catalog could hold them: the reader
// takes what it can and every entry still goes through the card check, which refuses
// the broken ones with its message.
struct CatalogCase {
    const char* name;
    QByteArray json;
    // How many entries imageTemplatesFromJson returns.
    size_t entries;  // entries read
    // How many of those entries imageTemplateDocument turns into a card.
    size_t cards;    // entries that pass the card check
};

// Builds one entry with every required field, then appends the extra fields text just before the
// closing brace. With an empty argument it gives the GoodEntry case.
QByteArray entry(const char* fields)
{
    return QByteArray(
               "{\"id\":\"x\",\"text\":\"t\",\"foreground\":\"#ffffff\",\"size\":[400,200],"
               "\"textBox\":[100,100,800,800]") +
           fields + "}";
}

// Lets GoogleTest print a case by its name instead of dumping the raw JSON bytes.
void PrintTo(const CatalogCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedCatalog : public testing::TestWithParam<CatalogCase> {};

// Reading and checking are separate steps. Any entry the reader keeps but the card check refuses
// must fail with the format-or-size message, not with some other error.
TEST_P(DamagedCatalog, ReadsWhatItCanAndChecksEveryCard)
{
    const std::vector<Assets::ImageTemplate> list = Assets::imageTemplatesFromJson(GetParam().json);
    EXPECT_EQ(list.size(), GetParam().entries);
    size_t cards = 0;
    for (const Assets::ImageTemplate& item : list) {
        Assets::Document card;
        QString error;
        if (Assets::imageTemplateDocument(item, card, error))
            ++cards;
        else
            EXPECT_EQ(error, uiText("素材文档格式或尺寸无效")) << item.id.toStdString();
    }
    EXPECT_EQ(cards, GetParam().cards);
}

// An unreadable resource yields an empty byte array instead of an error, so the RealCatalog case
// would then fail on its counts.
QByteArray realCatalog()
{
    QFile file(QStringLiteral(":/image-templates/catalog.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncated text, a top-level object, 5000-deep nesting and invalid UTF-8 all yield no entries.
// Array items that are not objects are still read (4 entries) but none passes the check. A text
// box at 900 plus a width of 800 passes 1000 and is refused. A fractional box passes, and a huge
// font size falls back to 64.
INSTANTIATE_TEST_SUITE_P(
    Catalog, DamagedCatalog,
    testing::Values(CatalogCase{"RealCatalog", realCatalog(), 18, 18},
                    CatalogCase{"GoodEntry", "[" + entry("") + "]", 1, 1},
                    CatalogCase{"Truncated", realCatalog().left(realCatalog().size() / 2), 0, 0},
                    CatalogCase{"ObjectInsteadOfArray", "{\"id\":\"x\"}", 0, 0},
                    CatalogCase{"EntriesThatAreNoObjects", "[1, \"x\", null, []]", 4, 0},
                    CatalogCase{"SizeAsText", "[" + entry(",\"size\":\"400x200\"") + "]", 1, 0},
                    CatalogCase{"HugeSize", "[" + entry(",\"size\":[1e12,1e12]") + "]", 1, 0},
                    CatalogCase{"HugeFontSizeFallsBackTo64", "[" + entry(",\"fontSize\":1e300") + "]", 1, 1},
                    CatalogCase{"FractionalTextBox", "[" + entry(",\"textBox\":[0.5,0,1000,1000]") + "]", 1, 1},
                    CatalogCase{"TextBoxOutsideTheCard", "[" + entry(",\"textBox\":[900,900,800,800]") + "]", 1, 0},
                    CatalogCase{"ColourOfAnotherType", "[" + entry(",\"foreground\":16777215") + "]", 1, 0},
                    CatalogCase{"DeepNesting", QByteArray(5000, '[') + QByteArray(5000, ']'), 0, 0},
                    CatalogCase{"InvalidUtf8", "[" + entry(",\"text\":\"\xc3\x28\"") + "]", 0, 0}),
    [](const testing::TestParamInfo<CatalogCase>& info) { return std::string(info.param.name); });

// One template id rendered in one UI language.
struct TemplateRun {
    const char* id;
    const char* language;
};

class EveryImageTemplate : public testing::TestWithParam<TemplateRun> {};

TEST_P(EveryImageTemplate, AppliesAndRendersItsSampleTextWithPicturesOfTheRightSize)
{
    // Held for the whole test, so applying the template and the uiText call below use the same
    // language.
    AssetTest::LanguageScope language(GetParam().language);
    const QString id = QString::fromLatin1(GetParam().id);
    const auto& list = Assets::imageTemplates();
    const auto item = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
    ASSERT_NE(item, list.end());

    Assets::Document document;
    QString error;
    ASSERT_TRUE(Assets::applyImageTemplate(document, id, error)) << error.toStdString();
    // The expected text is the catalog's raw text passed through uiText in the active language.
    EXPECT_EQ(document.text, uiText(item->text.toUtf8().constData()));
    const QImage card = Assets::render(document, error);
    ASSERT_FALSE(card.isNull()) << error.toStdString();
    EXPECT_EQ(card.size(), item->size);

    // The artwork: 8-bit RGBA pictures at the documented sizes, whose free area (the
    // text box) is painted, not left transparent.
    QImageReader background(item->background);
    // format() is read from the file header before read() decodes the picture.
    EXPECT_EQ(background.format(), "png");
    const QImage picture = background.read();
    EXPECT_EQ(picture.size(), item->size);
    EXPECT_TRUE(picture.hasAlphaChannel());
    const QRect box = item->textBox;
    // Maps the centre of the per-mille text box to pixels. For limited-offer: x = (80 + 840/2) *
    // 960 / 1000 = 480, and y = (110 + 730/2) * 320 / 1000 = 152.
    const QPoint centre((box.x() + box.width() / 2) * item->size.width() / 1000,
                        (box.y() + box.height() / 2) * item->size.height() / 1000);
    // A fully opaque centre shows that the text area is painted and not left transparent.
    EXPECT_EQ(qAlpha(picture.pixel(centre)), 255);
    const QImage thumbnail(item->thumbnail);
    // Thumbnails have one fixed size whatever the card size is.
    EXPECT_EQ(thumbnail.size(), QSize(240, 144));
}

// 2 languages × 18 ids gives 36 runs, all the Chinese runs first.
std::vector<TemplateRun> everyRun()
{
    std::vector<TemplateRun> runs;
    for (const char* language : {"zh_CN", "en"}) {
        for (const char* id : catalogOrder) runs.push_back({id, language});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Catalog, EveryImageTemplate, testing::ValuesIn(everyRun()),
                         [](const testing::TestParamInfo<TemplateRun>& info) {
                             // Gives names such as en_welcome_ribbon. Hyphens are swapped for
                             // underscores because GoogleTest accepts only letters, digits and
                             // underscores in parameter names.
                             std::string name = std::string(info.param.language) + "_" + info.param.id;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
