/*
 * Builds the monitor area: a wrapping header of view toggles, a layout menu and a focus toggle; a
 * splitter holding the source preview panel and the canvas draft panel with its editor toolbar;
 * and a footer with a hint and a reset button. View 0 shows both panels, view 1 only the source,
 * and view 2 only the canvas. Layout changes start a 500 ms single-shot timer, and saveLayout
 * writes the view, orientation and splitter state to AppSettings, including on destruction.
 * Setters the host calls block their widgets' signals, so only user actions come out as request
 * signals.
 */
#include "canvas/monitor_workspace.h"
#include "canvas/flow_layout.h"

#include "canvas/canvas_editor.h"
#include "canvas/canvas_preview.h"
#include "canvas/preview_widget.h"
#include "language/ui_language.h"
#include "platform/settings/app_settings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

// The title sits on top and the content takes all the stretch. Horizontally the info label's size
// is ignored, so a long caption never widens the panel.
QFrame* monitorPanel(const char* title, QWidget* content, QLabel* info)
{
    auto* frame = new QFrame;
    frame->setProperty("monitorPanel", true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = UiLanguage::bind(new QLabel(frame), "text", title);
    heading->setObjectName(QStringLiteral("monitorTitle"));
    layout->addWidget(heading, 0);
    layout->addWidget(content, 1);
    info->setObjectName(QStringLiteral("frameInfo"));
    info->setTextFormat(Qt::PlainText);
    info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(info, 0);
    frame->setMinimumSize(80, 50);
    return frame;
}

QToolButton* toolButton(const char* text, const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    UiLanguage::bind(button, "text", text);
    return button;
}

// Draws a tool button's icon in the button's text colour, again whenever the palette or
// the style changes: the platform's glyphs are dark and vanish on a dark theme.
class TextColouredIcon : public QObject {
public:
    // Parented to the button, so it is destroyed with it. The untinted icon is kept so that each
    // recolouring starts from the original.
    TextColouredIcon(QToolButton* button, QIcon icon) : QObject(button), button_(button), icon_(std::move(icon))
    {
        button->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == button_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const QColor colour = button_->palette().color(QPalette::ButtonText);
        // An unchanged colour keeps the current pixmap.
        if (colour == applied_) return;
        applied_ = colour;
        QPixmap pixmap = icon_.pixmap(button_->iconSize(), button_->devicePixelRatioF());
        {
            QPainter painter(&pixmap);
            // SourceIn keeps the icon's alpha and replaces its colour: transparent pixels stay
            // transparent, and glyph pixels take the text colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), colour);
        }
        button_->setIcon(QIcon(pixmap));
    }

    QToolButton* button_;
    QIcon icon_;
    QColor applied_;
};

}  // namespace

