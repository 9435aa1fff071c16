#include "canvas/canvas_preview.h"

#include "platform/tasks/ui_task.h"
#include "canvas/gpu_preview.h"
#include "canvas/item_lines.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/gpu/gpu_video_frame.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kSnapDistance = 6.0;  // widget pixels
// Behind a layer's label: the preview's own background, nearly opaque, against which
// both frame colours read at better than 4.5:1 over any picture.
const QColor kLabelPlate(0x1c, 0x1e, 0x20, 230);

QSize canvasOrDefault(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 ? size : QSize(1080, 1920);
}

QImage readFrameImage(const std::shared_ptr<GpuVideoFrame>& frame)
{
    QString ignored;
    return frame ? frame->readImage(ignored) : QImage();
}

bool realWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Per axis: the offset that brings the nearest edge within the snap distance onto its
// guide; ties keep the earlier guide and edge.
double snapOffset(const std::vector<double>& guides, const double edges[3])
{
    double best = kSnapDistance;
    for (double guide : guides)
        for (int e = 0; e < 3; ++e) {
            const double d = guide - edges[e];
            if (std::abs(d) < std::abs(best)) best = d;
        }
    return std::abs(best) < kSnapDistance ? best : 0.0;
}

// A layer's label broken into the lines of a frame of `room`, and the font they take.
struct LabelLines {
    QFont font;
    QStringList lines;
};

// The smallest type a label is drawn in, as it still reads on screen.
constexpr int kLegiblePixels = 9;

// Whether `lines` of `label` read as they stand: none of them a character alone (unless
// the label is one), so "Channel" never stands over a lone "2", and each word holding a
// Latin letter or a digit whole on one line; a run of Chinese may break.
bool readsWhole(const QString& label, const QStringList& lines)
{
    if (label.size() > 1 && std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.size() == 1; }))
        return false;
    static const QRegularExpression blanks(QStringLiteral("[ \n]+"));
    for (const QString& word : label.split(blanks, Qt::SkipEmptyParts)) {
        const bool latin = std::any_of(word.begin(), word.end(), [](QChar c) {
            return c.isDigit() || (c.isLetter() && c.script() == QChar::Script_Latin);
        });
        if (latin && std::none_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(word); }))
            return false;
    }
    return true;
}

// The first of `labels` (the longest first) that reads whole in the frame, in `font` or a
// smaller one down to the legible size, the largest that holds it. A frame that holds none
// of them keeps the font and the first label, whose lines the caller elides.
LabelLines labelLines(const QFont& font, const QStringList& labels, QSize room)
{
    const int size = QFontInfo(font).pixelSize();
    QFont smaller = font;
    for (const QString& label : labels)
        for (int pixels = size; pixels >= std::min(size, kLegiblePixels); --pixels) {
            smaller.setPixelSize(pixels);
            const QFontMetrics metrics(smaller);
            QStringList lines = itemLines(label, smaller, room.width());
            if (lines.size() * metrics.lineSpacing() > room.height()) continue;
            if (std::any_of(lines.begin(), lines.end(),
                            [&](const QString& l) { return metrics.horizontalAdvance(l) > room.width(); }))
                continue;
            if (readsWhole(label, lines)) return {smaller, std::move(lines)};
        }
    return {font, itemLines(labels.value(0), font, room.width())};
}

}  // namespace

CanvasPreview::CanvasPreview(QWidget* parent) : QWidget(parent), gpuPath(realWindows()), readBack(readFrameImage)
{
    draft.size = QSize(1080, 1920);
    setObjectName(QStringLiteral("canvasPreview"));
    UiLanguage::bind(this, "accessibleName", "画布画面");
    setMinimumSize(146, 126);
    // Every paint fills the whole widget first, so a new canvas frame (up to 60 a second)
    // repaints this widget only, not the panels behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    connect(UiLanguage::instance(), &UiLanguage::changed, this, qOverload<>(&QWidget::update));
}

CanvasPreview::~CanvasPreview() = default;

