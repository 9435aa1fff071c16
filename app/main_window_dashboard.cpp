// Everything below the menu bar: the panels, their responsive layout, focus mode and
// the saved panel widths.
#include "app/acceleration_panel.h"
#include "app/camera_usage_widget.h"
#include "app/hardware_status_bar.h"
#include "app/channel_delegate.h"
#include "app/channel_details_list.h"
#include "app/item_label.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/wrapping_combo_box.h"
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Below 1120 px of window width the inspector floats over the splitter instead of being its third
// pane. Below 760 px the input panel shows only when explicitly chosen, and sessionStatus hides.
// kHandle is the splitter handle width and is also subtracted in updateDashboardLayout's size
// arithmetic.
constexpr int kDockWidth = 1120;
constexpr int kNarrowWidth = 760;
constexpr int kHandle = 6;

// A missing key yields the fallback. A stored value that does not convert to an int becomes 0,
// which the clamp then raises to low. For example, "abc" with low 168 gives 168, and 500 with high
// 300 gives 300.
int readWidth(const AppSettings& settings, const char* key, int fallback, int low, int high)
{
    const QVariant value = settings.value(QString::fromLatin1(key), fallback);
    bool ok = false;
    const int number = value.toInt(&ok);
    return std::clamp(ok ? number : 0, low, high);
}

QLabel* fieldLabel(QWidget* parent, const char* text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    // Bound through UiLanguage so that the label's text follows later language changes.
    UiLanguage::bind(label, "text", text);
    return label;
}

void prepareCombo(QComboBox* box)
{
    box->setItemDelegate(new QStyledItemDelegate(box));
    // The Ignored horizontal policy lets the combo shrink to the inspector's width instead of
    // widening it to fit its longest item.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

}  // namespace

