/*
 * Builds and runs the launcher's main window. The constructor lays out the menus and dashboard,
 * covers everything with a start-up overlay, and keeps the controls disabled until the
 * acceleration panel's hardware check reports ready. After that, a 250 ms timer refreshes the
 * channel list and polls the component installer, and language changes retranslate the texts
 * stored at run time. The menu actions lead to the log, the GPU diagnostics, the guide and the
 * about box. Closing waits until every channel has wound down and the installer has ended, and the
 * destructor stops outputs and shuts down the composer before the engines.
 */
#include "app/main_window.h"

#include "app/acceleration_panel.h"
#include "app/channel_settings.h"
#include "app/gpu_diagnostics_dialog.h"
#include "app/logger.h"
#include "app/startup_overlay.h"
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/media/video_device_watcher.h"
#include "platform/process/spawned_process.h"
#include "platform/settings/app_settings.h"
#include "video/transport/camera_channels.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>

MainWindow::MainWindow(Logger* logger, QWidget* parent, EngineFactory engines,
                       std::function<AccelerationPanel*(QWidget*)> accelerationPanel)
    : QMainWindow(parent),
      logger(logger),
      engineFactory(std::move(engines)),
      accelerationPanelFactory(std::move(accelerationPanel))
{
    for (Channel& channel : channels) {
        // Each of the four channels gets its idle prompt and decode text before any engine exists.
        channel.status = uiText("设置无线接收名称，点击开始通道。");
        channel.decodeStatus = uiText("解码：尚未接收视频");
    }
    selectedChannel = 0;
    // Kept as a QString because the usage guide fills it into its %1.
    cameraName = QStringView(CameraChannels::Name()).toString();

    UiLanguage::bind(this, "windowTitle", "Corvane · 多源视频输出");
    setMinimumSize(640, 400);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Fits the default 1280×780 inside the screen's free area with a margin: an available area
        // of 1366×728 gives 1280×680.
        resize(std::min(1280, available.width() - 24), std::min(780, available.height() - 48));
    } else {
        resize(1280, 780);
    }
    // The window's layout gets no size constraint, so it does not fix the window's size from its
    // contents.
    if (layout()) layout()->setSizeConstraint(QLayout::SetNoConstraint);

    buildMenus();
    buildDashboard();
    // After the dashboard, which puts up the status bar that carries the notice.
    initializeUpdates(menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu")));

    overlay = new StartupOverlay(this);
    // Centre, menus and status bar stay disabled, and the overlay holds focus, until
    // finishInitialization lifts them.
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    statusBar()->setEnabled(false);
    overlay->show();
    overlay->raise();
    overlay->setFocus();

    // The panel's hardware report is what ends start-up, through hardwareChecked.
    connect(acceleration, &AccelerationPanel::hardwareChecked, this, [this] { hardwareChecked(); });
    connect(acceleration, &AccelerationPanel::diagnosticsRequested, detectGpu, &QAction::trigger);

    // initializeLocalCameras connects refreshCamerasButton and the two combo boxes, so those
    // widgets must exist by now.
    initializeChannels();
    initializeLocalCameras();

    connect(channelList, &QListWidget::currentRowChanged, this, [this](int row) { selectChannel(row); });
    connect(receiverName, &QLineEdit::textChanged, this, [this] { saveSettings(); });
    connect(videoAcceleration, &QComboBox::currentIndexChanged, this, [this] { saveSettings(); });
    connect(primary, &QPushButton::clicked, this, [this] { primaryClicked(); });
    connect(stopAllChannels, &QPushButton::clicked, this, [this] { stopAllOutputs(); });
    connect(editor, &CanvasEditor::renameCameraRequested, this, [this] { renameOutputCamera(); });
    connect(testPattern, &QAction::triggered, this, [this] { startTestPattern(); });
    // Each line written to the logger appears in the log view at once, since lineAdded is emitted
    // synchronously.
    connect(logger, &Logger::lineAdded, runtimeLogs, &QPlainTextEdit::appendPlainText);

    refreshControls();
    saveSettings();

    tickTimer.setInterval(250);
    connect(&tickTimer, &QTimer::timeout, this, [this] { tick(); });
    tickTimer.start();

    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { languageChanged(); });
}