void CanvasPreview::setPresentation(bool gpu, ReadBack reader)
{
    gpuPath = gpu;
    readBack = reader ? std::move(reader) : ReadBack(readFrameImage);
}

QRectF CanvasPreview::pictureRect() const
{
    const QSizeF scaled = QSizeF(canvasOrDefault(draft.size)).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0, scaled.width(),
                  scaled.height());
}

QRectF CanvasPreview::layerRect(const CanvasLayer& layer, const QRectF& picture) const
{
    const int key = layer.key();
    QSize source = layer.asset ? layer.asset->image.size() : snapshot.sourceSizes.value(key);
    if (source.width() < 1 || source.height() < 1) source = QSize(1080, 1920);
    const int sourceRotation = snapshot.sourceRotations.value(key, 0);
    QSizeF box(layer.crop.width() * source.width(), layer.crop.height() * source.height());
    if ((sourceRotation + layer.rotation) % 180 != 0) box.transpose();
    QSizeF fitted = box.scaled(picture.size(), layer.fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    fitted *= layer.scale / 100.0;
    const QPointF centre(picture.left() + layer.x * picture.width() / 1000.0,
                         picture.top() + layer.y * picture.height() / 1000.0);
    return QRectF(centre.x() - fitted.width() / 2.0, centre.y() - fitted.height() / 2.0, fitted.width(),
                  fitted.height());
}

void CanvasPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#1c1e20"));
    const QRectF picture = pictureRect();
    painter.fillRect(picture, Qt::black);
    // While a newer frame is being read back, the last picture read stands in for it.
    const QImage& shown = snapshot.image.isNull() && readBackPending && frameMatches() ? readImage : snapshot.image;
    if (!shown.isNull() && shown.size() == draft.size) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(picture, shown);
    }
    paintOverlay(painter);
}

