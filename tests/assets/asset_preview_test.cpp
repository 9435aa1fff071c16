// The crop preview: where the picture lies, how widget positions map to picture
// pixels, what a drag emits, and what is painted over each background.
#include "assets/asset_preview.h"
#include "asset_test_support.h"

#include <QMouseEvent>
#include <QSignalSpy>

#include <optional>
#include "tests/support/case_name.h"

// Every test starts with a 532 x 332 widget in crop mode showing a 100 x 50 picture. Inside the
// 16-pixel margins the room is 500 x 300, and the scale is min(500/100, 300/50) = 5. The picture
// is therefore 500 x 250, centred at y = (332 - 250) / 2 = 41, and each picture pixel covers a 5 x
// 5 block of the widget.
class AssetPreviewTest : public testing::Test {
protected:
    AssetPreviewTest()
    {
        preview.resize(532, 332);
        preview.showImage(AssetTest::solidImage(100, 50), true, QRect());
    }

    // Delivers the event synchronously with sendEvent, so the preview's state can be read right
    // after each call without running an event loop.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, preview.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&preview, &event);
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, at, button, button);
    }
    // Moves report the left button as held, as during a real drag.
    void move(QPointF at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // A release reports no buttons held, because the released button is no longer down.
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    // These read the preview's drag flag and live crop directly, so the tests can see state that
    // has no signal.
    bool dragging() const { return preview.dragging; }
    QRect crop() const { return preview.crop; }
    // Renders the widget offscreen into an image of its own size, so painted pixels can be read
    // without showing a window.
    QImage painted()
    {
        QImage image(preview.size(), QImage::Format_ARGB32);
        preview.render(&image);
        return image;
    }

    Assets::Preview preview;
};