MainWindow::~MainWindow()
{
    // The filter goes first, so events raised while tearing down no longer reach this window's
    // eventFilter.
    qApp->removeEventFilter(this);
    saveDashboardLayout();
    cameraDebounce.stop();
    stopAllOutputs();
    // The composer reads the engines' frames: it goes (joining its thread) before them.
    editor->shutdown();
    // Each deletion joins the channel's worker thread.
    for (Channel& channel : channels) channel.engine.reset();
}

void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenuBar"));
    // Titles and texts are set only through UiLanguage::bind; languageChanged does not touch the
    // menus.
    const auto menu = [bar](const char* title) {
        QMenu* m = bar->addMenu(QString());
        UiLanguage::bind(m, "title", title);
        return m;
    };
    const auto action = [](QMenu* m, const char* text, const char* name) {
        QAction* a = m->addAction(QString());
        UiLanguage::bind(a, "text", text);
        // Object names let other code find actions and menus by name, as the constructor does for
        // helpMenu with findChild.
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    QMenu* components = menu("组件");
    installComponentsAction = action(components, "安装 / 修复组件", "installComponents");
    connect(installComponentsAction, &QAction::triggered, this, [this] { installComponents(); });
    QMenu* tools = menu("工具");
    detectGpu = action(tools, "检测 GPU", "detectGpu");
    connect(detectGpu, &QAction::triggered, this, [this] { openGpuDiagnostics(); });
    testPattern = action(tools, "测试画面 · 当前通道", "testPattern");
    tools->addSeparator();
    QAction* toggleLogs = action(tools, "显示运行日志", "toggleLogs");
    toggleLogs->setCheckable(true);
    toggleLogs->setChecked(false);
    QAction* openLogs = action(tools, "保存并打开日志目录", "openLogDirectory");
    connect(openLogs, &QAction::triggered, this, [this] { saveLog(); });
    QMenu* themes = tools->addMenu(QString());
    UiLanguage::bind(themes, "title", "界面主题");
    auto* themeGroup = new QActionGroup(themes);
    themeGroup->setExclusive(true);
    QAction* light = action(themes, "浅色", "themeLight");
    QAction* dark = action(themes, "深色", "themeDark");
    for (QAction* a : {light, dark}) {
        a->setCheckable(true);
        themeGroup->addAction(a);
    }
    {
        // Any stored value other than "dark", a missing one included, checks the light theme; the
        // scoped block drops the settings object right after.
        AppSettings settings;
        const bool savedDark =
            settings.value(QStringLiteral("ui/theme"), QStringLiteral("light")).toString() == QStringLiteral("dark");
        (savedDark ? dark : light)->setChecked(true);
    }
    connect(light, &QAction::triggered, this, [this] { applyUiTheme(false); });
    connect(dark, &QAction::triggered, this, [this] { applyUiTheme(true); });
    // The language menu goes onto the bar here, between Tools and Help.
    UiLanguage::instance()->addMenu(bar);
    QMenu* help = menu("帮助");
    help->setObjectName(QStringLiteral("helpMenu"));
    connect(action(help, "使用说明", "usageHelp"), &QAction::triggered, this, [this] { showGuide(); });
    connect(action(help, "关于软件", "aboutSoftware"), &QAction::triggered, this, [this] { showAbout(); });
    // The toggle drives the log view once the dashboard has made it.
    connect(toggleLogs, &QAction::toggled, this, [this](bool on) {
        if (runtimeLogs) runtimeLogs->setVisible(on);
    });
}

void MainWindow::hardwareChecked()
{
    if (!acceleration->forcedAdapter().isEmpty()) {
        // Shown as forced without touching the stored choice: the box is disabled
        // while forced, and the choice comes back once the adapter is released.
        const QSignalBlocker blocker(videoAcceleration);
        videoAcceleration->setItemText(0, uiText("NVIDIA · 强制硬解"));
        videoAcceleration->setCurrentIndex(0);
    } else {
        restoreDecodeChoice();
    }
    refreshControls();
    // Called after every hardware report; finishInitialization returns early until the panel's
    // hardwareReady property is true, and once the overlay is gone it does nothing, so initialized
    // is emitted once.
    finishInitialization();
}

