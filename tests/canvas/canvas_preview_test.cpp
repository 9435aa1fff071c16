#include "canvas/canvas_preview.h"
#include "canvas/gpu_preview.h"

#include "language/ui_language.h"
#include "language/ui_text.h"
#include "tests/app/drawn_texts.h"
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/gpu_frame_fixture.h"

#include <QApplication>
#include <QFontInfo>
#include <QThread>
#include <QFutureWatcherBase>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

namespace {

CanvasLayer channelLayer(int channel, int x = 500, int y = 500, int scale = 100)
{
    CanvasLayer l;
    l.channel = channel;
    l.id = channel;
    l.x = x;
    l.y = y;
    l.scale = scale;
    return l;
}

CanvasLayout portrait(std::vector<CanvasLayer> layers)
{
    CanvasLayout layout;
    layout.size = QSize(1080, 1920);
    layout.layers = std::move(layers);
    return layout;
}

// A 540 × 480 preview showing a portrait canvas: the picture is 270 × 480 at (135, 0).
struct PreviewFixture : testing::Test {
    PreviewFixture()
    {
        preview.setPresentation(false);
        preview.resize(540, 480);
    }

    void show(const CanvasLayout& layout, CanvasSnapshot snapshot = {}, int selected = -1, bool interactive = true)
    {
        preview.showScene(layout, std::move(snapshot), selected, interactive);
    }

    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, position, preview.mapToGlobal(position), button, buttons, modifiers);
        QApplication::sendEvent(&preview, &event);
    }

    // The lines the preview draws, by baseline: the runs of text drawn at one baseline make
    // one line, which covers the boxes of them all.
    struct DrawnLine {
        QString text;
        QRectF box;
    };
    std::map<qreal, DrawnLine> drawnLines()
    {
        std::map<qreal, DrawnLine> lines;
        for (const DrawnText& text : drawWindow(&preview).texts) {
            DrawnLine& line = lines[text.baseline.y()];
            line.text += text.text;
            line.box |= text.box;
        }
        return lines;
    }

    bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(&preview, &event);
        return event.isAccepted();
    }

    CanvasPreview preview;
};

TEST_F(PreviewFixture, PictureRectangleKeepsTheCanvasAspectCentred)
{
    show(portrait({}));
    EXPECT_EQ(preview.pictureRect(), QRectF(135, 0, 270, 480));
    CanvasLayout none;
    none.size = QSize(0, 0);
    show(none);
    EXPECT_EQ(preview.pictureRect(), QRectF(135, 0, 270, 480)) << "a canvas without size counts as portrait";
}

struct RectCase {
    const char* name;
    QSize source;  // entered in the snapshot; invalid = none
    int sourceRotation;
    int rotation;
    bool fill;
    int x;
    int scale;
    QRectF expected;
};

class LayerRects : public PreviewFixture, public testing::WithParamInterface<RectCase> {};