void CanvasPreview::paintOverlay(QPainter& painter) const
{
    if (!interactive) return;
    const QRectF picture = pictureRect();
    painter.save();
    painter.setClipRect(picture);
    // The plates of the labels drawn so far: frames overlap, and a label drawn over
    // another would leave neither readable.
    std::vector<QRect> plates;
    for (const CanvasLayer& layer : draft.layers) {
        if (!layer.visible || layer.opacity <= 0) continue;
        const int key = layer.key();
        const QSize source = snapshot.sourceSizes.value(key);
        const bool hasPicture = source.width() > 0 && source.height() > 0;
        const bool selected = key == selectedLayer;
        if (hasPicture && !selected) continue;
        // The frame follows the part of the layer that the picture shows, on whole pixels
        // inside it: a layer as large as the picture, or larger, keeps all four edges.
        const QRectF inside = layerRect(layer, picture).intersected(picture);
        if (inside.isEmpty()) continue;
        const int left = int(std::ceil(inside.left())), top = int(std::ceil(inside.top()));
        const int right = int(std::floor(inside.right())) - 1, bottom = int(std::floor(inside.bottom())) - 1;
        const QRect frame(left + 1, top + 1, std::max(0, right - left - 2), std::max(0, bottom - top - 2));
        QPen pen(QColor(selected ? "#60cdff" : "#a0a6ad"), 1.0, hasPicture ? Qt::SolidLine : Qt::DashLine,
                 Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
        if (hasPicture) continue;
        // The labels to try, the longest first: a channel waiting for video shows its
        // name with its number alone ("Channel 2") where the whole label does not read
        // whole, and its number alone where even that does not.
        QStringList labels;
        if (snapshot.clipErrors.contains(key)) {
            labels << snapshot.clipErrors.value(key);
        } else if (layer.type == CanvasLayerType::Video) {
            const QString number = QString::number(layer.channel + 1);
            labels << uiText("通道 %1 · 等待画面").arg(number) << uiText("通道 %1").arg(number) << number;
        } else {
            labels << canvasLayerName(layer);
        }
        // Painting clips the text to its rectangle, which would cut letters off at the
        // frame's sides: the label takes as many lines as the frame holds, broken between
        // its items and words, in a smaller font where that lets it read whole ("Wait-ing"
        // parted at an arbitrary letter, or "面" alone under "等待画", reads worse), but
        // never below a legible size. Where no label reads whole even so, the first
        // keeps the font, parts what it must, and only its last line that fits is elided.
        const QRect box = frame.adjusted(2, 0, -2, 0);
        // Named rather than bound: the lambdas below use the lines.
        auto labelled = labelLines(painter.font(), labels, box.size());
        QStringList& lines = labelled.lines;
        painter.save();
        painter.setFont(labelled.font);
        const QFontMetrics metrics = painter.fontMetrics();
        int fit = std::min(int(lines.size()), box.height() / metrics.lineSpacing());
        if (fit < lines.size() && fit > 0)
            lines[fit - 1] = metrics.elidedText(lines[fit - 1] + QChar(0x2026), Qt::ElideRight, box.width());
        // The label stands on a dark plate of its own: over the picture of another layer
        // (a red band, a white wall) the frame's colour alone may not read at all.
        const auto plateAt = [&](int top) {
            QRect plate;
            for (int i = 0; i < fit; ++i) {
                const int width = std::min(metrics.horizontalAdvance(lines[i]), box.width());
                plate |= QRect(box.left() + (box.width() - width) / 2, top + i * metrics.lineSpacing(), width,
                               metrics.lineSpacing());
            }
            return plate.isEmpty() ? plate : plate.adjusted(-2, -1, 2, 1);
        };
        const auto clear = [&](const QRect& plate) {
            return std::none_of(plates.begin(), plates.end(), [&](const QRect& p) { return p.intersects(plate); });
        };
        // Centred in its frame, or as near the centre as keeps it off the labels already
        // drawn; a label with no such place in its frame is left out, its frame still shown.
        const int centred = box.top() + (box.height() - fit * metrics.lineSpacing()) / 2;
        const int lowest = box.top() + box.height() - fit * metrics.lineSpacing();
        int first = centred;
        bool placed = clear(plateAt(centred));
        for (int step = 1; !placed && (centred - step >= box.top() || centred + step <= lowest); ++step)
            for (const int top : {centred - step, centred + step})
                if (!placed && top >= box.top() && top <= lowest && clear(plateAt(top))) {
                    first = top;
                    placed = true;
                }
        if (!placed) fit = 0;
        const QRect plate = fit > 0 ? plateAt(first) : QRect();
        if (!plate.isEmpty()) {
            plates.push_back(plate);
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(kLabelPlate);
            painter.setRenderHint(QPainter::Antialiasing);
            // It keeps clear of the frame's sides, as the lines do.
            const QRect inside(box.left() + 1, frame.top() + 1, box.width() - 2, frame.height() - 1);
            painter.drawRoundedRect(QRectF(plate & inside), 2, 2);
            painter.restore();
        }
        for (int i = 0, y = first; i < fit; ++i, y += metrics.lineSpacing())
            painter.drawText(QRect(box.left(), y, box.width(), metrics.lineSpacing()), Qt::AlignCenter, lines[i]);
        painter.restore();
    }
    if (draft.layers.empty()) {
        painter.setPen(QColor("#a0a6ad"));
        painter.drawText(picture.adjusted(5, 4, -5, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         uiText("添加图层开始编辑"));
    }
    painter.restore();
    painter.setPen(QPen(QColor("#393c40"), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(picture.adjusted(0.5, 0.5, -0.5, -0.5));
}

void CanvasPreview::resizeEvent(QResizeEvent*)
{
    if (gpuPreview) gpuPreview->setGeometry(0, 0, width(), height());
    if (snapshot.frame && !gpuFailedFlag)
        presentScene(true);
    else
        update();
}

void CanvasPreview::showScene(const CanvasLayout& layout, CanvasSnapshot next, int selected, bool interactiveFlag)
{
    const bool unchanged = layout == draft && next.sourceSizes == snapshot.sourceSizes &&
                           next.sourceRotations == snapshot.sourceRotations && next.clipErrors == snapshot.clipErrors &&
                           selected == selectedLayer && interactiveFlag == interactive;
    if (unchanged) {
        if (next.frame && next.frame == snapshot.frame) return;
        if (!next.frame && !snapshot.frame && next.image.cacheKey() == snapshot.image.cacheKey()) return;
    }
    if (!next.frame || !snapshot.frame || next.frame->device() != snapshot.frame->device()) gpuFailedFlag = false;
    draft = layout;
    snapshot = std::move(next);
    selectedLayer = selected;
    interactive = interactiveFlag;
    if (!interactive) draggedLayer = -1;
    presentScene(!unchanged);
}

bool CanvasPreview::frameMatches() const
{
    return snapshot.frame && snapshot.frame->width == draft.size.width() &&
           snapshot.frame->height == draft.size.height();
}

bool CanvasPreview::reuseReadBack()
{
    const std::shared_ptr<GpuVideoFrame> last = readFrame.lock();
    if (!last || last != snapshot.frame) return false;
    snapshot.image = readImage;
    return true;
}

void CanvasPreview::presentScene(bool changed)
{
    if (!frameMatches() || gpuFailedFlag || !gpuPath) {
        if (gpuPreview && !gpuPreview->isHidden()) {
            gpuPreview->hide();
            gpuPreview->setFrame(nullptr, FrameTiming{}, QImage());
        }
        overlayImage = QImage();
        // The read-back runs on the pool, never on the GUI thread: at 60 frames a second a
        // canvas picture read there takes a large share of that thread. Until it returns
        // the last picture read stays on screen.
        if (frameMatches() && snapshot.image.isNull() && !reuseReadBack() && !readBackPending) startReadBack();
        update();
        return;
    }

    if (!gpuPreview) {
        gpuPreview = new GpuPreview(this);
        gpuPreview->setObjectName(QStringLiteral("gpuCanvasPreview"));
        gpuPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
        gpuPreview->setGeometry(0, 0, width(), height());
        gpuPreview->onFailure = [this](const QString& error) { gpuFailed(error); };
    }
    const qreal ratio = devicePixelRatioF();
    const QSize deviceSize(std::max(1, int(std::lround(width() * ratio))),
                           std::max(1, int(std::lround(height() * ratio))));
    if (changed || overlayImage.size() != deviceSize) {
        overlayImage = QImage(deviceSize, QImage::Format_RGBA8888);
        overlayImage.setDevicePixelRatio(ratio);
        overlayImage.fill(Qt::transparent);
        QPainter painter(&overlayImage);
        paintOverlay(painter);
    }
    gpuPreview->setFrame(snapshot.frame, FrameTiming{}, overlayImage);
    if (gpuPreview->isHidden()) gpuPreview->show();
}

void CanvasPreview::gpuFailed(const QString& error)
{
    gpuFailedFlag = true;
    emit diagnostic(uiText("画布 GPU 预览失败 · %1").arg(error));
    presentScene(true);
}

void CanvasPreview::startReadBack()
{
    readBackPending = true;
    std::shared_ptr<GpuVideoFrame> frame = snapshot.frame;
    ReadBack reader = readBack;
    auto* watcher = runUiTask(
        this, [frame, reader]() { return reader(frame); },
        [this, frame](QImage image) {
            readBackPending = false;
            if (frame != snapshot.frame) {
                readFrame = frame;  // still the newest picture read, shown until the next one
                readImage = image;
                presentScene(false);
                return;
            }
            if (gpuPath && !gpuFailedFlag) return;
            readFrame = frame;
            readImage = image;
            snapshot.image = image;
            update();
        });
    watcher->setObjectName(QStringLiteral("canvasPreviewReadback"));
}

bool CanvasPreview::candidate(const CanvasLayer& layer) const
{
    return layer.visible && layer.opacity > 0 && !layer.locked;
}

const CanvasLayer* CanvasPreview::hitTest(const QPointF& position) const
{
    const QRectF picture = pictureRect();
    for (auto it = draft.layers.rbegin(); it != draft.layers.rend(); ++it)
        if (candidate(*it) && layerRect(*it, picture).contains(position)) return &*it;
    return nullptr;
}

void CanvasPreview::mousePressEvent(QMouseEvent* event)
{
    if (!interactive || event->button() != Qt::LeftButton) return;
    const QPointF position = event->position();
    if (!pictureRect().contains(position)) return;
    const CanvasLayer* hit = hitTest(position);
    if (!hit) return;
    draggedLayer = hit->key();
    grabOffset = position - layerRect(*hit, pictureRect()).center();
    setFocus(Qt::MouseFocusReason);
    emit editStarted();
    emit layerSelected(draggedLayer);
}

void CanvasPreview::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!interactive || event->button() != Qt::LeftButton) return;
    if (const CanvasLayer* hit = hitTest(event->position())) emit layerEditRequested(hit->key());
}

void CanvasPreview::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || draggedLayer < 0) return;
    draggedLayer = -1;
    emit editFinished();
}

void CanvasPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (draggedLayer < 0 || !(event->buttons() & Qt::LeftButton)) return;
    const QRectF picture = pictureRect();
    QPointF centre = event->position() - grabOffset;
    const auto dragged = std::find_if(draft.layers.begin(), draft.layers.end(),
                                      [this](const CanvasLayer& l) { return l.key() == draggedLayer; });
    if (!(event->modifiers() & Qt::ControlModifier) && dragged != draft.layers.end()) {
        const QSizeF s = layerRect(*dragged, picture).size();
        const double xs[3] = {centre.x() - s.width() / 2, centre.x(), centre.x() + s.width() / 2};
        const double ys[3] = {centre.y() - s.height() / 2, centre.y(), centre.y() + s.height() / 2};
        std::vector<double> gx = {picture.left(), picture.center().x(), picture.right()};
        std::vector<double> gy = {picture.top(), picture.center().y(), picture.bottom()};
        for (const CanvasLayer& other : draft.layers) {
            if (other.key() == draggedLayer || !other.visible || other.opacity <= 0) continue;
            const QRectF r = layerRect(other, picture);
            gx.insert(gx.end(), {r.left(), r.center().x(), r.right()});
            gy.insert(gy.end(), {r.top(), r.center().y(), r.bottom()});
        }
        centre += QPointF(snapOffset(gx, xs), snapOffset(gy, ys));
    }
    const int x = std::clamp(int(std::lround((centre.x() - picture.left()) * 1000.0 / picture.width())), 0, 1000);
    const int y = std::clamp(int(std::lround((centre.y() - picture.top()) * 1000.0 / picture.height())), 0, 1000);
    emit layerMoved(draggedLayer, QPoint(x, y));
}

