// Geometry of a rendered card: size, text box, shrink search, picture placement and
// text position, checked on the render plan against references worked out here from
// Qt's font metrics, never against font pixels.
#include "assets/asset_render.h"
#include "asset_test_support.h"
#include "language/ui_text.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <cmath>
#include "tests/support/case_name.h"

namespace {

// Allowed error when floating geometry from the plan is compared with the reference worked out
// here.
constexpr double tolerance = 1e-6;

// The laid-out bounds of a text at one size, computed apart from the renderer.
QRectF referenceBounds(const Assets::Document& document, int pixelSize)
{
    // The reference rebuilds the bounds without the renderer. It takes a box of the widest advance
    // by the total line height, unites it with the real glyph outlines, grows it by half the
    // outline, and adds the shadow copy.
    QFont font(document.font);
    font.setPixelSize(pixelSize);
    font.setWeight(document.bold ? QFont::Bold : QFont::Normal);
    const QFontMetricsF metrics(font);
    const QStringList lines = document.text.split('\n');
    qreal widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    QPainterPath path;
    for (int i = 0; i < lines.size(); ++i) {
        const qreal advance = metrics.horizontalAdvance(lines[i]);
        // Alignment 1 puts each line at x 0, alignment 2 pushes it to the right edge of the widest
        // line, and any other value centres it. For example, with a widest line of 300 and a line
        // of 200, x is 0, 100 or 50.
        const qreal x = document.alignment == 1   ? 0
                        : document.alignment == 2 ? widest - advance
                                                  : (widest - advance) / 2;
        // The baseline of line i is i * (height + lineSpacing) + ascent, so spacing goes only
        // between lines.
        path.addText(QPointF(x, i * (metrics.height() + document.lineSpacing) + metrics.ascent()), font, lines[i]);
    }
    // Spacing counts lines - 1 times. Two lines of height 90 with spacing 10 give 190. The union
    // with the path then takes in glyphs whose ink reaches past this box.
    QRectF bounds(0, 0, widest, lines.size() * metrics.height() + (lines.size() - 1) * document.lineSpacing);
    bounds = bounds.united(path.boundingRect());
    // The outline is centred on the glyph edge, so only half its width falls outside. A width of 2
    // grows each side by 1.
    const qreal half = document.strokeWidth / 2.0;
    bounds.adjust(-half, -half, half, half);
    // Uniting with a copy shifted by the shadow offset grows the bounds by the offset's size. An
    // offset of (4, 4) adds 4 to the width and 4 to the height.
    if (document.shadowX || document.shadowY)
        bounds = bounds.united(bounds.translated(document.shadowX, document.shadowY));
    return bounds;
}

bool fitsIn(const QRectF& bounds, const QSizeF& available)
{
    return bounds.width() <= available.width() && bounds.height() <= available.height();
}

// A fixed 960 x 320 card with a text box and a picture of exactly the card's size, which makes the
// text box and shrink search apply.
Assets::Document limitedOffer()
{
    Assets::Document document;
    document.text = QString::fromUtf8("限时福利\n今天宠粉");
    document.fontSize = 68;
    document.width = 960;
    document.height = 320;
    // The text box is in thousandths of the card. x = 80/1000 * 960 = 76.8, y = 110/1000 * 320 =
    // 35.2, width = 806.4 and height = 233.6. Taking away padding 8 on each side leaves the 790.4
    // x 217.6 available area the next test checks.
    document.textBox = QRect(80, 110, 840, 730);
    document.padding = 8;
    document.strokeWidth = 0;
    document.radius = 0;
    document.sourceImage = AssetTest::solidImage(960, 320);
    return document;
}

// A failed plan is reported as a test failure carrying the error text, but the result is still
// returned so the calling test can go on.
Assets::RenderPlan plan(const Assets::Document& document)
{
    Assets::RenderPlan result;
    QString error;
    EXPECT_TRUE(Assets::planRender(document, result, error)) << error.toStdString();
    return result;
}

// Rendering must fail with a null image. The error text is returned for comparison with the
// expected message.
QString failure(const Assets::Document& document)
{
    QString error;
    const QImage image = Assets::render(document, error);
    EXPECT_TRUE(image.isNull());
    return error;
}

// Automatic size is the reference bounds, which already include the outline, rounded up, plus
// padding 24 on each side, which accounts for the + 48.
TEST(AssetRender, DefaultCardIsTheTextGrownByTheOutlinePlusThePaddingAndCentred)
{
    const Assets::Document document;  // "直播标题", outline 2, padding 24, automatic size
    const QRectF reference = referenceBounds(document, 64);
    const Assets::RenderPlan result = plan(document);
    // Card width is ceil(reference width) + 2 * 24.
    EXPECT_EQ(result.size.width(), static_cast<int>(std::ceil(reference.width())) + 48);
    EXPECT_EQ(result.size.height(), static_cast<int>(std::ceil(reference.height())) + 48);
    EXPECT_NEAR(result.textBounds.left(), reference.left(), tolerance);
    EXPECT_NEAR(result.textBounds.width(), reference.width(), tolerance);
    // Centred: the same room on both sides of the placed text.
    const QRectF placed = result.textBounds.translated(result.textOffset);
    EXPECT_NEAR(placed.left(), result.size.width() - placed.right(), 1e-6);
    EXPECT_NEAR(placed.top(), result.size.height() - placed.bottom(), 1e-6);
    EXPECT_GE(placed.left(), 24.0);
    EXPECT_FALSE(result.pictureSource.isValid());

    QString error;
    const QImage image = Assets::render(document, error);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), result.size);
    // The default background is fully transparent, so the card's corner pixel has alpha 0.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // no board visible
}