namespace {

struct Placement {
    QSize widget;
    QSize picture;
    QRectF expected;
};

class AssetPreviewPlacement : public AssetPreviewTest, public testing::WithParamInterface<Placement> {};

// A new size and picture are applied after the fixture's setup, and imageRect() must follow both.
TEST_P(AssetPreviewPlacement, PictureIsFittedWithASixteenPixelMarginAndCentred)
{
    preview.resize(GetParam().widget);
    preview.showImage(AssetTest::solidImage(GetParam().picture.width(), GetParam().picture.height()), false, QRect());
    EXPECT_EQ(preview.imageRect(), GetParam().expected);
}

// Worked case 3: the room is 368 x 268 and the scale is min(368/4000, 268/2000) = 0.092. That
// gives 368 x 184 at y = (300 - 184) / 2 = 58. Case 2 scales by 3 to 300 x 150 at y = 191. The 10
// x 10 picture is enlarged by 26.8, so small pictures grow to fill the room.
INSTANTIATE_TEST_SUITE_P(Sizes, AssetPreviewPlacement,
                         testing::Values(Placement{{532, 332}, {100, 50}, QRectF(16, 41, 500, 250)},
                                         Placement{{332, 532}, {100, 50}, QRectF(16, 191, 300, 150)},
                                         Placement{{400, 300}, {4000, 2000}, QRectF(16, 58, 368, 184)},
                                         Placement{{300, 300}, {10, 10}, QRectF(16, 16, 268, 268)}),
                         [](const testing::TestParamInfo<Placement>& info) {
                             const Placement& p = info.param;
                             return "widget_" + std::to_string(p.widget.width()) + "x" +
                                    std::to_string(p.widget.height()) + "_picture_" +
                                    std::to_string(p.picture.width()) + "x" + std::to_string(p.picture.height());
                         });

// With a null picture there is no rectangle to map into, so a press in the middle of the widget
// starts no drag and nothing is emitted.
TEST_F(AssetPreviewTest, NullPictureHasNoRectangle)
{
    preview.showImage(QImage(), true, QRect());
    EXPECT_EQ(preview.imageRect(), QRectF());
    QSignalSpy spy(&preview, &Assets::Preview::cropSelected);
    press({266, 166});
    release({266, 166});
    EXPECT_EQ(spy.count(), 0);
}

struct Mapping {
    QPointF widget;
    QPoint source;
};

class AssetPreviewMapping : public AssetPreviewTest, public testing::WithParamInterface<Mapping> {};

TEST_P(AssetPreviewMapping, WidgetPositionsMapToClampedPicturePixels)
{
    // Mapping traced: (20.9 - 16) / 5 = 0.98 floors to 0, while 21 gives exactly 1. (515.9 - 16) /
    // 5 = 99.98 floors to 99, and 516 gives 100, which is clamped to 99. The picture's far edge
    // therefore maps to the last pixel, and far-off or negative positions clamp to the nearest
    // edge, for example (10, 300) to (0, 49).
    EXPECT_EQ(preview.sourcePoint(GetParam().widget), GetParam().source);
}

// The 100 x 50 picture lies at (16, 41) with size 500 x 250: five widget pixels each.
INSTANTIATE_TEST_SUITE_P(Points, AssetPreviewMapping,
                         testing::Values(Mapping{{266, 166}, {50, 25}}, Mapping{{16, 41}, {0, 0}},
                                         Mapping{{20.9, 45.9}, {0, 0}}, Mapping{{21, 46}, {1, 1}},
                                         Mapping{{515.9, 290.9}, {99, 49}}, Mapping{{516, 291}, {99, 49}},
                                         Mapping{{-500, -500}, {0, 0}}, Mapping{{5000, 5000}, {99, 49}},
                                         Mapping{{10, 300}, {0, 49}}),
                         [](const testing::TestParamInfo<Mapping>& info) {
                             // The index is part of each name because several cases map to the
                             // same pixel, such as (0, 0) and (99, 49), which would otherwise give
                             // duplicate names.
                             return numberedCaseName(info.index, "to " + std::to_string(info.param.source.x()) + " " +
                                                                     std::to_string(info.param.source.y()));
                         });

// One gesture: a press point, the moves in between, the release point, and the crop that must be
// emitted, or nullopt when nothing may be emitted.
struct Drag {
    const char* name;
    QPointF from;
    std::vector<QPointF> through;
    QPointF to;
    std::optional<QRect> emitted;
};

class AssetPreviewDrag : public AssetPreviewTest, public testing::WithParamInterface<Drag> {};

// A crop that is emitted must be emitted exactly once, must fit inside the 100 x 50 picture, and
// must leave the preview no longer dragging.
TEST_P(AssetPreviewDrag, EmitsTheNormalisedCropOnceOnRelease)
{
    QSignalSpy spy(&preview, &Assets::Preview::cropSelected);
    press(GetParam().from);
    for (QPointF point : GetParam().through) move(point);
    release(GetParam().to);
    if (!GetParam().emitted) {
        EXPECT_EQ(spy.count(), 0);
        return;
    }
    ASSERT_EQ(spy.count(), 1);
    const QRect crop = spy.at(0).at(0).toRect();
    EXPECT_EQ(crop, *GetParam().emitted);
    EXPECT_TRUE(QRect(0, 0, 100, 50).contains(crop));
    EXPECT_FALSE(dragging());
}

// Traces at 5 pixels per picture pixel from (16, 41): (66, 91) maps to (10, 10) and (166, 141) to
// (30, 20), and both ends are included, giving 21 x 11 in any direction. (171, 146) maps to (31,
// 21), giving 2 x 2. Far points clamp to (99, 49) or (0, 0). A press at x 8 lies in the margin, so
// the later moves over the picture start nothing.
INSTANTIATE_TEST_SUITE_P(
    Gestures, AssetPreviewDrag,
    testing::Values(
        Drag{"ClickWithoutMovingIsOnePixel", {266, 166}, {}, {266, 166}, QRect(50, 25, 1, 1)},
        Drag{"TopLeftToBottomRight", {66, 91}, {{100, 100}}, {166, 141}, QRect(10, 10, 21, 11)},
        // Backwards covers the same pixels, both ends included.
        Drag{"BottomRightToTopLeftCoversTheSamePixels", {166, 141}, {{100, 100}}, {66, 91}, QRect(10, 10, 21, 11)},
        Drag{"OnePixelBackwardsIsTwoPixels", {171, 146}, {}, {166, 141}, QRect(30, 20, 2, 2)},
        Drag{"BottomLeftToTopRight", {66, 141}, {}, {166, 91}, QRect(10, 10, 21, 11)},
        Drag{"FarOutsideClampsToTheEdges", {266, 166}, {{-900, -900}}, {9000, 9000}, QRect(50, 25, 50, 25)},
        Drag{"ToTheTopLeftCornerOutside", {266, 166}, {}, {-40, -40}, QRect(0, 0, 51, 26)},
        Drag{"PressOnTheMarginStartsNothing", {8, 166}, {{266, 166}}, {300, 200}, std::nullopt}),
    [](const testing::TestParamInfo<Drag>& info) { return std::string(info.param.name); });

// A right-button press starts nothing. During a left drag, a right release neither ends it nor
// emits. The final left release at (276, 176) maps to (52, 27), so the crop runs from (50, 25) to
// (52, 27) and is 3 x 3.
TEST_F(AssetPreviewTest, OnlyTheLeftButtonStartsAndEndsADrag)
{
    QSignalSpy spy(&preview, &Assets::Preview::cropSelected);
    press({266, 166}, Qt::RightButton);
    EXPECT_FALSE(dragging());
    release({266, 166}, Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);

    // A left press starts the drag used by the checks below.
    press({266, 166});
    release({300, 200}, Qt::RightButton);  // another button does not end it
    EXPECT_TRUE(dragging());
    EXPECT_EQ(spy.count(), 0);
    release({276, 176});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toRect(), QRect(50, 25, 3, 3));
}