MonitorWorkspace::MonitorWorkspace(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("monitorWorkspace"));
    setMinimumSize(0, 0);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(8, 6, 8, 3);
    main->setSpacing(6);

    // Beside the input panel in a narrow window the view buttons go below the title.
    auto* header = new FlowLayout(nullptr, 3);
    auto* title = UiLanguage::bind(new QLabel(this), "text", "监看工作区");
    title->setObjectName(QStringLiteral("sectionTitle"));
    // FlowLayout gives the spare width of a row only to items that grow horizontally, so the title
    // takes it and the buttons keep their hints.
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->addWidget(title);
    auto* views = new QButtonGroup(this);
    views->setExclusive(true);
    const std::array<std::pair<const char*, const char*>, 3> viewTexts = {
        {{"双画面", "workspaceDualToggle"}, {"源画面", "workspaceSourceToggle"}, {"画布", "workspaceCanvasToggle"}}};
    for (int i = 0; i < 3; ++i) {
        viewButtons[i] = toolButton(viewTexts[i].first, viewTexts[i].second, this);
        UiLanguage::bind(viewButtons[i], "accessibleName", viewTexts[i].first);
        viewButtons[i]->setCheckable(true);
        // The button ids 0–2 are the view numbers setView takes.
        views->addButton(viewButtons[i], i);
        header->addWidget(viewButtons[i]);
    }
    auto* layoutButton = toolButton("布局", "workspaceLayout", this);
    UiLanguage::bind(layoutButton, "toolTip", "自定义监看布局");
    UiLanguage::bind(layoutButton, "accessibleName", "自定义监看布局");
    layoutButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    layoutButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layoutButton->setPopupMode(QToolButton::InstantPopup);
    header->addWidget(layoutButton);
    focusButton = toolButton("聚焦", "workspaceFocus", this);
    focusButton->setCheckable(true);
    new TextColouredIcon(focusButton, style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    focusButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    UiLanguage::bind(focusButton, "accessibleName", "聚焦监看 / F9");
    UiLanguage::bind(focusButton, "toolTip", "聚焦监看 / F9");
    // The checked state goes out as the requested focus.
    connect(focusButton, &QToolButton::toggled, this, &MonitorWorkspace::focusRequested);
    header->addWidget(focusButton);
    main->addLayout(header);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("workspaceColumns"));
    // Neither panel can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    main->addWidget(splitter, 1);

    sourcePreview = new PreviewWidget;
    sourcePreview->setObjectName(QStringLiteral("portraitSourcePreview"));
    sourcePreview->setMinimumSize(0, 0);
    UiLanguage::bind(sourcePreview, "accessibleName", "源画面大屏预览");
    sourcePreview->onFailure = [this](const QString& text) { emit sourcePreviewFailed(text); };
    sourcePreview->onDiagnostic = [this](const QString& text) { emit sourcePreviewDiagnostic(text); };
    sourceInfo = UiLanguage::bind(new QLabel, "text", "尚未接收画面");
    sourcePanel = monitorPanel("源画面", sourcePreview, sourceInfo);
    sourcePanel->setObjectName(QStringLiteral("sourceMonitorPanel"));
    splitter->addWidget(sourcePanel);

    canvas = new CanvasPreview;
    canvas->setObjectName(QStringLiteral("canvasDraftPreview"));
    canvas->setMinimumSize(0, 0);
    draftPanel = monitorPanel("编辑画布", canvas, UiLanguage::bind(new QLabel, "text", "拖动图层 · 方向键微调"));
    draftPanel->setObjectName(QStringLiteral("draftMonitorPanel"));
    splitter->addWidget(draftPanel);

    editor_ = new CanvasEditor(canvas, this);
    editor_->hide();
    // Inserted at index 1, between the title and the canvas. The editor itself stays hidden; only
    // its toolbar is shown.
    static_cast<QVBoxLayout*>(draftPanel->layout())->insertWidget(1, editor_->createDraftToolbar(draftPanel), 0);

    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Equal stretch makes a resize grow both panels alike; 430/570 sets the starting split.
    splitter->setSizes({430, 570});

    auto* footer = new QHBoxLayout;
    footer->setSpacing(4);
    auto* hint = UiLanguage::bind(new QLabel(this), "text", "预览尺寸不影响输出");
    hint->setObjectName(QStringLiteral("workspaceHint"));
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    footer->addWidget(hint, 1);
    auto* reset = toolButton("重置布局", "workspaceReset", this);
    connect(reset, &QToolButton::clicked, this, &MonitorWorkspace::resetRequested);
    footer->addWidget(reset);
    main->addLayout(footer);

    auto* menu = new QMenu(layoutButton);
    menu->setObjectName(QStringLiteral("workspaceLayoutMenu"));
    layoutButton->setMenu(menu);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(12, 10, 12, 10);
    auto* arrangement = new QComboBox(page);
    arrangement->setObjectName(QStringLiteral("workspaceArrangement"));
    // Index 0 is the horizontal arrangement and 1 the vertical, as the handler below reads it.
    UiLanguage::items(arrangement, {"左右并排", "上下排列"});
    form->addRow(UiLanguage::bind(new QLabel(page), "text", "监看排列"), arrangement);
    auto* share = new QSlider(Qt::Horizontal, page);
    share->setObjectName(QStringLiteral("workspaceSourceShare"));
    share->setRange(20, 80);
    // 43 matches the default split, 430 of 1000.
    share->setValue(43);
    UiLanguage::bind(share, "accessibleName", "源画面占比");
    form->addRow(UiLanguage::bind(new QLabel(page), "text", "源画面占比"), share);
    inputWidth = new QSpinBox(page);
    inputWidth->setObjectName(QStringLiteral("workspaceInputWidth"));
    inputWidth->setRange(168, 300);
    inputWidth->setSuffix(QStringLiteral(" px"));
    form->addRow(UiLanguage::bind(new QLabel(page), "text", "输入面板宽度"), inputWidth);
    inspectorWidth = new QSpinBox(page);
    inspectorWidth->setObjectName(QStringLiteral("workspaceInspectorWidth"));
    inspectorWidth->setRange(228, 360);
    inspectorWidth->setSuffix(QStringLiteral(" px"));
    form->addRow(UiLanguage::bind(new QLabel(page), "text", "属性面板宽度"), inspectorWidth);
    auto* restore = toolButton("恢复默认布局", "workspaceRestore", page);
    restore->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    form->addRow(restore);
    auto* pageAction = new QWidgetAction(menu);
    pageAction->setDefaultWidget(page);
    menu->addAction(pageAction);

    saveTimer.setSingleShot(true);
    saveTimer.setInterval(500);
    connect(&saveTimer, &QTimer::timeout, this, &MonitorWorkspace::saveLayout);

    connect(views, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) setView(id);
    });
    connect(splitter, &QSplitter::splitterMoved, this, [this, share] {
        const QList<int> sizes = splitter->sizes();
        const int a = sizes.value(0), b = sizes.value(1);
        // The share follows a drag only in the dual view. For example, 400 and 600 give 40, with
        // integer division truncating. The blocker keeps the slider from resizing the splitter
        // back.
        if (a + b != 0 && view_ == 0) {
            const QSignalBlocker block(share);
            share->setValue(a * 100 / (a + b));
        }
        // Each move restarts the timer, so a drag is saved once, 500 ms after it stops.
        saveTimer.start();
    });
    connect(arrangement, &QComboBox::currentIndexChanged, this, [this](int index) {
        splitter->setOrientation(index == 1 ? Qt::Vertical : Qt::Horizontal);
        // A change of orientation returns the split to the default proportions.
        splitter->setSizes({430, 570});
        saveTimer.start();
    });
    connect(share, &QSlider::valueChanged, this, [this](int value) {
        // Slider value 43 asks for {430, 570}; QSplitter shares the real space in those
        // proportions.
        splitter->setSizes({value * 10, 1000 - value * 10});
        saveTimer.start();
    });
    // A change in either box sends both widths.
    for (QSpinBox* box : {inputWidth, inspectorWidth})
        connect(box, &QSpinBox::valueChanged, this,
                [this] { emit panelWidthsRequested(inputWidth->value(), inspectorWidth->value()); });
    connect(restore, &QToolButton::clicked, this, [this, menu] {
        // The restore button lives inside this menu, so the menu closes before the layout is
        // reset.
        menu->hide();
        emit resetRequested();
    });

    AppSettings settings;
    // The arrangement is set before the split is restored, because its change handler resets the
    // sizes to the defaults.
    arrangement->setCurrentIndex(settings.value(QStringLiteral("ui/workspace/vertical"), false).toBool() ? 1 : 0);
    const QByteArray split = settings.value(QStringLiteral("ui/workspace/split")).toByteArray();
    if (!split.isEmpty()) splitter->restoreState(split);
    // A stored value out of range falls back into 0–2.
    setView(std::clamp(settings.value(QStringLiteral("ui/workspace/view"), 0).toInt(), 0, 2));

    editor_->setCanvasEnabled(true);
}