// A picture larger than the text sets the automatic size. 2000 + 2 * 24 = 2048 and 1000 + 48 =
// 1048, and the picture is drawn unscaled at the padding corner.
TEST(AssetRender, ALargerPictureSetsTheAutomaticSizeAndIsDrawnInsideThePadding)
{
    Assets::Document document;
    document.text = "Hi";
    document.sourceImage = AssetTest::solidImage(2000, 1000);
    const Assets::RenderPlan result = plan(document);
    // The card is the picture plus the padding on each side.
    EXPECT_EQ(result.size, QSize(2048, 1048));
    EXPECT_EQ(result.pictureSource, QRect(0, 0, 2000, 1000));
    EXPECT_EQ(result.pictureTarget, QRectF(24, 24, 2000, 1000));
}

// With a fixed size and no text, the picture is fitted into the area inside the padding but
// centred in the whole card.
TEST(AssetRender, PictureIsScaledToFitAndCentredInTheWholeCard)
{
    Assets::Document document;
    document.text.clear();
    document.width = 600;
    document.height = 400;
    document.padding = 50;
    document.sourceImage = AssetTest::solidImage(100, 100);
    document.crop = QRect(10, 10, 50, 25);  // 2:1 into a 500 x 300 area
    const Assets::RenderPlan result = plan(document);
    EXPECT_EQ(result.pictureSource, QRect(10, 10, 50, 25));
    // The 50 x 25 crop into 500 x 300 scales by min(10, 12) = 10 to 500 x 250. It is centred at x
    // = (600 - 500) / 2 = 50 and y = (400 - 250) / 2 = 75.
    EXPECT_EQ(result.pictureTarget, QRectF(50, 75, 500, 250));
}

// A crop at x 3000 lies wholly outside the 2000-pixel-wide picture, so nothing is drawn and the
// card gets the size it would have without a picture.
TEST(AssetRender, CropThatMissesThePictureDrawsNoneAndDoesNotSizeTheCard)
{
    Assets::Document document;
    document.text = "Hi";
    Assets::Document withPicture = document;
    withPicture.sourceImage = AssetTest::solidImage(2000, 1000);
    withPicture.crop = QRect(3000, 0, 10, 10);
    EXPECT_FALSE(plan(withPicture).pictureSource.isValid());
    EXPECT_EQ(plan(withPicture).size, plan(document).size);
    // A crop partly outside is clipped to the picture.
    withPicture.crop = QRect(1990, 990, 50, 50);
    // Traced: 1990 + 50 reaches 2040, which is clipped to the picture's width of 2000, leaving 10
    // x 10.
    EXPECT_EQ(plan(withPicture).pictureSource, QRect(1990, 990, 10, 10));
}

TEST(AssetRender, LimitedOfferTemplateBoxAreaAndPicture)
{
    const Assets::Document document = limitedOffer();
    const Assets::RenderPlan result = plan(document);
    EXPECT_EQ(result.size, QSize(960, 320));
    EXPECT_NEAR(result.box.x(), 76.8, tolerance);
    EXPECT_NEAR(result.box.y(), 35.2, tolerance);
    EXPECT_NEAR(result.box.width(), 806.4, tolerance);
    EXPECT_NEAR(result.box.height(), 233.6, tolerance);
    EXPECT_NEAR(result.available.width(), 790.4, tolerance);
    EXPECT_NEAR(result.available.height(), 217.6, tolerance);
    // With a text box, the picture covers the whole card with no padding inset.
    EXPECT_EQ(result.pictureTarget, QRectF(0, 0, 960, 320));  // no inset with a text box
    // The placed text stays inside the box less its padding.
    const QRectF placed = result.textBounds.translated(result.textOffset);
    EXPECT_GE(placed.left(), 76.8 + 8 - tolerance);
    EXPECT_LE(placed.right(), 76.8 + 806.4 - 8 + tolerance);
}