// Without crop mode, presses are ignored and the cursor is the arrow. Showing the same picture
// again with crop mode turns the cursor into the cross, so the cursor follows each showImage call.
TEST_F(AssetPreviewTest, WithoutCropModeNothingStarts)
{
    preview.showImage(AssetTest::solidImage(100, 50), false, QRect());
    QSignalSpy spy(&preview, &Assets::Preview::cropSelected);
    press({266, 166});
    release({300, 200});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(preview.cursor().shape(), Qt::ArrowCursor);
    preview.showImage(AssetTest::solidImage(100, 50), true, QRect());
    EXPECT_EQ(preview.cursor().shape(), Qt::CrossCursor);
}

// While dragging, crop holds the live rectangle. (300, 200) maps to (284/5, 159/5) = (56.8, 31.8),
// which floors to (56, 31). Showing a picture ends the drag without emitting and replaces the crop
// with the one passed in, so the later release has nothing to finish.
TEST_F(AssetPreviewTest, ShowingAPictureDuringADragEndsItSilently)
{
    QSignalSpy spy(&preview, &Assets::Preview::cropSelected);
    press({266, 166});
    move({300, 200});
    EXPECT_EQ(crop(), QRect(QPoint(50, 25), QPoint(56, 31)));
    preview.showImage(AssetTest::solidImage(100, 50), true, QRect(1, 2, 3, 4));
    EXPECT_FALSE(dragging());
    release({300, 200});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(crop(), QRect(1, 2, 3, 4));
}

// Painting: a transparent picture lets the preview background show.
class AssetPreviewPainting : public AssetPreviewTest {
protected:
    // The picture is fully transparent, so every pixel painted over it comes from the chosen
    // background.
    void showTransparent(int background, bool cropMode, QRect crop)
    {
        preview.setBackground(background);
        preview.showImage(AssetTest::solidImage(100, 50, Qt::transparent), cropMode, crop);
    }
};