void MainWindow::restoreDecodeChoice()
{
    // Signals are blocked so restoring the stored choice does not run saveSettings and write it
    // straight back.
    const QSignalBlocker blocker(videoAcceleration);
    videoAcceleration->setItemText(0, uiText("自动选择 · GPU 优先"));
    AppSettings settings;
    videoAcceleration->setCurrentIndex(decodePolicyIndex(settings.value(QStringLiteral("videoAcceleration"))));
}

void MainWindow::finishInitialization()
{
    if (!overlay) return;
    if (!acceleration->property("hardwareReady").toBool()) return;
    overlay->hide();
    // The overlay is deleted by the event loop; clearing the pointer makes startingUp() false and
    // turns later calls into no-ops.
    overlay->deleteLater();
    overlay = nullptr;
    centralWidget()->setEnabled(true);
    menuBar()->setEnabled(true);
    statusBar()->setEnabled(true);
    refreshControls();
    logger->write(QStringLiteral("应用"), uiText("启动初始化完成，界面已开放操作"));
    emit initialized();
}

void MainWindow::openGpuDiagnostics()
{
    // The panel's report is replaced only when the dialog returns one.
    if (const std::optional<GpuReport> report = showGpuDiagnostics(this, logger, acceleration->gpuProbe()))
        acceleration->setHardwareReport(*report);
}

void MainWindow::saveLog()
{
    // A failed flush keeps the queue, so a later save tries again; the folder is opened only on
    // success.
    if (logger->flush()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(logger->filePath()).absolutePath()));
        return;
    }
    QMessageBox::warning(this, uiText("保存运行日志"), uiText("日志保存失败，请检查目录权限和磁盘空间。"),
                         QMessageBox::Ok);
}

void MainWindow::showGuide()
{
    const char* guide =
        "输入：在左侧选择通道，点击配置，选择 iPhone / Android "
        "无线接入或本机摄像头，再开始通道。无线设备与电脑连接同一局域网；iPhone 从屏幕镜像选择接收名称，"
        "安卓客户端直接点击接收名称。每路接收一部设备，接收名称需分别设置。输入通道只接收视频，"
        "不单独输出虚拟摄像头。\n\n"
        "监看：中央提供双画面、源画面和画布三种视图。拖动分隔线，或在布局菜单调整左右 / 上下排列、"
        "源画面占比及面板宽度。F9 聚焦监看，Esc 返回；重置布局可恢复默认。收起面板或预览不会停止输入或输出，"
        "也不会改变输出尺寸。小窗口的属性面板按需展开。\n\n"
        "画布：右侧属性面板的图层页提供场景、图层和所选图层属性。添加通道、文字、素材库图片、本地图片或背景视频；"
        "拖动图层调整位置，方向键微调，Ctrl 临时关闭吸附。可调整缩放、旋转、透明度、显隐、锁定与排序；"
        "图片 / 文字支持复制和双击编辑，效果与设置提供色键、镜像、裁剪等选项。Ctrl+Z / Ctrl+Y 按场景撤销 / "
        "重做。\n\n"
        "输出：底部固定显示当前输出、草稿状态与输出操作。编辑和切换场景只修改草稿，"
        "点击开始画布输出或应用到输出后才更新摄像头画面；Ctrl+Alt+1～9 可直接切换输出场景。"
        "输出期间锁定摄像头尺寸。单路输入也需要加入画布后输出。\n\n"
        "在直播伴侣中统一添加「%1」，并选择 60 fps。摄像头名称可在底部改名；尺寸改变或版本升级后，"
        "在伴侣中移除并重新添加摄像头。麦克风由各伴侣独立选择。\n\n"
        "系统：属性面板的系统页显示硬件引擎、通道输入 / 输出、网络流量与摄像头使用情况。"
        "工具菜单可切换浅色 / 深色；语言菜单支持跟随系统、简体中文和英文。";
    // uiText translates before arg fills in the camera name, so a translation must keep the %1.
    QMessageBox::information(this, uiText("使用说明"), uiText(guide).arg(cameraName), QMessageBox::Ok);
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, uiText("关于 Corvane"),
                       uiText("<b>Corvane · 多源视频输出</b><br>版本 %1<br><br>将 iPhone、安卓摄像头与本机摄像头的"
                              "画面合成画布，统一供直播伴侣采集。")
                           .arg(QCoreApplication::applicationVersion()));
}