// One long line overflows the box at 68, so the plan searches downward for a smaller pixel size.
TEST(AssetRender, TooLargeTemplateTextShrinksToTheLargestSizeThatFits)
{
    Assets::Document document = limitedOffer();
    document.text = QString::fromUtf8("限时福利 今天宠粉 限时福利 今天宠粉");
    const Assets::RenderPlan result = plan(document);
    // The chosen size lies between 8, the smallest tried, and 68, the document's own size.
    ASSERT_LT(result.pixelSize, 68);
    ASSERT_GE(result.pixelSize, 8);
    // "Largest size that fits" is checked against the reference: the chosen size fits the
    // available area and one pixel more does not.
    EXPECT_TRUE(fitsIn(referenceBounds(document, result.pixelSize), result.available));
    EXPECT_FALSE(fitsIn(referenceBounds(document, result.pixelSize + 1), result.available));
    EXPECT_EQ(document.fontSize, 68);  // the document keeps its own size
    QString error;
    EXPECT_FALSE(Assets::render(document, error).isNull());
}

TEST(AssetRender, TextThatFitsAtItsOwnSizeIsNotShrunk)
{
    // Text that already fits the template box keeps the document's own size of 68.
    EXPECT_EQ(plan(limitedOffer()).pixelSize, 68);
}

// One refused document: a name, an edit applied to a default document, and the message that uiText
// must turn into the expected error.
struct Failure {
    const char* name;
    std::function<void(Assets::Document&)> edit;
    const char* message;
};

class AssetRenderFailures : public testing::TestWithParam<Failure> {};

// The edited copy is kept to show that a refused render, including a failed shrink search, leaves
// the document's font size unchanged.
TEST_P(AssetRenderFailures, RefuseWithTheirMessage)
{
    Assets::Document document;
    GetParam().edit(document);
    const Assets::Document before = document;
    EXPECT_EQ(failure(document), uiText(GetParam().message));
    // A failed shrink search must not write a smaller size back into the document.
    EXPECT_EQ(document.fontSize, before.fontSize);
}