void MainWindow::buildDashboard()
{
    {
        AppSettings settings;
        // The clamp ranges match the minimum and maximum widths set on inputPanel and inspector
        // below, so a restored width is always one the panel can take.
        inputWidth = readWidth(settings, "ui/layout/inputWidth", 216, 168, 300);
        inspectorWidth = readWidth(settings, "ui/layout/inspectorWidth", 276, 228, 360);
        inputVisible = settings.value(QStringLiteral("ui/layout/inputVisible"), true).toBool();
        inspectorVisible = settings.value(QStringLiteral("ui/layout/inspectorVisible"), true).toBool();
    }
    // True only once an input visibility has been stored. It is kept as the toggle's "explicit"
    // property, which lets the input panel stay visible in narrow windows and decides whether
    // saveDashboardLayout writes inputVisible.
    const bool explicitInput = AppSettings().contains(QStringLiteral("ui/layout/inputVisible"));

    root = new QWidget(this);
    root->setObjectName(QStringLiteral("root"));
    setCentralWidget(root);
    // The filter is installed on the application, so eventFilter sees mouse presses on every
    // widget as well as the splitter's resize and move events.
    qApp->installEventFilter(this);
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(8, 4, 8, 0);
    rootLayout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    toggleInputPanel = new QToolButton(root);
    toggleInputPanel->setObjectName(QStringLiteral("toggleInputPanel"));
    UiLanguage::bind(toggleInputPanel, "text", "输入");
    UiLanguage::bind(toggleInputPanel, "toolTip", "显示 / 收起输入面板");
    toggleInputPanel->setCheckable(true);
    toggleInputPanel->setProperty("explicit", explicitInput);
    toggleInspector = new QToolButton(root);
    toggleInspector->setObjectName(QStringLiteral("toggleInspector"));
    UiLanguage::bind(toggleInspector, "text", "属性");
    UiLanguage::bind(toggleInspector, "toolTip", "显示 / 收起属性面板");
    toggleInspector->setCheckable(true);
    sessionStatus = new QLabel(root);
    sessionStatus->setObjectName(QStringLiteral("sessionStatus"));
    sessionStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    sessionStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(toggleInputPanel);
    top->addWidget(toggleInspector);
    top->addStretch();
    top->addWidget(sessionStatus, 1);
    rootLayout->addLayout(top);

    split = new QSplitter(Qt::Horizontal, root);
    split->setObjectName(QStringLiteral("dashboardSplit"));
    // Dragging a handle cannot collapse a panel to zero width. Panels are hidden only through the
    // visibility flags handled in updateDashboardLayout.
    split->setChildrenCollapsible(false);
    split->setHandleWidth(kHandle);
    rootLayout->addWidget(split, 1);

    inputPanel = new QFrame(split);
    inputPanel->setObjectName(QStringLiteral("inputPanel"));
    inputPanel->setMinimumWidth(168);
    inputPanel->setMaximumWidth(300);
    // The Ignored policies let the splitter sizes set by updateDashboardLayout decide the width,
    // within the 168–300 bounds.
    inputPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* inputLayout = new QVBoxLayout(inputPanel);
    inputLayout->setContentsMargins(8, 8, 8, 8);
    inputLayout->setSpacing(6);
    auto* sectionTitle = new QLabel(inputPanel);
    sectionTitle->setObjectName(QStringLiteral("sectionTitle"));
    UiLanguage::bind(sectionTitle, "text", "输入源");
    inputLayout->addWidget(sectionTitle);
    channelList = new QListWidget(inputPanel);
    channelList->setObjectName(QStringLiteral("channelList"));
    UiLanguage::bind(channelList, "accessibleName", "接收通道，方向键切换通道");
    channelList->setItemDelegate(new ChannelDelegate(channelList));
    channelList->setUniformItemSizes(true);
    channelList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    channelList->setMinimumSize(0, 0);
    channelList->setMouseTracking(true);
    inputLayout->addWidget(channelList, 1);
    pinLabel = new QLabel(inputPanel);
    pinLabel->setObjectName(QStringLiteral("pin"));
    pinLabel->setWordWrap(true);
    pinLabel->setAlignment(Qt::AlignCenter);
    pinLabel->hide();
    inputLayout->addWidget(pinLabel);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    auto* configure = new QToolButton(inputPanel);
    configure->setObjectName(QStringLiteral("configureInput"));
    UiLanguage::bind(configure, "toolTip", "配置输入");
    UiLanguage::bind(configure, "accessibleName", "配置输入");
    configure->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    primary = new QPushButton(inputPanel);
    primary->setObjectName(QStringLiteral("primary"));
    primary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    buttons->addWidget(configure);
    buttons->addWidget(primary, 1);
    inputLayout->addLayout(buttons);
    split->addWidget(inputPanel);

    // The workspace is created without a parent. Adding it to the splitter makes it the splitter's
    // child, and stretch factor 1 on index 1 gives it the space the side panels do not use.
    workspace = new MonitorWorkspace(nullptr);
    split->addWidget(workspace);
    split->setStretchFactor(1, 1);
    // The editor comes from the workspace and is later placed in the inspector as its first tab.
    editor = workspace->editor();

    inspector = new QFrame(split);
    inspector->setObjectName(QStringLiteral("inspectorPanel"));
    inspector->setMinimumWidth(228);
    inspector->setMaximumWidth(360);
    inspector->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* inspectorLayout = new QVBoxLayout(inspector);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    inspectorTabs = new QTabWidget(inspector);
    inspectorTabs->setObjectName(QStringLiteral("inspectorTabs"));
    inspectorLayout->addWidget(inspectorTabs);
    auto* closeButton = new QToolButton(inspectorTabs);
    closeButton->setObjectName(QStringLiteral("closeInspector"));
    closeButton->setText(QStringLiteral("×"));
    UiLanguage::bind(closeButton, "toolTip", "收起属性面板");
    UiLanguage::bind(closeButton, "accessibleName", "收起属性面板");
    inspectorTabs->setCornerWidget(closeButton, Qt::TopRightCorner);

    // Tab 1: the selected channel's input controls.
    auto* controlCard = new QFrame;
    controlCard->setObjectName(QStringLiteral("controlCard"));
    auto* cardLayout = new QVBoxLayout(controlCard);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(8);
    selectedCamera = new QLabel(controlCard);
    selectedCamera->setObjectName(QStringLiteral("selectedCamera"));
    selectedCamera->setWordWrap(true);
    cardLayout->addWidget(selectedCamera);
    auto* scroll = new QScrollArea(controlCard);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumSize(0, 0);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("fields"));
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 4, 0);
    fieldsLayout->setSpacing(8);
    fieldsLayout->addWidget(fieldLabel(fields, "连接方式"));
    connectionMode = new WrappingComboBox(fields);
    connectionMode->setObjectName(QStringLiteral("connectionMode"));
    // Only one connection mode is listed here, and its item data carries type "wireless".
    connectionMode->addItem(uiText("iPhone 无线投屏"),
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("wireless")}});
    prepareCombo(connectionMode);
    fieldsLayout->addWidget(connectionMode);
    localCameraProfileLabel = fieldLabel(fields, "采集规格");
    fieldsLayout->addWidget(localCameraProfileLabel);
    localCameraProfile = new WrappingComboBox(fields);
    localCameraProfile->setObjectName(QStringLiteral("localCameraProfile"));
    prepareCombo(localCameraProfile);
    fieldsLayout->addWidget(localCameraProfile);
    refreshCamerasButton = new QPushButton(fields);
    refreshCamerasButton->setObjectName(QStringLiteral("refreshLocalCameras"));
    refreshCamerasButton->setText(uiText("刷新摄像头"));
    fieldsLayout->addWidget(refreshCamerasButton);
    receiverNameLabel = fieldLabel(fields, "无线接收名称");
    fieldsLayout->addWidget(receiverNameLabel);
    receiverName = new QLineEdit(fields);
    receiverName->setObjectName(QStringLiteral("receiverName"));
    receiverName->setMaxLength(50);
    UiLanguage::bind(receiverName, "toolTip",
                     "iPhone 屏幕镜像或安卓客户端中的接收名称；安卓端点击名称即可连接，多台接收端请分别命名。"
                     "停止当前通道后修改，下次开始通道时生效。与伴侣摄像头名称分别设置。");
    fieldsLayout->addWidget(receiverName);
    fieldsLayout->addWidget(fieldLabel(fields, "视频处理引擎"));
    videoAcceleration = new WrappingComboBox(fields);
    videoAcceleration->setObjectName(QStringLiteral("videoAcceleration"));
    UiLanguage::items(videoAcceleration, {"自动选择 · GPU 优先", "CPU · 兼容模式"});
    prepareCombo(videoAcceleration);
    fieldsLayout->addWidget(videoAcceleration);
    // Stands in for the decode policy while a raw-video camera is chosen: nothing decodes.
    localCameraProcessing = new QLabel(fields);
    localCameraProcessing->setObjectName(QStringLiteral("localCameraProcessing"));
    UiLanguage::bind(localCameraProcessing, "text", "原始视频 · 无需解码\nGPU 图像处理");
    localCameraProcessing->setWordWrap(true);
    localCameraProcessing->hide();
    fieldsLayout->addWidget(localCameraProcessing);
    hint = new QLabel(fields);
    hint->setObjectName(QStringLiteral("muted"));
    hint->setWordWrap(true);
    fieldsLayout->addWidget(hint);
    statusLabel = new QLabel(fields);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setWordWrap(true);
    statusLabel->setTextFormat(Qt::PlainText);
    fieldsLayout->addWidget(statusLabel);
    fieldsLayout->addStretch();
    scroll->setWidget(fields);
    cardLayout->addWidget(scroll, 1);

    // Tab 2: hardware engine and channel details.
    auto* monitorScroll = new QScrollArea;
    monitorScroll->setObjectName(QStringLiteral("channelMonitorScroll"));
    monitorScroll->setMinimumSize(0, 0);
    monitorScroll->setWidgetResizable(true);
    monitorScroll->setFrameShape(QFrame::NoFrame);
    monitorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* monitorContent = new QWidget;
    monitorContent->setObjectName(QStringLiteral("channelMonitorContent"));
    auto* monitorLayout = new QVBoxLayout(monitorContent);
    monitorLayout->setContentsMargins(10, 10, 10, 10);
    monitorLayout->setSpacing(12);
    // A set accelerationPanelFactory replaces the default AccelerationPanel, and both get
    // monitorContent as parent.
    acceleration =
        accelerationPanelFactory ? accelerationPanelFactory(monitorContent) : new AccelerationPanel(monitorContent);
    monitorLayout->addWidget(acceleration);
    auto* details = new QWidget(monitorContent);
    details->setObjectName(QStringLiteral("channelDetails"));
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(8);
    auto* detailsTitle = new QLabel(details);
    detailsTitle->setObjectName(QStringLiteral("sectionTitle"));
    UiLanguage::bind(detailsTitle, "text", "各通道输入 / 输出");
    detailsLayout->addWidget(detailsTitle);
    // One cell per channel with its texts under one another, as tall as its rows.
    detailsList = new ChannelDetailsList(details);
    detailsList->setObjectName(QStringLiteral("channelDetailsList"));
    UiLanguage::bind(detailsList, "accessibleName", "各通道输入输出详情，选择一行切换通道");
    UiLanguage::headers(detailsList, {"通道 / 输入源", "输入规格 / 视频处理", "画布输出", "码率 / 流量"});
    detailsList->setAlternatingRowColors(true);
    detailsList->setSelectionMode(QAbstractItemView::SingleSelection);
    detailsList->setFrameShape(QFrame::NoFrame);
    detailsList->header()->setSectionsClickable(false);
    // Four empty rows are created up front. The currentItemChanged handler below uses a row's
    // index as the channelList row, so row order must follow channel order.
    for (int i = 0; i < 4; ++i) detailsList->addTopLevelItem(new QTreeWidgetItem);
    detailsLayout->addWidget(detailsList);
    const auto plainLabel = [details](const char* name) {
        auto* label = new ItemLabel(details);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    streamTrafficInfo = plainLabel("streamTrafficInfo");
    networkTrafficInfo = plainLabel("networkTrafficInfo");
    UiLanguage::bind(networkTrafficInfo, "text", "网卡流量：等待统计");
    canvasOutputInfo = plainLabel("canvasOutputInfo");
    for (QLabel* label : {streamTrafficInfo, networkTrafficInfo, canvasOutputInfo}) detailsLayout->addWidget(label);
    monitorLayout->addWidget(details);
    decodeStatusLabel = new ItemLabel(uiText("解码：尚未接收视频"), monitorContent);
    decodeStatusLabel->setObjectName(QStringLiteral("decodeStatus"));
    monitorLayout->addWidget(decodeStatusLabel);
    monitorLayout->addWidget(new CameraUsageWidget(logger, monitorContent));
    monitorLayout->addStretch();
    monitorScroll->setWidget(monitorContent);

    // Tabs are added as layers, input, system. The language handler renames them through
    // kLayersTab, kInputTab and kSystemTab, and showInspector selects by those constants, so they
    // must follow this order.
    inspectorTabs->addTab(editor, uiText("图层"));
    editor->show();
    inspectorTabs->addTab(controlCard, uiText("输入"));
    inspectorTabs->addTab(monitorScroll, uiText("系统"));
    split->addWidget(inspector);

    runtimeLogs = new QPlainTextEdit(root);
    runtimeLogs->setObjectName(QStringLiteral("runtimeLogs"));
    runtimeLogs->setReadOnly(true);
    // The log view keeps only its last 600 blocks and is at most 100 px tall, starting hidden.
    runtimeLogs->setMaximumBlockCount(600);
    runtimeLogs->setMaximumHeight(100);
    runtimeLogs->hide();
    rootLayout->addWidget(runtimeLogs);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(3);
    bottom->addWidget(editor->createOutputBar(root), 1);
    stopAllChannels = new QPushButton(root);
    stopAllChannels->setObjectName(QStringLiteral("stopAllChannels"));
    UiLanguage::bind(stopAllChannels, "text", "停止全部");
    UiLanguage::bind(stopAllChannels, "toolTip", "停止所有输入通道和画布输出");
    bottom->addWidget(stopAllChannels);
    rootLayout->addLayout(bottom);

    connect(acceleration, &AccelerationPanel::hardwareChecked, this, [this](const QString& text) {
        logger->writeLines(QStringLiteral("GPU"), uiText("硬件引擎检测完成\n") + text);
    });
    connect(detailsList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // A null current item, as when the selection is cleared, leaves the channel as it is.
        if (current) channelList->setCurrentRow(detailsList->indexOfTopLevelItem(current));
    });
    connect(workspace, &MonitorWorkspace::sourceRequested, this, [this] { refreshPreview(); });
    connect(workspace, &MonitorWorkspace::sourcePreviewFailed, this, [this](const QString& message) {
        logger->write(QStringLiteral("GPU"),
                      uiText("[通道 %1] GPU 预览失败：%2").arg(selectedChannel + 1).arg(message));
        // The GPU fallback is requested only when the selected channel has an engine. The failure
        // is logged either way.
        if (StreamEngine* engine = channels[size_t(selectedChannel)].engine.get()) engine->requestGpuFallback(message);
    });
    connect(workspace, &MonitorWorkspace::sourcePreviewDiagnostic, this, [this](const QString& message) {
        logger->write(QStringLiteral("诊断"), uiText("[通道 %1] ").arg(selectedChannel + 1) + message);
    });
    connect(editor, &CanvasEditor::outputChanged, this, [this] { refreshControls(); });
    // Also emitted on the composition thread; the window as context queues those.
    connect(editor, &CanvasEditor::diagnostic, this,
            [this](const QString& message) { logger->write(QStringLiteral("画布"), message); });
    connect(configure, &QToolButton::clicked, this, [this] { showInspector(kInputTab); });
    connect(channelList, &QListWidget::itemDoubleClicked, this, [this] { showInspector(kInputTab); });
    // Clicking the input toggle marks the choice as explicit, so the panel shows even below
    // kNarrowWidth and saveDashboardLayout stores inputVisible. It also leaves focus mode, and the
    // save is debounced through layoutSaveTimer.
    connect(toggleInputPanel, &QToolButton::clicked, this, [this](bool checked) {
        inputVisible = checked;
        toggleInputPanel->setProperty("explicit", true);
        focusMode = false;
        updateDashboardLayout();
        layoutSaveTimer.start();
    });
    connect(toggleInspector, &QToolButton::clicked, this, [this](bool checked) {
        focusMode = false;
        // While floating, the toggle drives only floatingInspectorOpen, which is never saved. The
        // docked inspectorVisible flag is left for when the window is wide again.
        if (inspectorFloating)
            floatingInspectorOpen = checked;
        else
            inspectorVisible = checked;
        updateDashboardLayout();
        layoutSaveTimer.start();
    });
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (inspectorFloating)
            floatingInspectorOpen = false;
        else
            inspectorVisible = false;
        updateDashboardLayout();
        layoutSaveTimer.start();
    });
    connect(workspace, &MonitorWorkspace::focusRequested, this, [this](bool on) {
        // Entering or leaving focus mode always closes a floating inspector, so it does not
        // reappear over the workspace afterwards.
        floatingInspectorOpen = false;
        focusMode = on;
        updateDashboardLayout();
    });
    auto* f9 = new QShortcut(QKeySequence(Qt::Key_F9), this);
    f9->setContext(Qt::WindowShortcut);
    connect(f9, &QShortcut::activated, this, [this] {
        focusMode = !focusMode;
        floatingInspectorOpen = false;
        updateDashboardLayout();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        floatingInspectorOpen = false;
        focusMode = false;
        updateDashboardLayout();
    });
    connect(workspace, &MonitorWorkspace::resetRequested, this, [this] { resetDashboardLayout(); });
    connect(workspace, &MonitorWorkspace::panelWidthsRequested, this, [this](int input, int inspectorPx) {
        inputWidth = input;
        inspectorWidth = inspectorPx;
        updateDashboardLayout();
        layoutSaveTimer.start();
    });
    // Single-shot at 500 ms, and each start() restarts it, so a run of drags or toggles writes
    // settings once, 500 ms after the last change.
    layoutSaveTimer.setSingleShot(true);
    layoutSaveTimer.setInterval(500);
    connect(&layoutSaveTimer, &QTimer::timeout, this, [this] { saveDashboardLayout(); });
    connect(split, &QSplitter::splitterMoved, this, [this] {
        // layoutUpdating skips moves that happen while updateDashboardLayout sets sizes, so only
        // user drags are recorded. Widths are taken only from visible panels, and the inspector's
        // only while it is docked in the splitter.
        if (layoutUpdating) return;
        if (inputPanel->isVisible()) inputWidth = inputPanel->width();
        if (!inspectorFloating && inspector->isVisible()) inspectorWidth = inspector->width();
        workspace->setPanelWidths(inputWidth, inspectorWidth);
        layoutSaveTimer.start();
    });
    connect(inspectorTabs, &QTabWidget::currentChanged, this, [this] {
        // Raising keeps a floating inspector above the workspace it overlaps after the tab change.
        if (inspector->isVisible()) inspector->raise();
    });
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] {
        inspectorTabs->setTabText(kLayersTab, uiText("图层"));
        inspectorTabs->setTabText(kInputTab, uiText("输入"));
        inspectorTabs->setTabText(kSystemTab, uiText("系统"));
        // The layout is recomputed after the texts change, since wider texts can change the sizes
        // the layout needs.
        updateDashboardLayout();
    });

    auto* hardware = new HardwareStatusBar(this);
    setStatusBar(hardware);
    connect(hardware, &HardwareStatusBar::gpuUsageChanged, acceleration, &AccelerationPanel::setGpuUsage);
    connect(hardware, &HardwareStatusBar::networkSummaryChanged, networkTrafficInfo, &QLabel::setText);

    {
        AppSettings settings;
        // The stored theme defaults to light. Any value other than "dark" gives the light theme.
        applyUiTheme(settings.value(QStringLiteral("ui/theme"), QStringLiteral("light")).toString() ==
                     QStringLiteral("dark"));
    }
    // 640 is only an initial value for the workspace. updateDashboardLayout right after computes
    // the real sizes from the splitter's width.
    split->setSizes({inputWidth, 640, inspectorWidth});
    updateDashboardLayout();
}