TEST_P(LayerRects, FollowTheComposerPlacement)
{
    const RectCase& c = GetParam();
    CanvasLayer layer = channelLayer(1, c.x, 500, c.scale);
    layer.rotation = c.rotation;
    layer.fill = c.fill;
    CanvasSnapshot snapshot;
    if (c.source.isValid()) snapshot.sourceSizes.insert(1, c.source);
    if (c.sourceRotation) snapshot.sourceRotations.insert(1, c.sourceRotation);
    show(portrait({layer}), snapshot);
    const QRectF r = preview.layerRect(layer, preview.pictureRect());
    EXPECT_NEAR(r.x(), c.expected.x(), 0.01);
    EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
    EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
    EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Geometry, LayerRects,
                         testing::Values(RectCase{"NoSourceFillsThePicture", QSize(), 0, 0, false, 500, 100,
                                                  QRectF(135, 0, 270, 480)},
                                         RectCase{"LandscapeFitsWithBands", QSize(1920, 1080), 0, 0, false, 500, 100,
                                                  QRectF(135, 164.0625, 270, 151.875)},
                                         RectCase{"LandscapeCoversWithFill", QSize(1920, 1080), 0, 0, true, 500, 100,
                                                  QRectF(270 - 853.3333 / 2, 0, 853.3333, 480)},
                                         RectCase{"LayerQuarterTurnSwaps", QSize(1920, 1080), 0, 90, false, 500, 100,
                                                  QRectF(135, 0, 270, 480)},
                                         RectCase{"SourceAndLayerQuarterTurnsCancel", QSize(1920, 1080), 90, 90, false,
                                                  500, 100, QRectF(135, 164.0625, 270, 151.875)},
                                         RectCase{"ScaleAndPosition", QSize(), 0, 0, false, 750, 42,
                                                  QRectF(135 + 202.5 - 56.7, 240 - 100.8, 113.4, 201.6)}),
                         [](const testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST_F(PreviewFixture, PressHitsTheTopmostCandidateInsideThePicture)
{
    CanvasLayer bottom = channelLayer(0);
    CanvasLayer faded = channelLayer(1);
    faded.opacity = 0;
    CanvasLayer locked = channelLayer(2);
    locked.locked = true;
    show(portrait({bottom, faded, locked}));
    QSignalSpy started(&preview, &CanvasPreview::editStarted);
    QSignalSpy selected(&preview, &CanvasPreview::layerSelected);

    mouse(QEvent::MouseButtonPress, QPointF(270, 240), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 0) << "locked and transparent layers are passed through";
    EXPECT_EQ(started.count(), 1);
    mouse(QEvent::MouseButtonRelease, QPointF(270, 240), Qt::LeftButton, Qt::NoButton);

    // A layer sticking out of the picture is not hit outside it, by a press.
    show(portrait({channelLayer(3, 500, 500, 200)}));
    mouse(QEvent::MouseButtonPress, QPointF(100, 240), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(selected.count(), 1);
    QSignalSpy edit(&preview, &CanvasPreview::layerEditRequested);
    mouse(QEvent::MouseButtonDblClick, QPointF(100, 240), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(edit.count(), 1) << "a double-click has no picture test";
    EXPECT_EQ(edit.at(0).at(0).toInt(), 3);
}

// One small layer (27 × 27 on screen) dragged near the picture's vertical centre line.
struct SnapCase {
    const char* name;
    double offset;  // pixels right of the centre line
    Qt::KeyboardModifiers modifiers;
    int expectedX;
};

class Snapping : public PreviewFixture, public testing::WithParamInterface<SnapCase> {};

TEST_P(Snapping, OnlyStrictlyBelowSixPixels)
{
    const SnapCase& c = GetParam();
    CanvasLayer layer = channelLayer(0, 500, 500, 10);
    CanvasSnapshot snapshot;
    snapshot.sourceSizes.insert(0, QSize(100, 100));
    show(portrait({layer}), snapshot, 0);
    QSignalSpy moved(&preview, &CanvasPreview::layerMoved);
    mouse(QEvent::MouseButtonPress, QPointF(270, 240), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(270 + c.offset, 150), Qt::NoButton, Qt::LeftButton, c.modifiers);
    ASSERT_EQ(moved.count(), 1);
    const QPoint position = moved.at(0).at(1).toPoint();
    EXPECT_EQ(position.x(), c.expectedX);
    EXPECT_EQ(position.y(), 313) << "(150 - 0) * 1000 / 480, rounded";
}

INSTANTIATE_TEST_SUITE_P(Drag, Snapping,
                         testing::Values(SnapCase{"Within5_9", 5.9, Qt::NoModifier, 500},
                                         SnapCase{"At6_0", 6.0, Qt::NoModifier, 522},
                                         SnapCase{"LeftWithin5_9", -5.9, Qt::NoModifier, 500},
                                         SnapCase{"CtrlHeld", 5.9, Qt::ControlModifier, 522}),
                         [](const testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

TEST_F(PreviewFixture, SnapsToALockedNeighbourButNotAHiddenOne)
{
    // The neighbour's right edge lies at x 202.5; the dragged layer's left edge is
    // brought 4 px right of it.
    CanvasLayer neighbour = channelLayer(1, 250, 250, 10);
    neighbour.locked = true;
    CanvasLayer dragged = channelLayer(0, 500, 500, 10);
    CanvasSnapshot snapshot;
    snapshot.sourceSizes.insert(0, QSize(100, 100));
    snapshot.sourceSizes.insert(1, QSize(100, 100));
    for (bool hidden : {false, true}) {
        neighbour.visible = !hidden;
        show(portrait({neighbour, dragged}), snapshot, 0);
        QSignalSpy moved(&preview, &CanvasPreview::layerMoved);
        mouse(QEvent::MouseButtonPress, QPointF(270, 240), Qt::LeftButton, Qt::LeftButton);
        // Centre at 202.5 + 13.5 + 4 = 220, y far from every guide.
        mouse(QEvent::MouseMove, QPointF(220, 380), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(220, 380), Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(moved.count(), 1);
        const int snappedX = int(std::lround((216.0 - 135) * 1000 / 270));
        const int freeX = int(std::lround((220.0 - 135) * 1000 / 270));
        EXPECT_EQ(moved.at(0).at(1).toPoint().x(), hidden ? freeX : snappedX) << (hidden ? "hidden" : "locked");
    }
}

TEST_F(PreviewFixture, DragClampsAndOnlyTheLeftReleaseEndsIt)
{
    show(portrait({channelLayer(0)}), {}, 0);
    QSignalSpy moved(&preview, &CanvasPreview::layerMoved);
    QSignalSpy finished(&preview, &CanvasPreview::editFinished);
    mouse(QEvent::MouseButtonPress, QPointF(270, 240), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(270, 240), Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(finished.count(), 0);
    mouse(QEvent::MouseMove, QPointF(-5000, 9000), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(1).toPoint(), QPoint(0, 1000));
    mouse(QEvent::MouseButtonRelease, QPointF(0, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(finished.count(), 1);
    // Hiding ends a drag without editFinished.
    mouse(QEvent::MouseButtonPress, QPointF(270, 240), Qt::LeftButton, Qt::LeftButton);
    show(portrait({channelLayer(0)}), {}, -1, false);
    mouse(QEvent::MouseButtonRelease, QPointF(270, 240), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(PreviewFixture, ArrowKeysNudgeOnlyACandidateSelection)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QPoint expected;
    };
    const Case cases[] = {
        {Qt::Key_Right, Qt::ShiftModifier, QPoint(1000, 20)}, {Qt::Key_Right, Qt::NoModifier, QPoint(990, 20)},
        {Qt::Key_Up, Qt::NoModifier, QPoint(980, 10)},        {Qt::Key_Up, Qt::ShiftModifier, QPoint(980, 0)},
        {Qt::Key_Left, Qt::ShiftModifier, QPoint(930, 20)},   {Qt::Key_Down, Qt::NoModifier, QPoint(980, 30)}};
    CanvasLayer layer = channelLayer(2, 980, 20);
    show(portrait({layer}), {}, 2);
    for (const Case& c : cases) {
        QSignalSpy moved(&preview, &CanvasPreview::layerMoved);
        EXPECT_TRUE(key(c.key, c.modifiers));
        ASSERT_EQ(moved.count(), 1);
        EXPECT_EQ(moved.at(0).at(0).toInt(), 2);
        EXPECT_EQ(moved.at(0).at(1).toPoint(), c.expected);
    }
    for (auto change : {+[](CanvasLayer& l) { l.locked = true; }, +[](CanvasLayer& l) { l.visible = false; }}) {
        CanvasLayer other = layer;
        change(other);
        show(portrait({other}), {}, 2);
        QSignalSpy moved(&preview, &CanvasPreview::layerMoved);
        EXPECT_FALSE(key(Qt::Key_Right)) << "the key goes on to the parent";
        EXPECT_EQ(moved.count(), 0);
    }
}

TEST_F(PreviewFixture, DropsPassLocalFilesOnly)
{
    show(portrait({}));
    QSignalSpy dropped(&preview, &CanvasPreview::imagesDropped);
    struct Case {
        QList<QUrl> urls;
        QList<QString> expected;
    };
    const Case cases[] = {
        {{QUrl::fromLocalFile("/a/one.png"), QUrl("https://example.invalid/x.png"), QUrl::fromLocalFile("/b/two.mp4")},
         {"/a/one.png", "/b/two.mp4"}},
        {{QUrl("https://example.invalid/x.png")}, {}},
    };
    for (const Case& c : cases) {
        dropped.clear();
        QMimeData data;
        data.setUrls(c.urls);
        QDropEvent event(QPointF(270, 240), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        // Delivered straight to the widget: the application passes drops on only
        // while a drag of its own runs.
        static_cast<QObject&>(preview).event(&event);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(dropped.count(), 0);
            EXPECT_FALSE(event.isAccepted());
        } else {
            ASSERT_EQ(dropped.count(), 1);
            EXPECT_EQ(dropped.at(0).at(0).value<QList<QString>>(), c.expected);
        }
    }
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST_F(PreviewFixture, OverlayFramesMissingPicturesAndTheSelection)
{
    CanvasLayer shown = channelLayer(0, 250, 250, 20);
    CanvasLayer waiting = channelLayer(1, 750, 750, 20);
    CanvasSnapshot snapshot;
    snapshot.sourceSizes.insert(0, QSize(1080, 1920));
    show(portrait({shown, waiting}), snapshot, -1);
    const QRectF waitingFrame = preview.layerRect(waiting, preview.pictureRect()).adjusted(1, 1, -1, -1);
    const QRectF shownFrame = preview.layerRect(shown, preview.pictureRect()).adjusted(1, 1, -1, -1);
    QImage image = preview.grab().toImage();
    // The waiting layer has a grey (dashed) frame: somewhere along its top edge there is grey.
    bool grey = false;
    for (int x = int(waitingFrame.left()) + 1; x < int(waitingFrame.right()); ++x)
        grey |= pixel(image, x, int(std::lround(waitingFrame.top()))) == QColor("#a0a6ad");
    EXPECT_TRUE(grey);
    EXPECT_NE(pixel(image, int(shownFrame.center().x()), int(std::lround(shownFrame.top()))), QColor("#60cdff"));

    show(portrait({shown, waiting}), snapshot, 0);
    image = preview.grab().toImage();
    EXPECT_EQ(pixel(image, int(shownFrame.center().x()), int(std::lround(shownFrame.top()))), QColor("#60cdff"));

    shown.opacity = 0;
    show(portrait({shown, waiting}), snapshot, 0);
    image = preview.grab().toImage();
    EXPECT_NE(pixel(image, int(shownFrame.center().x()), int(std::lround(shownFrame.top()))), QColor("#60cdff"))
        << "a transparent layer gets no frame even when selected";

    show(portrait({shown, waiting}), snapshot, 0, false);
    image = preview.grab().toImage();
    EXPECT_EQ(pixel(image, 135, 0), QColor(Qt::black)) << "no border while not interactive";
    show(portrait({shown, waiting}), snapshot, 0, true);
    image = preview.grab().toImage();
    EXPECT_EQ(pixel(image, 135, 0), QColor("#393c40"));
}

// Pixels of the selection colour in the given rows or columns of the picture.
int selectionPixels(const QImage& image, QRect band)
{
    int found = 0;
    band &= image.rect();
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) found += image.pixelColor(x, y) == QColor("#60cdff");
    return found;
}

struct FullLayer {
    const char* name;
    QSize widget;
    QSize source;
    bool fill;
};

void PrintTo(const FullLayer& c, std::ostream* os)
{
    *os << c.name;
}

class FullLayerFrames : public PreviewFixture, public testing::WithParamInterface<FullLayer> {};

// A selected layer that covers the whole picture, exactly or beyond its sides, shows all
// four edges of its frame along the picture's edges, whatever the widget's size.
TEST_P(FullLayerFrames, ShowAllFourEdges)
{
    preview.resize(GetParam().widget);
    CanvasLayer layer = channelLayer(0);
    layer.fill = GetParam().fill;
    CanvasSnapshot snapshot;
    snapshot.sourceSizes.insert(0, GetParam().source);
    show(portrait({layer}), snapshot, 0);
    const QImage image = preview.grab().toImage();
    const QRectF picture = preview.pictureRect();
    const QRect inner(QPoint(int(std::ceil(picture.left())), int(std::ceil(picture.top()))),
                      QPoint(int(std::floor(picture.right())) - 1, int(std::floor(picture.bottom())) - 1));
    const int across = inner.width() / 2, down = inner.height() / 2;
    EXPECT_GT(selectionPixels(image, QRect(inner.left(), inner.top(), inner.width(), 3)), across) << "top";
    EXPECT_GT(selectionPixels(image, QRect(inner.left(), inner.bottom() - 2, inner.width(), 3)), across) << "bottom";
    EXPECT_GT(selectionPixels(image, QRect(inner.left(), inner.top(), 3, inner.height())), down) << "left";
    EXPECT_GT(selectionPixels(image, QRect(inner.right() - 2, inner.top(), 3, inner.height())), down) << "right";
}

INSTANTIATE_TEST_SUITE_P(Overlay, FullLayerFrames,
                         testing::Values(FullLayer{"ExactFit", {540, 480}, {1080, 1920}, false},
                                         FullLayer{"ExactFitOddWidget", {541, 479}, {1080, 1920}, false},
                                         FullLayer{"FilledWiderThanThePicture", {540, 480}, {1920, 1080}, true},
                                         FullLayer{"FilledWiderOddWidget", {377, 513}, {1920, 1080}, true}),
                         [](const testing::TestParamInfo<FullLayer>& info) { return std::string(info.param.name); });

// The label of a layer without a picture is never cut off at the frame's sides: a label
// too wide for a small frame is elided, so no glyph touches the two pixels inside either
// side of the frame.
TEST_F(PreviewFixture, ALabelIsElidedRatherThanCutAtTheSidesOfASmallFrame)
{
    UiLanguage::instance()->setChoice("en", false);  // words that break only at spaces
    const auto restore = qScopeGuard([] { UiLanguage::instance()->setChoice("zh_CN", false); });
    for (int scale : {12, 20, 40, 100}) {
        SCOPED_TRACE(scale);
        const CanvasLayer waiting = channelLayer(1, 500, 500, scale);
        show(portrait({waiting}), {}, -1);
        const QImage image = preview.grab().toImage();
        const QRectF shown = preview.layerRect(waiting, preview.pictureRect()).intersected(preview.pictureRect());
        const int left = int(std::ceil(shown.left())) + 1, right = int(std::floor(shown.right())) - 2;
        const int top = int(std::ceil(shown.top())) + 2, bottom = int(std::floor(shown.bottom())) - 3;
        int atSides = 0, text = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left + 1; x < right; ++x) {
                const bool lit = image.pixelColor(x, y) != QColor(Qt::black);
                text += lit;
                atSides += lit && (x <= left + 2 || x >= right - 2);
            }
        EXPECT_EQ(atSides, 0);
        EXPECT_GT(text, 0) << "some label is shown";
    }
}

// One layer of channel 2 waiting for video, in English or Chinese; its label's lines as
// painted and the room its frame leaves them.
class WaitingLabel : public PreviewFixture {
protected:
    ~WaitingLabel() override { UiLanguage::instance()->setChoice("zh_CN", false); }

    void paint(const CanvasLayer& layer, const char* language, QSize canvas = QSize(1080, 1920))
    {
        UiLanguage::instance()->setChoice(QString::fromLatin1(language), false);
        CanvasLayout layout = portrait({layer});
        layout.size = canvas;
        show(layout, {}, -1);
        lines.clear();
        widths.clear();
        heights.clear();
        for (const auto& [baseline, line] : drawnLines()) {
            lines << line.text;
            widths.push_back(line.box.width());
            heights.push_back(line.box.height());
        }
        // The frame on whole pixels inside the layer, and 2 px clear inside either side.
        const QRectF inside = preview.layerRect(layer, preview.pictureRect()).intersected(preview.pictureRect());
        const int left = int(std::ceil(inside.left())), top = int(std::ceil(inside.top()));
        const int right = int(std::floor(inside.right())) - 1, bottom = int(std::floor(inside.bottom())) - 1;
        room = QSize(right - left - 2 - 4, bottom - top - 2);
    }

    const QString label() const { return uiText("通道 %1 · 等待画面").arg(2); }
    const QFontMetrics metrics{preview.font()};
    // Every line is drawn whole inside the frame, in whatever font the label took.
    void expectLinesInside() const
    {
        for (size_t i = 0; i < widths.size(); ++i)
            EXPECT_LE(widths[i], room.width()) << lines[qsizetype(i)].toStdString();
    }

    QStringList lines;
    std::vector<qreal> widths;   // of each line's glyphs as drawn
    std::vector<qreal> heights;  // of each line's box, from its font's ascent to its descent
    QSize room;
};

struct NarrowFrame {
    const char* name;
    const char* language;
    int scale;  // of the layer, whose frame is then about 2.7 px wide per percent
};

void PrintTo(const NarrowFrame& c, std::ostream* os)
{
    *os << c.name;
}

class NarrowFrames : public WaitingLabel, public testing::WithParamInterface<NarrowFrame> {};

// A frame too narrow for the label on one line, but high enough for all of it, shows
// every letter of it on more lines, broken between its items and words, each line inside
// the frame.
TEST_P(NarrowFrames, ShowTheWholeLabelOnMoreLines)
{
    paint(channelLayer(1, 500, 500, GetParam().scale), GetParam().language);
    ASSERT_GT(metrics.horizontalAdvance(label()), room.width()) << "the frame is meant to be too narrow for one line";
    ASSERT_GE(room.height(), 5 * metrics.lineSpacing()) << "the frame is meant to hold five lines";
    EXPECT_GE(lines.size(), 2) << lines.join(" | ").toStdString();
    // What the lines add or drop: blanks and separators at breaks, hyphens inside words.
    const auto letters = [](QString text) {
        return text.remove(QLatin1Char(' ')).remove(QChar(0x00B7)).remove(QLatin1Char('-'));
    };
    EXPECT_EQ(letters(lines.join(QString())), letters(label())) << lines.join(" | ").toStdString();
    expectLinesInside();
}

INSTANTIATE_TEST_SUITE_P(Overlay, NarrowFrames,
                         testing::Values(NarrowFrame{"English", "en", 22}, NarrowFrame{"Chinese", "zh_CN", 22}),
                         [](const testing::TestParamInfo<NarrowFrame>& info) { return std::string(info.param.name); });

// What a waiting channel's frame shows: the whole label, the channel's name with its
// number alone, or its number alone, the first that reads whole.
enum class Shown { Label, Name, Number };

struct FrameSize {
    const char* name;
    const char* language;
    QSize preview;
    QSize canvas;
    int x, y, scale, rotation;  // of the layer
    Shown shown;
};

void PrintTo(const FrameSize& c, std::ostream* os)
{
    *os << c.name;
}

class FrameSizes : public WaitingLabel, public testing::WithParamInterface<FrameSize> {};

// In frames of every size, from the canvas of a wide window to that of the narrowest, a
// waiting channel's label reads whole: "Channel 2" stays on one line, no line is a single
// character alone ("面" under "等待画"), the type is never smaller than 9 px, and every line
// lies inside the frame; where the whole label does not read so, the channel's name with
// its number stands alone, and where even that does not, its number.
TEST_P(FrameSizes, ShowALabelThatReadsWhole)
{
    const FrameSize& c = GetParam();
    preview.resize(c.preview);
    CanvasLayer waiting = channelLayer(1, c.x, c.y, c.scale);
    waiting.rotation = c.rotation;
    paint(waiting, c.language, c.canvas);
    const std::string shown = lines.join(" | ").toStdString();
    SCOPED_TRACE(testing::Message() << "frame room " << room.width() << " × " << room.height() << ": " << shown);
    const QString name = uiText("通道 %1").arg(2);
    const auto letters = [](QString text) { return text.remove(QLatin1Char(' ')).remove(QChar(0x00B7)); };
    switch (c.shown) {
        case Shown::Label:
            EXPECT_EQ(letters(lines.join(QString())), letters(label()));
            break;
        case Shown::Name:
            EXPECT_EQ(lines, QStringList{name});
            break;
        case Shown::Number:
            EXPECT_EQ(lines, QStringList{QStringLiteral("2")});
            break;
    }
    for (const QString& line : lines) {
        if (c.shown != Shown::Number) {
            EXPECT_GT(line.trimmed().size(), 1) << "a character alone on a line";
            if (line.contains(QLatin1Char('2'))) {
                EXPECT_TRUE(line.contains(name)) << "the name parted from its number";
            }
        }
    }
    QFont legible = preview.font();
    legible.setPixelSize(9);
    const QFontMetricsF nine(legible);
    for (qreal height : heights) EXPECT_GE(height, nine.ascent() + nine.descent() - 0.5) << "type below 9 px";
    expectLinesInside();
}

// The launcher's canvas at 1280 px is about 700 × 460 and at 640 px 340 × 390; the layer
// of channel 2 stands small at the right of the picture as the editor adds it.
INSTANTIATE_TEST_SUITE_P(
    Overlay, FrameSizes,
    testing::Values(
        FrameSize{"EnglishLandscapeWide", "en", {700, 460}, {1920, 1080}, 750, 175, 42, 0, Shown::Label},
        FrameSize{"ChineseLandscapeWide", "zh_CN", {700, 460}, {1920, 1080}, 750, 175, 42, 0, Shown::Label},
        FrameSize{"EnglishLandscapeNarrowest", "en", {340, 390}, {1920, 1080}, 750, 175, 42, 0, Shown::Number},
        FrameSize{"ChineseLandscapeNarrowest", "zh_CN", {340, 390}, {1920, 1080}, 750, 175, 42, 0, Shown::Label},
        FrameSize{"EnglishPortraitNarrow", "en", {540, 480}, {1080, 1920}, 500, 500, 18, 0, Shown::Number},
        FrameSize{"ChinesePortraitNarrow", "zh_CN", {540, 480}, {1080, 1920}, 500, 500, 18, 0, Shown::Label},
        FrameSize{"EnglishLow", "en", {540, 480}, {1080, 1920}, 500, 500, 20, 90, Shown::Name},
        FrameSize{"ChineseLow", "zh_CN", {540, 480}, {1080, 1920}, 500, 500, 16, 90, Shown::Name},
        FrameSize{"EnglishTiny", "en", {540, 480}, {1080, 1920}, 500, 500, 10, 0, Shown::Number},
        FrameSize{"ChineseTiny", "zh_CN", {540, 480}, {1080, 1920}, 500, 500, 8, 0, Shown::Number}),
    [](const testing::TestParamInfo<FrameSize>& info) { return std::string(info.param.name); });

// Channel 1's layer fills the canvas and channel 2's stands inside it, both waiting for
// video: each label keeps off the other, moved within its frame or left out, and is never
// drawn over it, down to the smallest preview.
struct OverlappingCase {
    const char* name;
    const char* language;
    QSize preview;
    QSize canvas;
    int x, y, scale;  // of channel 2's layer
};

void PrintTo(const OverlappingCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlappingFrames : public PreviewFixture, public testing::WithParamInterface<OverlappingCase> {
protected:
    ~OverlappingFrames() override { UiLanguage::instance()->setChoice("zh_CN", false); }
};

TEST_P(OverlappingFrames, KeepTheirLabelsApart)
{
    const OverlappingCase& c = GetParam();
    UiLanguage::instance()->setChoice(QString::fromLatin1(c.language), false);
    preview.resize(c.preview);
    CanvasLayout layout = portrait({channelLayer(0), channelLayer(1, c.x, c.y, c.scale)});
    layout.size = c.canvas;
    show(layout, {}, -1);
    const std::map<qreal, DrawnLine> lines = drawnLines();
    ASSERT_FALSE(lines.empty()) << "no label is shown";
    // Lines of one label may touch where a glyph reaches past its line; text drawn over
    // text covers more than that.
    for (auto a = lines.begin(); a != lines.end(); ++a)
        for (auto b = std::next(a); b != lines.end(); ++b) {
            const QRectF both = a->second.box & b->second.box;
            EXPECT_FALSE(both.width() >= 3 && both.height() >= 3)
                << "\"" << a->second.text.toStdString() << "\" is drawn over \"" << b->second.text.toStdString()
                << "\" by " << both.width() << " x " << both.height();
        }
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, OverlappingFrames,
    testing::Values(OverlappingCase{"ChineseSmallestPortrait", "zh_CN", {146, 126}, {1080, 1920}, 500, 500, 60},
                    OverlappingCase{"EnglishSmallestPortrait", "en", {146, 126}, {1080, 1920}, 500, 500, 60},
                    OverlappingCase{"ChineseSmallestLandscape", "zh_CN", {146, 126}, {1920, 1080}, 750, 175, 42},
                    OverlappingCase{"EnglishSmallestLandscape", "en", {146, 126}, {1920, 1080}, 750, 175, 42},
                    OverlappingCase{"ChineseLandscapeNarrowest", "zh_CN", {340, 390}, {1920, 1080}, 500, 500, 50},
                    OverlappingCase{"EnglishLandscapeNarrowest", "en", {340, 390}, {1920, 1080}, 500, 500, 50}),
    [](const testing::TestParamInfo<OverlappingCase>& info) { return std::string(info.param.name); });

// A frame narrower than the label's widest word in the preview's font, but not by more
// than a quarter, shows the label in a smaller font with every word whole ("Waiting",
// not "Waiti-" over "ng"), still within the frame.
TEST_F(WaitingLabel, AWordSlightlyWiderThanTheFrameIsDrawnSmallerRatherThanParted)
{
    QFont smallest = preview.font();
    smallest.setPixelSize(QFontInfo(preview.font()).pixelSize() * 3 / 4 + 1);
    const auto widest = [](const QFontMetrics& in) {
        return std::max(in.horizontalAdvance(QStringLiteral("Channel")),
                        in.horizontalAdvance(QStringLiteral("Waiting")));
    };
    int scale = 30;
    for (; scale > 10; --scale) {
        paint(channelLayer(1, 500, 500, scale), "en");
        if (room.width() < widest(metrics) && room.width() >= widest(QFontMetrics(smallest)) + 2) break;
    }
    ASSERT_GT(scale, 10) << "no frame between the two widths";
    ASSERT_GE(room.height(), 6 * metrics.lineSpacing()) << "the frame is meant to hold every word on a line";
    EXPECT_EQ(lines.join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts),
              QString("Channel 2 Waiting for video").split(QLatin1Char(' ')))
        << lines.join(" | ").toStdString();
    expectLinesInside();
}

// Pictures that another layer may show behind a waiting layer's caption: plain red, white
// and black, and a busy one of every colour and brightness in squares of 6 px on screen.
QImage backdrop(const std::string& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    if (name == "Red") image.fill(Qt::red);
    if (name == "White") image.fill(Qt::white);
    if (name == "Black") image.fill(Qt::black);
    if (name == "Busy") {
        QRandomGenerator random(40);
        QPainter painter(&image);
        for (int y = 0; y < size.height(); y += 24)
            for (int x = 0; x < size.width(); x += 24)
                painter.fillRect(x, y, 24, 24, QColor::fromRgb(random.generate() | 0xff000000u));
    }
    return image;
}

class CaptionsOverPictures : public PreviewFixture, public testing::WithParamInterface<std::string> {
protected:
    ~CaptionsOverPictures() override { UiLanguage::instance()->setChoice("zh_CN", false); }
};

// The caption of a layer waiting for video reads over whatever picture lies behind it,
// in the grey of a layer and in the blue of the selected one, in both languages: every
// run of it stands out at 4.5:1 or better from what is right behind it.
TEST_P(CaptionsOverPictures, StandOutFromWhatLiesRightBehindThem)
{
    CanvasSnapshot snapshot;
    snapshot.image = backdrop(GetParam(), QSize(1080, 1920));
    snapshot.sourceSizes.insert(0, QSize(1080, 1920));
    for (const char* language : {"zh_CN", "en"})
        for (int selected : {-1, 1}) {
            SCOPED_TRACE(std::string(language) + (selected < 0 ? " grey" : " selected"));
            UiLanguage::instance()->setChoice(QString::fromLatin1(language), false);
            // Channel 1 fills the picture; channel 2 waits small above its right half.
            show(portrait({channelLayer(0), channelLayer(1, 750, 175, 42)}), snapshot, selected);
            const DrawnWindow drawn = drawWindow(&preview);
            QString caption;
            for (const DrawnText& text : drawn.texts) {
                caption += text.text;
                const TextContrast judged = textContrast(text.shown, text.colour, drawn.background);
                EXPECT_GE(judged.ratio, 4.5) << text.text.toStdString() << ": " << text.colour.name().toStdString()
                                             << " on " << judged.behind.name().toStdString();
            }
            EXPECT_TRUE(caption.contains(QLatin1Char('2'))) << "no caption drawn: \"" << caption.toStdString() << "\"";
        }
}

INSTANTIATE_TEST_SUITE_P(Overlay, CaptionsOverPictures, testing::Values("Red", "White", "Black", "Busy"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(PreviewFixture, CpuPictureIsDrawnOnlyAtTheCanvasSize)
{
    for (QSize size : {QSize(1080, 1920), QSize(1080, 1080)}) {
        CanvasSnapshot snapshot;
        snapshot.image = QImage(size, QImage::Format_RGBA8888);
        snapshot.image.fill(Qt::red);
        show(portrait({channelLayer(0)}), snapshot, -1, false);
        const QImage image = preview.grab().toImage();
        EXPECT_EQ(pixel(image, 270, 240), size == QSize(1080, 1920) ? QColor(Qt::red) : QColor(Qt::black));
        EXPECT_EQ(pixel(image, 20, 240), QColor("#1c1e20"));
    }
}

// Counts the paints of a widget, the preview's host or the preview itself.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

TEST(CanvasPreviewRepaint, ANewFrameRepaintsThePreviewButNotThePanelBehindIt)
{
    QWidget host;
    host.resize(700, 600);
    CanvasPreview* preview = new CanvasPreview(&host);
    preview->setPresentation(false);
    preview->setGeometry(80, 60, 540, 480);
    PaintCounter hostPaints, previewPaints;
    host.installEventFilter(&hostPaints);
    preview->installEventFilter(&previewPaints);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto serve = [&previewPaints](int paints) {
        for (int round = 0; round < 1000 && previewPaints.paints < paints; ++round)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    };
    preview->showScene(portrait({channelLayer(0)}), {}, -1, false);
    serve(1);
    hostPaints.paints = 0;
    previewPaints.paints = 0;
    for (const QColor& colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
        CanvasSnapshot snapshot;
        snapshot.image = QImage(QSize(1080, 1920), QImage::Format_RGBA8888);
        snapshot.image.fill(colour);
        preview->showScene(portrait({channelLayer(0)}), snapshot, -1, false);
        serve(previewPaints.paints + 1);
        EXPECT_EQ(preview->grab().toImage().pixelColor(270, 240), colour);
    }
    EXPECT_GE(previewPaints.paints, 3);
    EXPECT_EQ(hostPaints.paints, 0) << "a canvas frame repainted the panel behind the preview";
}

// Frames on the graphics layer, with a read-back that counts and names what it read.
struct PresentationFixture : PreviewFixture {
    PresentationFixture()
    {
        reader = [this](const std::shared_ptr<GpuVideoFrame>& frame) {
            std::lock_guard<std::mutex> lock(readsMutex);  // a pool thread reads
            reads.push_back(frame.get());
            readThreads.push_back(QThread::currentThread());
            QString error;
            return frame->readImage(error);
        };
    }

    std::shared_ptr<GpuVideoFrame> frame(GpuFrameFixture& gpu, QColor colour, QSize size = QSize(1080, 1920))
    {
        QImage image(size, QImage::Format_RGBA8888);
        image.fill(colour);
        return gpu.rgba(image);
    }

    CanvasSnapshot snapshotOf(std::shared_ptr<GpuVideoFrame> f)
    {
        CanvasSnapshot s;
        s.frame = std::move(f);
        return s;
    }

    GpuPreview* child() { return preview.findChild<GpuPreview*>("gpuCanvasPreview"); }

    // Waits for the read-back tasks, one after the other, and delivers their results.
    void drainReadBacks()
    {
        for (int round = 0; round < 10; ++round) {
            const auto watchers = preview.findChildren<QFutureWatcherBase*>("canvasPreviewReadback");
            if (watchers.isEmpty()) return;
            for (QFutureWatcherBase* watcher : watchers) watcher->waitForFinished();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        FAIL() << "read-backs keep starting";
    }

    GpuFrameFixture gpu;
    CanvasPreview::ReadBack reader;
    std::mutex readsMutex;
    std::vector<const GpuVideoFrame*> reads;
    std::vector<QThread*> readThreads;
};

// The colour a frame shows once the preview program has drawn it.
QColor shownColour(const std::shared_ptr<GpuVideoFrame>& frame)
{
    QString error;
    return frame->readImage(error).pixelColor(frame->width / 2, frame->height / 2);
}

TEST_F(PresentationFixture, WithoutGpuPathFramesAreReadOnThePoolOneAtATimeAndARepeatIsNotReadAgain)
{
    preview.setPresentation(false, reader);
    const auto readBacks = [this] { return preview.findChildren<QFutureWatcherBase*>("canvasPreviewReadback").size(); };
    const auto first = frame(gpu, Qt::blue);
    const CanvasLayout layout = portrait({channelLayer(0)});
    show(layout, snapshotOf(first), -1);
    EXPECT_EQ(readBacks(), 1);
    drainReadBacks();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(readThreads[0], QThread::currentThread()) << "the GUI thread never reads a frame back";
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), shownColour(first));
    // The same frame with a new selection: the overlay changes, the picture is not read again.
    show(layout, snapshotOf(first), 0);
    EXPECT_EQ(readBacks(), 0);
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), shownColour(first));
    show(layout, snapshotOf(first), 0);
    EXPECT_EQ(reads.size(), 1u) << "an unchanged call does nothing";

    // Newer frames while one is read: the last picture read stays on screen, one read runs at
    // a time, and the newest frame is read next while the ones between are skipped.
    const auto green = frame(gpu, Qt::green);
    show(layout, snapshotOf(green), 0);
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), shownColour(first));
    show(layout, snapshotOf(frame(gpu, Qt::yellow)), 0);
    const auto red = frame(gpu, Qt::red);
    show(layout, snapshotOf(red), 0);
    EXPECT_EQ(readBacks(), 1);
    drainReadBacks();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1], green.get());
    EXPECT_EQ(reads[2], red.get());
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), shownColour(red));
    EXPECT_EQ(child(), nullptr) << "no GPU child off the GPU path";

    show(layout, snapshotOf(frame(gpu, Qt::green, QSize(1920, 1080))), 0);
    EXPECT_EQ(readBacks(), 0) << "a frame of another size is not read";
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), QColor(Qt::black));
}

