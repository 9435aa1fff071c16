#pragma once

#include "video/video_frame.h"

#include <QFrame>
#include <QString>
#include <QTimer>

#include <array>

class CanvasEditor;
class CanvasPreview;
class PreviewWidget;
class QLabel;
class QSpinBox;
class QSplitter;
class QToolButton;

// The centre of the dashboard: the source monitor and the draft canvas in a splitter,
// side by side or stacked, with a header and a footer. It makes the canvas preview and
// the one canvas editor (which the main window moves into its inspector) and keeps its
// own arrangement in the settings store. GUI thread only.
class MonitorWorkspace : public QFrame {
    Q_OBJECT

public:
    explicit MonitorWorkspace(QWidget* parent);
    ~MonitorWorkspace() override;

    CanvasEditor* editor() const { return editor_; }
    CanvasPreview* canvasPreview() const { return canvas; }

    bool sourceVisible() const;
    void showSource(const VideoFrame& frame, const QString& caption);
    void clearSource();
    void setView(int view);
    int view() const { return view_; }
    void setFocused(bool focused);
    void setPanelWidths(int input, int inspector);
    void resetLayout();
    void saveLayout();

signals:
    void sourceRequested();
    void sourcePreviewFailed(const QString& message);
    void sourcePreviewDiagnostic(const QString& message);
    void focusRequested(bool focused);
    void resetRequested();
    void panelWidthsRequested(int input, int inspector);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CanvasEditor* editor_ = nullptr;
    CanvasPreview* canvas = nullptr;
    PreviewWidget* sourcePreview = nullptr;
    QLabel* sourceInfo = nullptr;
    QFrame* sourcePanel = nullptr;
    QFrame* draftPanel = nullptr;
    QSplitter* splitter = nullptr;
    std::array<QToolButton*, 3> viewButtons{};
    QToolButton* focusButton = nullptr;
    QSpinBox* inputWidth = nullptr;
    QSpinBox* inspectorWidth = nullptr;
    QTimer saveTimer;
    int view_ = 0;
};