// Statuses and reasons were stored already translated, so each is mapped to the new language with
// retranslateMessage rather than rebuilt.
void MainWindow::languageChanged()
{
    UiLanguage* language = UiLanguage::instance();
    for (Channel& channel : channels) {
        channel.status = language->retranslateMessage(channel.status);
        channel.decodeStatus = language->retranslateMessage(channel.decodeStatus);
        channel.decodeState.reason = language->retranslateMessage(channel.decodeState.reason);
        channel.localCamera.profile.unsupportedReason =
            language->retranslateMessage(channel.localCamera.profile.unsupportedReason);
    }
    statusLabel->setText(language->retranslateMessage(statusLabel->text()));
    const Channel& selected = channels[size_t(selectedChannel)];
    // The decode label shows the state's description once a codec is known, and the stored status
    // text otherwise.
    decodeStatusLabel->setText(selected.decodeState.codec.isEmpty() ? selected.decodeStatus
                                                                    : selected.decodeState.description());
    pinLabel->setText(pinText());
    // Texts of the camera part composed at run time follow the language too.
    for (auto& [id, formats] : profileCache)
        for (LocalCameraProfile& format : formats)
            format.unsupportedReason = language->retranslateMessage(format.unsupportedReason);
    for (auto& [id, error] : profileErrors) error = language->retranslateMessage(error);
    rebuildConnectionModes();
    refreshLocalCameraProfiles();
    // A scan running at the time keeps its busy text, now in the new language.
    refreshCamerasButton->setText(cameraScan ? uiText("正在检测摄像头…") : uiText("刷新摄像头"));
    videoAcceleration->setItemText(
        0, acceleration->forcedAdapter().isEmpty() ? uiText("自动选择 · GPU 优先") : uiText("NVIDIA · 强制硬解"));
    refreshControls();
    refreshChannelList();
    refreshPreview();
}

void MainWindow::tick()
{
    // Driven by tickTimer every 250 ms, which is what follows the installer started by
    // runComponentSetup.
    refreshChannelList();
    pollComponentSetup();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Set first, so camera scans and profile queries that finish from now on return without
    // touching the widgets.
    closing = true;
    refreshUpdateActivity();
    // The close is ignored while any channel winds down or the installer runs; stopAllOutputs is
    // asked first, and the window closes now only if that ends everything at once.
    if (anyWindingDown() || setupProcess) {
        stopAllOutputs();
        // A channel's worker may already be idle while its end is still on its way to
        // this thread; the window closes from that end's handler, so that no channel
        // is left showing a run that has stopped.
        if (anyWindingDown() || setupProcess) {
            statusLabel->setText(uiText("正在结束所有输出，完成后退出…"));
            event->ignore();
            return;
        }
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only window-state changes matter, and only once the workspace exists and channel 0 has its
    // engine.
    if (event->type() != QEvent::WindowStateChange || !workspace || !channels[0].engine) return;
    const QWidget* draft = workspace->findChild<QWidget*>(QStringLiteral("canvasDraftPreview"));
    // The canvas preview is drawn only while the window is not minimized and the draft preview
    // widget is visible; minimizing also clears the source monitor.
    editor->setPreviewVisible(!isMinimized() && draft && draft->isVisible());
    if (isMinimized())
        workspace->clearSource();
    else
        refreshPreview();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    updateDashboardLayout();
    // Keeps the overlay covering the whole window while start-up lasts.
    if (overlay) overlay->setGeometry(rect());
}