TEST_F(PresentationFixture, GpuPathRebuildsTheOverlayOnlyWhenMoreThanThePictureChanged)
{
    preview.setPresentation(true, reader);
    const CanvasLayout layout = portrait({channelLayer(0)});
    const auto blue = frame(gpu, Qt::blue);
    show(layout, snapshotOf(blue), -1);
    ASSERT_NE(child(), nullptr);
    EXPECT_TRUE(child()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(child()->isHidden());
    const QImage drawn = child()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(200, 100), shownColour(blue));
    EXPECT_EQ(child()->overlayUploads(), 1);

    const auto green = frame(gpu, Qt::green);
    show(layout, snapshotOf(green), -1);
    EXPECT_EQ(child()->grab().toImage().pixelColor(200, 100), shownColour(green));
    EXPECT_EQ(child()->overlayUploads(), 1) << "a new picture keeps the overlay";

    show(layout, snapshotOf(frame(gpu, Qt::green)), 0);
    child()->grab();
    EXPECT_EQ(child()->overlayUploads(), 2) << "a new selection rebuilds it";
    EXPECT_TRUE(reads.empty()) << "the GPU path never reads back";

    show(layout, snapshotOf(frame(gpu, Qt::green, QSize(1920, 1080))), 0);
    EXPECT_TRUE(child()->isHidden());
    EXPECT_TRUE(reads.empty());
}

