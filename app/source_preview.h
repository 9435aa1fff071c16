#pragma once

#include "video/video_frame.h"

#include <QFrame>
#include <QImage>
#include <QString>

class QLabel;
class QToolButton;

// The middle column of the dashboard until the monitor workspace joins: the selected
// channel's latest picture with its caption, and the focus button (F9). GUI thread.
class SourcePreviewPanel : public QFrame {
    Q_OBJECT
public:
    explicit SourcePreviewPanel(QWidget* parent);

    // True while the preview can be seen (visible, window not minimised).
    bool sourceVisible() const;
    // Shows a copy of the frame's CPU picture (GPU frames are read back).
    void showSource(const VideoFrame& frame, const QString& caption);
    void clearSource();
    void setFocused(bool focused);

signals:
    void focusRequested(bool focused);
    void sourceRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Picture;
    Picture* picture = nullptr;
    QLabel* caption = nullptr;
    QToolButton* focusButton = nullptr;
};
