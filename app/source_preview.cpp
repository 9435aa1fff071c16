/*
 * Shows the selected channel's latest frame, scaled to fit and centred on a dark field, above a
 * caption and a checkable focus button. The inner Picture widget holds the last image and paints a
 * placeholder text while none is held. showSource drops frames while the preview cannot be seen
 * and reads GPU frames back into a CPU image. Because of that, showEvent emits sourceRequested, so
 * the owner can send a current frame again. setFocused mirrors focus set elsewhere without echoing
 * focusRequested back.
 */
#include "app/source_preview.h"

#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/gpu/gpu_video_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

class SourcePreviewPanel::Picture : public QWidget {
public:
    explicit Picture(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sourcePreview"));
        setMinimumSize(146, 126);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(12, 21, 37));
        if (image.isNull()) {
            painter.setPen(QColor(150, 160, 180));
            painter.drawText(rect(), Qt::AlignCenter, uiText("尚未接收画面"));
            return;
        }
        // Worked example: a 1920x1080 image in a 300x200 widget scales to 300x168 and is drawn 16
        // pixels down, so the spare height splits evenly.
        QSize size = image.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
};

SourcePreviewPanel::SourcePreviewPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("monitorWorkspace"));
    setProperty("monitorPanel", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout;
    caption = new QLabel(this);
    caption->setObjectName(QStringLiteral("sourceCaption"));
    // An ignored horizontal policy lets a long caption be cut off instead of widening the panel.
    caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    focusButton = new QToolButton(this);
    focusButton->setObjectName(QStringLiteral("workspaceFocus"));
    focusButton->setCheckable(true);
    UiLanguage::bind(focusButton, "text", "聚焦");
    UiLanguage::bind(focusButton, "toolTip", "聚焦监看 / F9");
    header->addWidget(caption, 1);
    header->addWidget(focusButton);
    layout->addLayout(header);
    picture = new Picture(this);
    layout->addWidget(picture, 1);
    connect(focusButton, &QToolButton::toggled, this, &SourcePreviewPanel::focusRequested);
    clearSource();
}

bool SourcePreviewPanel::sourceVisible() const
{
    const QWidget* top = window();
    return picture->isVisible() && !(top && top->isMinimized());
}

void SourcePreviewPanel::showSource(const VideoFrame& frame, const QString& text)
{
    // Frames are skipped while the preview is hidden or the window is minimised, so nothing is
    // read back for a picture nobody sees.
    if (!sourceVisible()) return;
    QImage image = frame.image;
    if (image.isNull() && frame.gpuFrame) {
        QString error;
        // The error text is not used. If the read-back leaves the image null, the placeholder is
        // painted instead.
        image = frame.gpuFrame->readImage(error);
    }
    picture->image = image;
    caption->setText(text);
    picture->update();
}

void SourcePreviewPanel::clearSource()
{
    picture->image = QImage();
    caption->clear();
    picture->update();
}

void SourcePreviewPanel::setFocused(bool focused)
{
    // Blocking signals keeps the button from emitting focusRequested when the focus change came
    // from outside.
    const QSignalBlocker blocker(focusButton);
    focusButton->setChecked(focused);
}

void SourcePreviewPanel::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Frames dropped while hidden are asked for again as soon as the panel appears.
    emit sourceRequested();
}