TEST_F(PresentationFixture, GpuFailureFallsBackToOneReadBackAtATimeOnThePool)
{
    preview.setPresentation(true, reader);
    QSignalSpy diagnostics(&preview, &CanvasPreview::diagnostic);
    const CanvasLayout layout = portrait({channelLayer(0)});
    const auto first = frame(gpu, Qt::blue);
    show(layout, snapshotOf(first), -1);
    ASSERT_NE(child(), nullptr);
    child()->onFailure("swap chain lost");
    ASSERT_EQ(diagnostics.count(), 1);
    EXPECT_EQ(diagnostics.at(0).at(0).toString(), uiText("画布 GPU 预览失败 · %1").arg("swap chain lost"));
    EXPECT_TRUE(child()->isHidden());

    // A newer frame arrives while the first is read: no second task starts now.
    const auto second = frame(gpu, Qt::green);
    show(layout, snapshotOf(second), -1);
    EXPECT_EQ(preview.findChildren<QFutureWatcherBase*>("canvasPreviewReadback").size(), 1);
    // The first result is dropped and the newer frame is read next.
    drainReadBacks();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], first.get());
    EXPECT_EQ(reads[1], second.get());
    EXPECT_EQ(pixel(preview.grab().toImage(), 200, 100), shownColour(second));
    EXPECT_TRUE(child()->isHidden()) << "frames of the same device stay on read-back";

    // The same frame again with another selection is not read again.
    show(layout, snapshotOf(second), 0);
    EXPECT_EQ(preview.findChild<QFutureWatcherBase*>("canvasPreviewReadback"), nullptr);
    EXPECT_EQ(reads.size(), 2u);

    // A frame of another device clears the failure.
    GpuFrameFixture other;
    show(layout, snapshotOf(frame(other, Qt::red)), 0);
    EXPECT_FALSE(child()->isHidden());
    EXPECT_EQ(reads.size(), 2u);
}

}  // namespace