void MainWindow::updateDashboardLayout()
{
    // Before buildDashboard, split is null. layoutUpdating stops re-entry, since showing, moving
    // and resizing widgets here produce events that eventFilter would route back into this method.
    if (!split || layoutUpdating) return;
    layoutUpdating = true;
    const int w = width();
    const bool floating = w < kDockWidth;
    // Crossing kDockWidth moves the inspector. When floating, it becomes a child of root placed
    // over the splitter; when docked, it becomes the splitter's third widget again. It is hidden
    // during the move, and floatingInspectorOpen is reset so the overlay does not open by itself.
    if (floating != inspectorFloating) {
        inspectorFloating = floating;
        floatingInspectorOpen = false;
        inspector->hide();
        if (floating)
            inspector->setParent(root);
        else
            split->addWidget(inspector);
    }
    // For example, at w = 700 with inputVisible true, the panel stays hidden unless the "explicit"
    // property is set. Focus mode hides it regardless.
    const bool inputShown =
        inputVisible && !focusMode && (w >= kNarrowWidth || toggleInputPanel->property("explicit").toBool());
    const bool inspectorShown = !focusMode && (inspectorFloating ? floatingInspectorOpen : inspectorVisible);
    inputPanel->setVisible(inputShown);
    inspector->setVisible(inspectorShown);
    if (inspectorFloating && inspectorShown) {
        // The floating inspector sits flush with the splitter's right edge at full height. With
        // the splitter at (8, 40) in root, 1000 px wide and inspectorWidth 276, it goes to x =
        // 732, y = 40.
        const QPoint corner = split->mapTo(root, QPoint(0, 0));
        inspector->setGeometry(corner.x() + split->width() - inspectorWidth, corner.y(), inspectorWidth,
                               split->height());
        inspector->raise();
    }
    {
        // The toggles are blocked so that syncing their checked state emits no signals from them.
        const QSignalBlocker a(toggleInputPanel);
        const QSignalBlocker b(toggleInspector);
        toggleInputPanel->setChecked(inputShown);
        toggleInspector->setChecked(inspectorShown);
    }
    workspace->setFocused(focusMode);
    sessionStatus->setVisible(w >= kNarrowWidth);
    const int s = split->width();
    // For example, with s = 1100 and the input panel shown at 216, rest is 878. A docked, shown
    // inspector at 276 leaves 596 for the workspace. max(…, 1) keeps the workspace size positive
    // when the panels need more than the splitter has.
    const int rest = inputShown ? s - (inputWidth + kHandle) : s;
    if (inspectorFloating) {
        split->setSizes({inputWidth, std::max(rest, 1)});
    } else {
        const int rest2 = inspectorShown ? rest - (inspectorWidth + kHandle) : rest;
        split->setSizes({inputWidth, std::max(rest2, 1), inspectorWidth});
    }
    // The workspace gets the current widths after every layout pass.
    workspace->setPanelWidths(inputWidth, inspectorWidth);
    layoutUpdating = false;
}