// Each edit breaks one guard, and every case must fail with its own message rather than produce an
// image.
INSTANTIATE_TEST_SUITE_P(
    Guards, AssetRenderFailures,
    testing::Values(Failure{"TextLongerThan10000", [](Assets::Document& d) { d.text = QString(10001, 'x'); },
                            "文字不能超过 10000 个字符"},
                    Failure{"TextBoxOnAutomaticSize", [](Assets::Document& d) { d.textBox = QRect(0, 0, 100, 100); },
                            "模板文字区域无效"},
                    Failure{"TextBoxReachingPer1000",
                            [](Assets::Document& d) {
                                d.width = d.height = 500;
                                // The box starts at 1 and spans 1000 thousandths, so it reaches
                                // 1001, one past the card's edge.
                                d.textBox = QRect(1, 0, 1000, 10);
                            },
                            "模板文字区域无效"},
                    Failure{"TemplateTextThatDoesNotFitEvenAt8",
                            [](Assets::Document& d) {
                                d = limitedOffer();
                                // 400 copies of one character on a single line cannot fit the
                                // 790.4 x 217.6 area even at size 8.
                                d.text = QString(400, QChar(0x5b57));
                            },
                            "文字超出指定图片尺寸，请换行、减小字号或增大尺寸"},
                    Failure{"FontSize8InATooSmallBoxIsNotSearched",
                            [](Assets::Document& d) {
                                d = limitedOffer();
                                // At size 8 there is no smaller size left to try, so a box this
                                // small fails at once.
                                d.fontSize = 8;
                                d.textBox = QRect(0, 0, 10, 10);
                            },
                            "文字超出指定图片尺寸，请换行、减小字号或增大尺寸"},
                    Failure{"FixedSizeWithoutTextBoxNeverShrinks",
                            [](Assets::Document& d) {
                                // Without a text box, a fixed-size card never shrinks its text, so
                                // this line at 64 overflows 200 pixels.
                                d.width = 200;
                                d.height = 200;
                                d.text = "A rather long line of text";
                            },
                            "文字超出指定图片尺寸，请换行、减小字号或增大尺寸"},
                    Failure{"EmptyTextOnAFixedSizeSmallerThanThePadding",
                            [](Assets::Document& d) {
                                d.text.clear();
                                // A width of 40 is less than the 48 that two paddings of 24 take.
                                d.width = 40;
                                d.height = 100;
                            },
                            "文字超出指定图片尺寸，请换行、减小字号或增大尺寸"},
                    Failure{"AutomaticTextWiderThan4096",
                            [](Assets::Document& d) {
                                // Forty characters at 512 pixels come to far more than 4096 wide.
                                d.fontSize = 512;
                                d.text = QString(40, QChar(0x5b57));
                            },
                            "素材不能超过 4096 × 4096 像素，请减小字号、内容或尺寸"},
                    Failure{"AutomaticPictureWiderThan4096LessPadding",
                            [](Assets::Document& d) { d.sourceImage = AssetTest::solidImage(4096 - 47, 10); },
                            "素材不能超过 4096 × 4096 像素，请减小字号、内容或尺寸"}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The limit is inclusive: 4048 + 48 = 4096 is accepted, while the 4049-wide picture above gives
// 4097 and is refused.
TEST(AssetRender, PictureExactlyFillingTheLargestCardIsAccepted)
{
    Assets::Document document;
    document.text.clear();
    document.sourceImage = AssetTest::solidImage(4096 - 48, 10);
    EXPECT_EQ(plan(document).size.width(), 4096);
}

struct Alignment {
    int alignment;
    bool compareRightEdges;
};

class AssetRenderAlignment : public testing::TestWithParam<Alignment> {};

// Lines of different widths that share their first and last letters, so that every
// line's ink starts (or ends) at the same place when the lines line up.
TEST_P(AssetRenderAlignment, LinesLineUpOnTheirSide)
{
    // The three lines have different widths, so only lines placed by alignment start or end at the
    // same x.
    Assets::Document document;
    document.text = "HxH\nHxxxxxxxxH\nHxxxxH";
    document.alignment = GetParam().alignment;
    document.strokeWidth = 0;
    const Assets::RenderPlan result = plan(document);
    QFont font(document.font);
    font.setPixelSize(64);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    // Line i occupies the band from i * step with the font's line height. Intersecting the plan's
    // text path with a very wide band keeps only that line's ink.
    const qreal step = metrics.height() + document.lineSpacing;
    QList<QRectF> lines;
    for (int i = 0; i < 3; ++i) {
        QPainterPath band;
        band.addRect(QRectF(-1000, i * step, 4000, metrics.height()));
        // The plan uses the default bold weight and size 64, the same font as the metrics built
        // just above.
        lines.append(result.text.intersected(band).boundingRect());
    }
    for (int i = 1; i < 3; ++i) {
        if (GetParam().compareRightEdges)
            EXPECT_NEAR(lines[i].right(), lines[0].right(), 0.01);
        else
            EXPECT_NEAR(lines[i].left(), lines[0].left(), 0.01);
    }
    // The middle line must be clearly wider than the last, or equal edges would prove nothing
    // about alignment.
    EXPECT_GT(lines[1].width(), lines[2].width() + 10);
}

INSTANTIATE_TEST_SUITE_P(Sides, AssetRenderAlignment, testing::Values(Alignment{1, false}, Alignment{2, true}),
                         [](const testing::TestParamInfo<Alignment>& info) {
                             // The alignment value is compared with Qt::AlignLeft to name the
                             // case.
                             return std::string(info.param.alignment == Qt::AlignLeft ? "Left" : "Right");
                         });

// A shadow offset of (4, 4) adds 4 to each dimension of the text bounds, as the reference's shadow
// union does.
TEST(AssetRender, ShadowOffsetGrowsAnAutomaticCardByTheOffset)
{
    Assets::Document plain;
    Assets::Document shadowed;
    shadowed.shadowX = 4;
    shadowed.shadowY = 4;
    const Assets::RenderPlan a = plan(plain);
    const Assets::RenderPlan b = plan(shadowed);
    EXPECT_NEAR(b.textBounds.width(), a.textBounds.width() + 4, tolerance);
    EXPECT_NEAR(b.textBounds.height(), a.textBounds.height() + 4, tolerance);
    // The card grows by 3 to 5 rather than exactly 4, because ceil rounding of the bounds can take
    // up or lose one pixel.
    EXPECT_LE(b.size.width() - a.size.width(), 5);
    EXPECT_GE(b.size.width() - a.size.width(), 3);
    // Text and shadow together fill the area inside the padding.
    const QRectF placed = b.textBounds.translated(b.textOffset);
    EXPECT_GE(placed.left(), 24 - tolerance);
    EXPECT_LE(placed.right(), b.size.width() - 24 + tolerance);
}

// Empty text with an opaque background and radius 0 must still give a card made only of the square
// board.
TEST(AssetRender, EmptyTextWithABoardPaintsOnlyTheBoard)
{
    Assets::Document document;
    document.text.clear();
    document.background = QColor(200, 0, 0);
    document.radius = 0;
    const Assets::RenderPlan result = plan(document);
    EXPECT_TRUE(result.text.isEmpty());
    // Empty text has empty bounds, so growing them by the outline adds nothing and only 2 * 24
    // padding remains.
    EXPECT_EQ(result.size, QSize(48, 48));  // padding only (the outline adds nothing to empty bounds)
    QString error;
    const QImage image = Assets::render(document, error);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(24, 24), qRgb(200, 0, 0));
}

}  // namespace