void CanvasPreview::keyPressEvent(QKeyEvent* event)
{
    const auto selected = std::find_if(draft.layers.begin(), draft.layers.end(),
                                       [this](const CanvasLayer& l) { return l.key() == selectedLayer; });
    if (selected != draft.layers.end() && interactive && candidate(*selected)) {
        const int step = event->modifiers() & Qt::ShiftModifier ? 50 : 10;
        int x = selected->x, y = selected->y;
        bool arrow = true;
        switch (event->key()) {
            case Qt::Key_Left:
                x -= step;
                break;
            case Qt::Key_Right:
                x += step;
                break;
            case Qt::Key_Up:
                y -= step;
                break;
            case Qt::Key_Down:
                y += step;
                break;
            default:
                arrow = false;
        }
        if (arrow) {
            emit layerMoved(selectedLayer, QPoint(std::clamp(x, 0, 1000), std::clamp(y, 0, 1000)));
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void CanvasPreview::dragEnterEvent(QDragEnterEvent* event)
{
    if (interactive && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CanvasPreview::dropEvent(QDropEvent* event)
{
    if (!interactive) return;
    QList<QString> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    if (paths.isEmpty()) return;
    emit imagesDropped(paths);
    event->acceptProposedAction();
}

void CanvasPreview::showEvent(QShowEvent*)
{
    emit visibilityChanged(true);
}

void CanvasPreview::hideEvent(QHideEvent*)
{
    emit visibilityChanged(false);
}