void MainWindow::saveDashboardLayout()
{
    // Stopping the timer means a direct call is not followed by a second, debounced write of the
    // same values.
    layoutSaveTimer.stop();
    AppSettings settings;
    settings.setValue(QStringLiteral("ui/layout/inputWidth"), inputWidth);
    settings.setValue(QStringLiteral("ui/layout/inspectorWidth"), inspectorWidth);
    // inputVisible is stored only after an explicit choice, so the key's presence on the next
    // start is what restores the "explicit" property.
    if (toggleInputPanel->property("explicit").toBool())
        settings.setValue(QStringLiteral("ui/layout/inputVisible"), inputVisible);
    // Only the docked flag is saved. A floating inspector's open state never persists.
    settings.setValue(QStringLiteral("ui/layout/inspectorVisible"), inspectorVisible);
    settings.sync();
}

void MainWindow::resetDashboardLayout()
{
    // The defaults match readWidth's fallbacks. Removing the inputVisible key makes the next start
    // treat the input panel as not explicitly set.
    inputVisible = inspectorVisible = true;
    inputWidth = 216;
    inspectorWidth = 276;
    toggleInputPanel->setProperty("explicit", false);
    AppSettings().remove(QStringLiteral("ui/layout/inputVisible"));
    floatingInspectorOpen = focusMode = false;
    workspace->resetLayout();
    updateDashboardLayout();
    // The reset is saved at once, not through the debounce timer.
    saveDashboardLayout();
}