// The checkerboard uses 12-pixel cells whose parity is taken from widget coordinates. At width 545
// the scale becomes 5.13 and the picture's top moves from 41 to 37.75. A pattern anchored to the
// picture's corner would therefore fail one of the two widths.
TEST_F(AssetPreviewPainting, CheckerboardCellsAreCountedFromTheWidgetCorner)
{
    showTransparent(0, false, QRect());
    for (int size : {532, 545}) {
        preview.resize(size, 332);
        const QImage image = painted();
        EXPECT_EQ(image.pixel(2, 2), qRgb(0x12, 0x20, 0x2e));  // outside the picture
        // Sample points sit 2 pixels inside the picture rectangle, away from its frame and any
        // fractional edge.
        const QRect r = preview.imageRect().toAlignedRect().adjusted(2, 2, -2, -2);
        for (const QPoint p : {r.topLeft(), r.center(), r.bottomRight(), QPoint(r.left() + 13, r.top() + 29)}) {
            const bool odd = (p.x() / 12 + p.y() / 12) % 2 == 1;
            EXPECT_EQ(image.pixel(p), odd ? qRgb(0xc9, 0xc9, 0xc9) : qRgb(0xee, 0xee, 0xee)) << p.x() << "," << p.y();
        }
    }
}

TEST_F(AssetPreviewPainting, DarkAndLightBackgroundsHaveNoCheckerboard)
{
    struct {
        int background;
        QRgb colour;
    } const cases[] = {{1, qRgb(0x20, 0x20, 0x20)}, {2, qRgb(0xee, 0xee, 0xee)}, {7, qRgb(0xee, 0xee, 0xee)}};
    // Background 1 and background 2 are plain fills. Value 7 is not a known background and paints
    // like 2. Row 100 lies inside the picture, so these pixels are the background seen through the
    // transparent picture.
    for (const auto& c : cases) {
        showTransparent(c.background, false, QRect());
        const QImage image = painted();
        for (int x = 30; x < 500; x += 7) EXPECT_EQ(image.pixel(x, 100), c.colour) << c.background << " at " << x;
    }
}

TEST_F(AssetPreviewPainting, CropModeShadesOutsideTheCropAndOutlinesIt)
{
    // A plain light background and an opaque white picture leave only the shade, the outline and
    // the frame differing from white inside the picture.
    preview.setBackground(2);
    preview.showImage(AssetTest::solidImage(100, 50, Qt::white), true, QRect(20, 10, 40, 20));
    const QImage image = painted();
    // Crop on screen: (116, 91) to (316, 191).
    EXPECT_EQ(image.pixel(200, 140), qRgb(255, 255, 255));    // inside: untouched
    EXPECT_EQ(image.pixel(50, 60), qRgb(135, 135, 135));      // above-left: shaded
    EXPECT_EQ(image.pixel(400, 140), qRgb(135, 135, 135));    // right band
    EXPECT_EQ(image.pixel(200, 250), qRgb(135, 135, 135));    // below
    EXPECT_EQ(image.pixel(200, 91), qRgb(0x30, 0xbd, 0xa3));  // outline
    EXPECT_EQ(image.pixel(16, 100), qRgb(0x64, 0x7b, 0x8a));  // frame of the picture

    // An invalid crop draws neither shade nor outline, even in crop mode.
    preview.showImage(AssetTest::solidImage(100, 50, Qt::white), true, QRect());
    // The crop is shaded and outlined only when crop mode is on and the crop is valid. Either one
    // alone leaves (50, 60) white.
    const QImage plain = painted();
    EXPECT_EQ(plain.pixel(50, 60), qRgb(255, 255, 255));
    // Nor does a valid crop without crop mode.
    preview.showImage(AssetTest::solidImage(100, 50, Qt::white), false, QRect(20, 10, 40, 20));
    EXPECT_EQ(painted().pixel(50, 60), qRgb(255, 255, 255));
}

// The object name is fixed, while the accessible name is read in the current language at each
// call. The minimum size is checked in the same test.
TEST_F(AssetPreviewTest, AccessibleNameFollowsTheLanguage)
{
    EXPECT_EQ(preview.objectName(), "assetPreview");
    EXPECT_EQ(preview.accessibleName(), QString::fromUtf8("PNG 透明预览，可拖选裁剪范围"));
    AssetTest::LanguageScope english("en");
    EXPECT_EQ(preview.accessibleName(), "Transparent PNG preview; drag to crop");
    EXPECT_EQ(preview.minimumSize(), QSize(280, 260));
}

}  // namespace