MonitorWorkspace::~MonitorWorkspace()
{
    // Writes out a change still waiting on the timer.
    saveLayout();
}

bool MonitorWorkspace::sourceVisible() const
{
    // A minimized window also counts as hidden, so showSource skips frames nobody can see.
    return sourcePanel->isVisible() && !(window()->windowState() & Qt::WindowMinimized);
}

void MonitorWorkspace::showSource(const VideoFrame& frame, const QString& caption)
{
    if (!sourceVisible()) return;
    sourcePreview->setFrame(frame);
    // The text and tooltip are set only when the caption changes, not on every frame.
    if (sourceInfo->text() != caption) {
        sourceInfo->setText(caption);
        sourceInfo->setToolTip(caption);
    }
}

void MonitorWorkspace::clearSource()
{
    VideoFrame empty;
    empty.layout.format = CameraFrameLayout::kFormatRgba;
    sourcePreview->setFrame(std::move(empty));
}

void MonitorWorkspace::setView(int view)
{
    view_ = std::clamp(view, 0, 2);
    {
        // A user's click arrives here through the group; a host's call must not come back.
        const QSignalBlocker block(viewButtons[size_t(view_)]->group());
        viewButtons[size_t(view_)]->setChecked(true);
    }
    sourcePanel->setVisible(view_ != 2);
    draftPanel->setVisible(view_ != 1);
    // The canvas-only view clears the hidden source preview; the other views ask the host for a
    // source frame.
    if (view_ == 2)
        clearSource();
    else
        emit sourceRequested();
    saveTimer.start();
}

void MonitorWorkspace::setFocused(bool focused)
{
    // Blocked so that the host's call does not come back as focusRequested.
    const QSignalBlocker block(focusButton);
    focusButton->setChecked(focused);
}

void MonitorWorkspace::setPanelWidths(int input, int inspector)
{
    const QSignalBlocker blockInput(inputWidth);
    const QSignalBlocker blockInspector(inspectorWidth);
    inputWidth->setValue(input);
    inspectorWidth->setValue(inspector);
}

void MonitorWorkspace::resetLayout()
{
    // If the index was already 0 no change signal fires, so the orientation and sizes are also set
    // directly below.
    if (auto* arrangement = findChild<QComboBox*>(QStringLiteral("workspaceArrangement")))
        arrangement->setCurrentIndex(0);
    splitter->setOrientation(Qt::Horizontal);
    splitter->setSizes({430, 570});
    // The slider's change handler sets the sizes again and starts a save, unless the value is
    // already 43.
    if (auto* share = findChild<QSlider*>(QStringLiteral("workspaceSourceShare"))) share->setValue(43);
    setView(0);
}

void MonitorWorkspace::saveLayout()
{
    // Stopped so that a pending timeout does not save the same state again.
    saveTimer.stop();
    AppSettings settings;
    settings.setValue(QStringLiteral("ui/workspace/view"), int(view_));
    settings.setValue(QStringLiteral("ui/workspace/vertical"), splitter->orientation() == Qt::Vertical);
    settings.setValue(QStringLiteral("ui/workspace/split"), splitter->saveState());
}

void MonitorWorkspace::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Once shown, the workspace asks the host for the current source frame.
    emit sourceRequested();
}

void MonitorWorkspace::hideEvent(QHideEvent* event)
{
    // The source preview is emptied before the workspace hides.
    clearSource();
    QFrame::hideEvent(event);
}