void MainWindow::showInspector(int tab)
{
    // The tab is selected before the layout pass. The inspector opens in whichever mode, floating
    // or docked, the current width gives.
    inspectorTabs->setCurrentIndex(tab);
    focusMode = false;
    if (inspectorFloating)
        floatingInspectorOpen = true;
    else
        inspectorVisible = true;
    updateDashboardLayout();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The floating inspector covers the right of the splitter's area, which also changes
    // while the window keeps its size: the log view opening under it, the status bar
    // taking a second line of readings.
    if (floatingInspectorOpen && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        watched == split) {
        // Only the splitter's geometry changes trigger this, and only while the overlay is open,
        // which keeps the floating inspector's placement in step.
        updateDashboardLayout();
    }
    if (floatingInspectorOpen && event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A press inside this window that lands outside the inspector closes the overlay.
        // toggleInspector is excluded so that its own click handler decides, instead of the press
        // closing the inspector and the click reopening it.
        if (widget && widget->window() == this && widget != toggleInspector && widget != inspector &&
            !inspector->isAncestorOf(widget)) {
            floatingInspectorOpen = false;
            updateDashboardLayout();
        }
    }
    // The event is never consumed here, so every widget still receives its own press, move and
    // resize events.
    return QMainWindow::eventFilter(watched, event);
}
