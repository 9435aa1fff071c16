// The four input channels: their settings, starts and stops, the engines' signals,
// and the controls, preview and list derived from the channel records.
#include "app/acceleration_panel.h"
#include "app/channel_settings.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/camera_registration_check.h"
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"
#include "video/transport/camera_clock.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

namespace {

// Pads to at least two decimal digits, so 3 becomes "03" and 12 stays "12". A wider number is not
// cut: 123 stays "123".
QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// 1024-based: "1023 B", "1.5 KiB", up to TiB.
QString byteSize(double value)
{
    // The loop divides at most four times, so it stops at TiB. A larger value stays in TiB with a
    // number above 1024.
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Example: 1536 is divided once to give 1.5 with unit 1, printed as "1.5 KiB". 1023 never
    // enters the loop and stays in bytes.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Byte counts print with no decimals and every larger unit gets one decimal, so 1023 prints
    // "1023 B" rather than "1023.0 B".
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 1), QLatin1String(units[unit]));
}

// Returns a whole number when the denominator is 1, otherwise three decimals: 60/1 gives "60" and
// 60000/1001 gives "59.940". A zero denominator prints "0.000" instead of dividing by zero.
QString exactRate(int numerator, int denominator)
{
    if (denominator == 1) return QString::number(numerator);
    return QString::number(denominator == 0 ? 0.0 : double(numerator) / denominator, 'f', 3);
}

}  // namespace

// A channel counts as running only while its engine exists and reports not idle. The index is not
// range-checked, so callers pass 0 to 3.
bool MainWindow::running(int index) const
{
    const Channel& channel = channels[size_t(index)];
    return channel.engine && !channel.engine->isIdle();
}

// True while no setup process is alive and the window is not closing. Most controls use this as
// their enable gate.
bool MainWindow::componentsIdle() const
{
    return !setupProcess && !closing;
}

bool MainWindow::anyRunning() const
{
    // A live canvas output counts as activity, so this returns true even when all four channels
    // are idle.
    if (editor && editor->outputLive()) return true;
    for (int i = 0; i < 4; ++i) {
        if (running(i)) return true;
    }
    return false;
}

bool MainWindow::anyWindingDown() const
{
    // A channel whose stopping flag is set counts even if its engine already reports idle. The
    // flag is cleared only by the ended handler in connectEngine.
    for (const Channel& channel : channels) {
        if (channel.stopping) return true;
    }
    return anyRunning();
}

QString MainWindow::pinText() const
{
    // The channel number is shown one-based. The pin may be empty; callers hide the label in that
    // case.
    return uiText("通道 %1 配对码  %2").arg(selectedChannel + 1).arg(channels[size_t(selectedChannel)].pin);
}

void MainWindow::initializeChannels()
{
    AppSettings settings;
    // Migration runs before any per-channel read, so loadChannelSettings below sees the migrated
    // keys.
    migrateLegacyChannelSettings(settings);
    {
        // The blocker keeps restoring the stored policy from emitting the combo's change signal
        // before any channel or engine exists.
        const QSignalBlocker blocker(videoAcceleration);
        videoAcceleration->setCurrentIndex(decodePolicyIndex(settings.value(QStringLiteral("videoAcceleration"))));
    }
    for (int i = 0; i < 4; ++i) {
        Channel& channel = channels[size_t(i)];
        const StoredChannel stored = loadChannelSettings(settings, i);
        channel.receiverName = stored.receiverName;
        channel.identity = stored.identity;
        channel.sourceMode = stored.sourceMode;
        channel.localCamera = stored.localCamera;
        channel.localCameraName = stored.localCameraName;
        // Only a stored source mode of 3 gets a ready hint here; the other channels keep an empty
        // status until their engine reports.
        if (channel.sourceMode == 3) channel.status = uiText("选择本机摄像头及采集规格，点击开始。");
        // Any earlier engine is destroyed first. engineFactory, when set, replaces the default
        // StreamEngine, and each engine is built with this window and its channel index.
        channel.engine.reset();
        channel.engine = engineFactory ? engineFactory(this, i) : std::make_unique<StreamEngine>(this, i);
        // One blank row is added per channel, so row i stays matched to channel i.
        // refreshChannelList fills in the text later.
        channelList->addItem(QString());
        // Signals are connected as soon as each engine exists, so status changes from its start
        // onward reach the window.
        connectEngine(i);
    }
    // The editor gets raw pointers while the channel records keep ownership. Those pointers stay
    // valid only while the engines are not reset.
    std::array<StreamEngine*, 4> engines{};
    for (int i = 0; i < 4; ++i) engines[size_t(i)] = channels[size_t(i)].engine.get();
    editor->bindSources(engines);
    settings.sync();
    // Row 0 is made current and selectChannel(0) fills every control from channel 0's record.
    channelList->setCurrentRow(0);
    selectChannel(0);
}

void MainWindow::connectEngine(int i)
{
    StreamEngine* engine = channels[size_t(i)].engine.get();
    // The prefix is built on each call rather than once, so log lines follow whatever UI language
    // is current when they are written.
    const auto channelPrefix = [i] { return uiText("[通道 %1] ").arg(i + 1); };
    // Frames from unselected channels do not repaint the preview. Their state only shows through
    // the list refreshes.
    connect(engine, &StreamEngine::frameAvailable, this, [this, i] {
        if (i == selectedChannel) refreshPreview();
    });
    // The message is retranslated before it is stored, so both channel.status and the log use the
    // current language. The list is refreshed for every channel, not only the selected one.
    connect(engine, &StreamEngine::statusChanged, this, [this, i, channelPrefix](const QString& message) {
        Channel& channel = channels[size_t(i)];
        const QString text = UiLanguage::instance()->retranslateMessage(message);
        channel.status = text;
        if (i == selectedChannel) statusLabel->setText(text);
        logger->write(QStringLiteral("接收"), channelPrefix() + text);
        refreshChannelList();
    });
    // Diagnostics go only to the log and never change a label or the stored status.
    connect(engine, &StreamEngine::diagnostic, this, [this, channelPrefix](const QString& message) {
        logger->write(QStringLiteral("诊断"), channelPrefix() + message);
    });
    connect(engine, &StreamEngine::decodeStatusChanged, this, [this, i](const QString& text) {
        Channel& channel = channels[size_t(i)];
        channel.decodeStatus = UiLanguage::instance()->retranslateMessage(text);
        if (i == selectedChannel) decodeStatusLabel->setText(channel.decodeStatus);
    });
    // The state is cached in the record, so refreshAcceleration and the details list can read it
    // later for any channel.
    connect(engine, &StreamEngine::videoDecodeStateChanged, this, [this, i](const VideoDecodeState& state) {
        channels[size_t(i)].decodeState = state;
        if (i == selectedChannel) refreshAcceleration();
    });
    // The pin is stored even for unselected channels, because statusWord and the list show it for
    // every row.
    connect(engine, &StreamEngine::pinChanged, this, [this, i](const QString& pin) {
        channels[size_t(i)].pin = pin;
        if (i == selectedChannel) {
            pinLabel->setText(pinText());
            pinLabel->setVisible(!pin.isEmpty());
        }
        refreshChannelList();
    });
    connect(engine, &StreamEngine::ended, this, [this, i] {
        Channel& channel = channels[size_t(i)];
        // Only a stop started by this window replaces the status text. An engine that ends on its
        // own keeps its last reported message.
        if (channel.stopping) {
            channel.status = uiText("输入通道已停止");
            channel.stopping = false;
        }
        if (i == selectedChannel) {
            statusLabel->setText(channel.status);
            refreshPreview();
        }
        refreshLocalCameraProfiles();
        refreshControls();
        // A close deferred while channels were winding down is finished here. The last ended
        // signal closes the window once nothing is stopping or running and no setup process
        // remains.
        if (closing && !anyWindingDown() && !setupProcess) close();
    });
}

void MainWindow::saveSettings()
{
    // Copies the line edit into the selected record, then stores it under
    // channels/<index>/receiverName with a zero-based index.
    Channel& channel = channels[size_t(selectedChannel)];
    channel.receiverName = receiverName->text();
    AppSettings settings;
    settings.setValue(QStringLiteral("channels/%1/receiverName").arg(selectedChannel), channel.receiverName);
    // While an NVIDIA adapter is forced the box only shows that; the user's own choice
    // stays stored for the day the adapter is released.
    if (acceleration->forcedAdapter().isEmpty())
        settings.setValue(QStringLiteral("videoAcceleration"), int(videoAcceleration->currentIndex()));
    settings.sync();
    // Both refreshes run after the write, so the list title and the acceleration panel reflect the
    // saved values.
    refreshChannelList();
    refreshAcceleration();
}

void MainWindow::selectChannel(int index)
{
    // Indices outside 0 to 3 are ignored and leave the current selection unchanged.
    if (index < 0 || index > 3) return;
    // The workspace source is cleared before the index changes, so the refreshPreview call at the
    // end shows the new channel only.
    workspace->clearSource();
    selectedChannel = index;
    const Channel& channel = channels[size_t(index)];
    {
        // Blocking the edit's signals keeps filling in the stored name from being handled like a
        // user edit.
        const QSignalBlocker blocker(receiverName);
        receiverName->setText(channel.receiverName);
    }
    statusLabel->setText(channel.status);
    decodeStatusLabel->setText(channel.decodeStatus);
    pinLabel->setText(pinText());
    pinLabel->setVisible(!channel.pin.isEmpty());
    // Modes are rebuilt first. refreshControls then calls showRunningMode, which may append the
    // test-pattern entry to the rebuilt list.
    rebuildConnectionModes();
    refreshLocalCameraProfiles();
    refreshControls();
    refreshPreview();
}

void MainWindow::startTestPattern()
{
    startOutput(StreamEngine::TestPattern);
}

// Channel 0 uses the app data folder itself and channels 1 to 3 use a subfolder, so index 2 gives
// "<app data>/channels/2".
QString MainWindow::pairingFolder(int index) const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (index != 0) folder += QStringLiteral("/channels/%1").arg(index);
    return folder;
}

void MainWindow::startOutput(int mode)
{
    Channel& channel = channels[size_t(selectedChannel)];
    // A start is refused silently while an overlay is up, while the channel runs or is stopping,
    // while setup runs, or while the window closes.
    if (overlay || channel.stopping || running(selectedChannel) || setupProcess || closing) return;
    // The name is trimmed here. For wireless modes it is written back to the edit before saving,
    // so the stored name and the engine name match.
    const QString name = receiverName->text().trimmed();
    QString keyPath;
    if (mode == StreamEngine::AirPlay || mode == StreamEngine::Android) {
        std::array<QString, 4> names;
        for (int k = 0; k < 4; ++k) names[size_t(k)] = channels[size_t(k)].receiverName;
        // The name is checked against all four stored names, with the selected index passed along.
        // Any non-empty problem is shown and nothing starts.
        const QString problem = receiverNameProblem(name, names, selectedChannel);
        if (!problem.isEmpty()) {
            statusLabel->setText(problem);
            return;
        }
        // runningMode is set before the engine starts, so refreshControls and the list already
        // describe the requested mode.
        channel.runningMode = mode;
        receiverName->setText(name);
        saveSettings();
        if (mode == StreamEngine::AirPlay) {
            const QString folder = pairingFolder(selectedChannel);
            // mkpath also returns true when the folder already exists, so only a real creation
            // failure blocks the start.
            if (!QDir().mkpath(folder)) {
                statusLabel->setText(uiText("无法创建此通道的配对目录。"));
                return;
            }
            // Only AirPlay gets a key path; every other mode passes an empty one.
            keyPath = folder + QStringLiteral("/airplay.key");
        }
    } else if (mode == StreamEngine::LocalCamera) {
        const QString problem = localCameraStartProblem();
        if (!problem.isEmpty()) {
            statusLabel->setText(problem);
            return;
        }
        channel.runningMode = mode;
        saveSettings();
    } else {
        channel.runningMode = mode;
        saveSettings();
    }
    // A forced adapter overrides the combo. Otherwise combo index 1 selects CPU only and any other
    // index selects automatic.
    const QString adapter = acceleration->forcedAdapter();
    VideoAcceleration policy = VideoAcceleration::Automatic;
    if (!adapter.isEmpty())
        policy = VideoAcceleration::NvidiaHardware;
    else if (videoAcceleration->currentIndex() == 1)
        policy = VideoAcceleration::CpuOnly;
    // Every mode started from here passes a default PhoneDevice.
    channel.engine->start(StreamEngine::Mode(mode), name, channel.identity, keyPath, PhoneDevice{}, policy, adapter,
                          channel.localCamera);
    refreshControls();
}

void MainWindow::primaryClicked()
{
    Channel& channel = channels[size_t(selectedChannel)];
    if (!running(selectedChannel)) {
        // When idle, the channel starts in its configured source mode. startOutput may still
        // refuse and leave its reason in the status label.
        showInspector(kInputTab);
        startOutput(channel.sourceMode);
        return;
    }
    // The flag is set before stop(), so the ended handler sees it even if it runs during the call.
    // It then replaces the status and clears the flag.
    channel.stopping = true;
    channel.status = uiText("正在停止通道 %1…").arg(selectedChannel + 1);
    statusLabel->setText(channel.status);
    channel.engine->stop();
    refreshControls();
}

void MainWindow::stopAllOutputs()
{
    // The canvas stops first, then each running channel is flagged and stopped; idle channels are
    // left alone. Unlike primaryClicked, no per-channel status text is set here.
    editor->stopOutput();
    for (int i = 0; i < 4; ++i) {
        if (running(i)) {
            channels[size_t(i)].stopping = true;
            channels[size_t(i)].engine->stop();
        }
    }
    refreshControls();
}

void MainWindow::refreshControls()
{
    refreshUpdateActivity();
    const Channel& channel = channels[size_t(selectedChannel)];
    const bool isRunning = running(selectedChannel);
    // A running test pattern hides the local-camera controls even when the configured source is
    // the camera.
    const bool testRunning = isRunning && channel.runningMode == StreamEngine::TestPattern;
    const bool localView = !testRunning && channel.sourceMode == StreamEngine::LocalCamera;
    // Settings may change only while the selected channel is idle and no setup or close is in
    // progress.
    const bool editable = !isRunning && componentsIdle();
    const bool forced = !acceleration->forcedAdapter().isEmpty();
    const int number = selectedChannel + 1;

    connectionMode->setEnabled(editable);
    showRunningMode();
    receiverName->setEnabled(editable);
    // The decode policy is shared by all channels. It is locked while any channel or the canvas
    // runs, and always while an adapter is forced.
    videoAcceleration->setEnabled(!forced && !anyRunning() && componentsIdle());
    videoAcceleration->setToolTip(forced ? uiText("已检测到支持的 NVIDIA 显卡，所有投屏通道强制硬解") : QString());
    receiverName->setVisible(!localView && !testRunning);
    // Only an H.264 camera decodes; raw NV12 and YUY2 go straight to the GPU.
    const bool rawCamera = localView && channel.localCamera.profile.format != QLatin1String("H.264");
    videoAcceleration->setVisible(!rawCamera);
    localCameraProcessing->setVisible(rawCamera);
    localCameraProfileLabel->setVisible(localView);
    localCameraProfile->setVisible(localView);
    localCameraProfile->setEnabled(editable);
    refreshCamerasButton->setVisible(localView);
    // The refresh button stays disabled during a camera scan so that scans cannot overlap.
    refreshCamerasButton->setEnabled(componentsIdle() && !cameraScan);
    receiverNameLabel->setVisible(!localView && !testRunning);
    // The pin shows only until the engine has a picture, and never for the local camera.
    pinLabel->setVisible(!localView && !channel.pin.isEmpty() && channel.engine &&
                         !channel.engine->frameInfo().hasPicture);
    if (channel.stopping)
        primary->setText(uiText("正在停止通道 %1…").arg(number));
    else if (isRunning)
        primary->setText(uiText("停止通道 %1").arg(number));
    else
        primary->setText(uiText("开始通道 %1").arg(number));
    // The running property feeds the style sheet. Unpolish and polish make Qt reapply it, and they
    // are skipped when the value is unchanged to avoid restyling on every refresh.
    if (primary->property("running").toBool() != isRunning) {
        primary->setProperty("running", isRunning);
        primary->style()->unpolish(primary);
        primary->style()->polish(primary);
    }
    // Stopping disables the button, so a second click cannot call stop() again.
    primary->setEnabled(componentsIdle() && !channel.stopping);
    stopAllChannels->setEnabled(anyRunning());
    channelList->setEnabled(componentsIdle());
    detailsList->setEnabled(componentsIdle());
    installComponentsAction->setEnabled(!anyRunning() && componentsIdle());
    testPattern->setEnabled(editable);
    selectedCamera->setText(uiText("输入通道 %1 · 供预览与画布合成").arg(number));
    if (testRunning)
        hint->setText(uiText("此通道正在生成带编号的测试画面。添加到画布后统一输出，切换通道不会停止输入。"));
    else if (localView)
        hint->setText(
            uiText("选择设备原生采集规格。原始视频直接交给 GPU 处理，H.264 沿用所选解码策略；"
                   "画布统一以 60 fps 输出。仅采集视频，不开启麦克风。"));
    else if (channel.sourceMode == StreamEngine::Android)
        hint->setText(
            uiText("为每个接收端设置不同的接收名称。电脑与安卓手机连接同一局域网，开始通道后，"
                   "在 Corvane Camera 安卓客户端直接点击对应接收名称即可连接。只接收纯净摄像头视频，"
                   "支持 1080p / 60 fps。"));
    else
        hint->setText(uiText("电脑与 iPhone 连接同一局域网，在手机“屏幕镜像”中选择本通道名称。每个名称连接一部手机。"));
    // Registration only gates the canvas editor; channels can still start without it.
    const bool registered = canvasCameraRegistered();
    editor->setAvailability(componentsIdle(), registered);
    editor->setCameraName(cameraName, registered && componentsIdle());
    selectedCamera->setToolTip(registered ? uiText("画布摄像头已就绪")
                                          : uiText("输入通道可独立接入；画布输出需从「组件」菜单安装 / 修复摄像头"));
    // Ending with the list refresh means every control change also updates the channel rows.
    refreshChannelList();
}

void MainWindow::showRunningMode()
{
    const bool testRunning =
        running(selectedChannel) && channels[size_t(selectedChannel)].runningMode == StreamEngine::TestPattern;
    // The test-pattern entry, when present, is always the last combo item, recognised by its
    // "type" key.
    const int last = connectionMode->count() - 1;
    const bool shown = last >= 0 && connectionMode->itemData(last).toMap().value(QStringLiteral("type")) ==
                                        QStringLiteral("testPattern");
    // Blocking keeps adding, renaming or removing items from looking like a user mode choice.
    const QSignalBlocker blocker(connectionMode);
    if (testRunning && shown) {
        // When the entry already exists only its text is reset, which picks up a language change.
        connectionMode->setItemText(last, uiText("内置测试画面"));
    } else if (testRunning) {
        // The user's index is remembered before appending, so it can be restored when the test
        // stops.
        modeBeforeTestPattern = connectionMode->currentIndex();
        connectionMode->addItem(uiText("内置测试画面"),
                                QVariantMap{{QStringLiteral("type"), QStringLiteral("testPattern")}});
        connectionMode->setCurrentIndex(last + 1);
    } else if (shown) {
        connectionMode->removeItem(last);
        // The restored index is clamped to the items left. For example, four items with the test
        // entry at 3 leave indices 0 to 2, so a remembered 5 becomes 2.
        connectionMode->setCurrentIndex(std::clamp(modeBeforeTestPattern, 0, std::max(last - 1, 0)));
    }
}

void MainWindow::refreshPreview()
{
    const Channel& channel = channels[size_t(selectedChannel)];
    if (!channel.engine) return;
    // The caption is built only while the workspace shows the source. Acceleration and pin
    // visibility refresh either way.
    if (workspace->sourceVisible()) {
        const VideoFrame frame = channel.engine->latestVideoFrame();
        QString text;
        if (frame.hasPicture()) {
            QString kind = uiText("原始投屏");
            if (channel.runningMode == StreamEngine::TestPattern)
                kind = uiText("测试源");
            else if (channel.runningMode == StreamEngine::LocalCamera)
                kind = uiText("本机摄像头");
            QString rate;
            // For the local camera the rate comes from the chosen capture profile. Other modes use
            // the engine's measured fps, where 0 means the rate is not yet known.
            if (channel.runningMode == StreamEngine::LocalCamera) {
                const LocalCameraProfile& p = channel.localCamera.profile;
                rate = uiText("%1 fps 采集").arg(exactRate(int(p.fpsNumerator), int(p.fpsDenominator)));
            } else if (const int fps = channel.engine->sourceFps()) {
                rate = QStringLiteral("%1 fps").arg(fps);
            } else {
                rate = uiText("帧率待识别");
            }
            // Example: "<kind> · 1920 × 1080 · 60 fps".
            text = QStringLiteral("%1 · %2 × %3 · %4")
                       .arg(kind, QString::number(frame.layout.width), QString::number(frame.layout.height), rate);
        } else {
            text = uiText("尚未接收画面");
        }
        workspace->showSource(frame, uiText("通道 %1 · %2").arg(selectedChannel + 1).arg(text));
    }
    refreshAcceleration();
    pinLabel->setVisible(!channel.engine->frameInfo().hasPicture && !channel.pin.isEmpty());
}

void MainWindow::refreshAcceleration()
{
    const Channel& channel = channels[size_t(selectedChannel)];
    if (!channel.engine) return;
    const StreamEngine::FrameInfo info = channel.engine->frameInfo();
    // The CPU-only flag is true only when the combo asks for CPU and the source is not the local
    // camera.
    acceleration->setStream(channel.decodeState, info.hasPicture, info.onGpu, running(selectedChannel),
                            channel.runningMode == StreamEngine::TestPattern,
                            videoAcceleration->currentIndex() == 1 && channel.sourceMode != StreamEngine::LocalCamera,
                            selectedChannel);
}

QString MainWindow::statusWord(int index, const StreamEngine::FrameInfo& info) const
{
    const Channel& channel = channels[size_t(index)];
    // Checks run in order: stopping, stopped, pin pending, picture present, then waiting. A
    // pending pin therefore wins over a picture.
    if (channel.stopping) return uiText("停止中");
    if (!running(index)) return uiText("已停止");
    if (!channel.pin.isEmpty()) return uiText("配对码 %1").arg(channel.pin);
    if (info.hasPicture) return channel.runningMode == StreamEngine::LocalCamera ? uiText("采集中") : uiText("已接入");
    return channel.runningMode == StreamEngine::LocalCamera ? uiText("打开本机摄像头") : uiText("等待手机");
}

void MainWindow::refreshChannelList()
{
    // Returns early when the list widgets do not exist yet, so signals arriving earlier do nothing
    // here.
    if (!channelList || !detailsList) return;
    int live = 0;
    uint64_t wirelessTotal = 0;
    double wirelessRate = 0;
    // One timestamp is used for all four samples, so their rates are taken at the same instant.
    const int64_t now = CameraClockNs();
    for (int i = 0; i < 4; ++i) {
        Channel& channel = channels[size_t(i)];
        QListWidgetItem* item = channelList->item(i);
        // A row with no engine or item is skipped and adds nothing to the totals.
        if (!channel.engine || !item) continue;
        const StreamEngine::FrameInfo info = channel.engine->frameInfo();
        const bool isRunning = running(i);
        const QString word = statusWord(i, info);
        if (isRunning && info.hasPicture) ++live;
        const QString title =
            channel.sourceMode == StreamEngine::LocalCamera ? channel.localCameraName : channel.receiverName;
        const QString display = uiText("输入通道 %1 · %2\n%3").arg(i + 1).arg(title, word);
        // Text is set only when it changed, to avoid needless repaints on every refresh.
        if (item->text() != display) item->setText(display);
        // The state is stored in UserRole: 0 stopped, 1 running without a picture, 2 running with
        // a picture, 3 stopping.
        int state = 0;
        if (channel.stopping)
            state = 3;
        else if (isRunning)
            state = info.hasPicture ? 2 : 1;
        item->setData(Qt::UserRole, state);
        item->setData(Qt::UserRole + 1, title);
        item->setData(Qt::UserRole + 2, word);
        item->setData(Qt::ToolTipRole, channel.status);

        StreamTraffic::Sample sample = channel.engine->traffic().sampleAt(now);
        // A stopped channel shows zero rates but keeps its received byte total, so the total stays
        // visible after a stop.
        if (!isRunning) {
            sample.valid = true;
            sample.bitsPerSecond = 0;
            sample.bytesPerSecond = 0;
        }
        // The totals follow runningMode, so a stopped wireless channel still adds its last byte
        // count. For example, 1.5 and 0.5 MiB/s show "2.0 MiB/s".
        if (channel.runningMode == StreamEngine::AirPlay || channel.runningMode == StreamEngine::Android) {
            wirelessTotal += sample.receivedBytes;
            wirelessRate += sample.bytesPerSecond;
        }
        refreshChannelDetails(i, info, word, sample);
    }
    const QString traffic =
        uiText("无线投屏合计 ↓%1/s · 累计 %2").arg(byteSize(wirelessRate), byteSize(double(wirelessTotal)));
    if (streamTrafficInfo->text() != traffic) streamTrafficInfo->setText(traffic);
    QString output = uiText("画布输出未启动 · 各通道保留原始输入规格");
    // Without a canvas layout the message says the output is off; otherwise it shows the canvas
    // size at a fixed 60 fps.
    if (const std::optional<CanvasLayout>& live = editor->output())
        output = uiText("%1 · %2 × %3 · %4 fps\n实际采集格式与连接状态见下方摄像头使用情况")
                     .arg(cameraName, QString::number(live->size.width()), QString::number(live->size.height()),
                          QString::number(60));
    if (canvasOutputInfo->text() != output) canvasOutputInfo->setText(output);
    // The selection sync is blocked, so it does not re-enter the details list's selection handler.
    if (QTreeWidgetItem* current = detailsList->topLevelItem(selectedChannel);
        current && detailsList->currentItem() != current) {
        const QSignalBlocker blocker(detailsList);
        detailsList->setCurrentItem(current);
    }
    QString state = uiText("系统待命");
    if (live > 0 || editor->outputLive())
        state = uiText("实时输出");
    else if (anyRunning())
        state = uiText("等待接入");
    // The count is shown as live channels out of a fixed four.
    const QString session = uiText("●  %1   /   %2 · %3 路可用").arg(state).arg(live).arg(4);
    if (sessionStatus->text() != session) {
        sessionStatus->setText(session);
        sessionStatus->setToolTip(session);
    }
}

void MainWindow::refreshChannelDetails(int index, const StreamEngine::FrameInfo& info, const QString& word,
                                       const StreamTraffic::Sample& sample)
{
    QTreeWidgetItem* item = detailsList->topLevelItem(index);
    if (!item) return;
    const Channel& channel = channels[size_t(index)];
    // While the channel runs or still has a picture, the details use the mode that was started;
    // otherwise they use the configured mode.
    const int mode = running(index) || info.hasPicture ? channel.runningMode : channel.sourceMode;
    QString kind = uiText("无线镜像");
    QString name = channel.receiverName;
    if (mode == StreamEngine::LocalCamera) {
        kind = uiText("本机摄像头");
        name = channel.localCameraName;
    } else if (mode == StreamEngine::Android) {
        kind = uiText("安卓摄像头");
    } else if (mode == StreamEngine::TestPattern) {
        kind = uiText("测试源");
        name = uiText("内置测试画面");
    } else if (mode == StreamEngine::UsbPhone) {
        kind = uiText("USB 投屏");
    }
    QStringList columns;
    columns << uiText("通道 %1 · %2\n%3\n%4").arg(twoDigits(index + 1), word, kind, name);
    const VideoDecodeState& state = channel.decodeState;
    if (!info.hasPicture) {
        // Without a picture the column says whether the decoder is waiting for a key frame or has
        // nothing to identify yet.
        if (state.waitingForKeyFrame)
            columns << uiText("尚未接收画面\n%1 · 等待关键帧\n%2")
                           .arg(state.codec, state.forcedNvidia ? uiText("强制 GPU 硬解") : uiText("等待解码就绪"));
        else
            columns << uiText("尚未接收画面\n规格待识别\n等待视频输入");
    } else {
        QString rate = QStringLiteral("--");
        // The exact decoder rate is used when both parts are non-zero. Otherwise the measured fps
        // is used if it is at least 1, and "--" if not.
        if (state.fpsNumerator != 0 && state.fpsDenominator != 0)
            rate = exactRate(state.fpsNumerator, state.fpsDenominator);
        else if (info.fps >= 1)
            rate = QString::number(info.fps);
        QString input = state.codec;
        if (input.isEmpty())
            input = mode == StreamEngine::TestPattern ? uiText("RGBA · 测试画面") : uiText("格式待识别");
        QString processing;
        if (info.onGpu)
            processing = state.path == VideoDecodeState::Gpu ? uiText("GPU 硬解 / 图像处理") : uiText("GPU 图像处理");
        else
            processing = mode == StreamEngine::TestPattern ? uiText("CPU 测试源") : uiText("CPU 解码 / 图像处理");
        columns << QStringLiteral("%1 × %2 · %3 fps\n%4\n%5")
                       .arg(QString::number(info.width), QString::number(info.height), rate, input, processing);
    }
    if (const std::optional<CanvasLayout>& output = editor->output()) {
        // Finds the first video layer bound to this channel index.
        const auto layer = std::find_if(output->layers.begin(), output->layers.end(), [index](const CanvasLayer& l) {
            return l.type == CanvasLayerType::Video && l.channel == index;
        });
        if (layer == output->layers.end()) {
            columns << uiText("未加入输出\n当前画布未使用此路");
        } else {
            QString state = uiText("已接入画布");
            // A hidden layer, or any opacity below 1, is reported as hidden.
            if (!layer->visible || layer->opacity < 1)
                state = uiText("图层已隐藏");
            else if (!info.hasPicture)
                state = uiText("等待输入画面");
            columns << uiText("%1\n%2 × %3\n%4 fps · 统一输出")
                           .arg(state, QString::number(output->size.width()), QString::number(output->size.height()),
                                QString::number(60));
        }
    } else {
        columns << uiText("尚未输出\n等待启动画布");
    }
    if (mode == StreamEngine::AirPlay || mode == StreamEngine::Android) {
        // Mb/s is decimal, so 12,500,000 bits/s prints "12.50 Mb/s". An invalid sample prints
        // "--".
        const QString bitRate = sample.valid
                                    ? QStringLiteral("%1 Mb/s").arg(sample.bitsPerSecond / 1000000.0, 0, 'f', 2)
                                    : QStringLiteral("--");
        const QString byteRate =
            sample.valid ? byteSize(sample.bytesPerSecond) + QStringLiteral("/s") : QStringLiteral("--");
        columns << uiText("码率 %1\n接收 %2\n累计 %3").arg(bitRate, byteRate, byteSize(double(sample.receivedBytes)));
    } else {
        columns << uiText("本机来源\n不占网络流量\n无投屏码率");
    }
    // The tooltip joins all columns, then adds the status and decode status, then the adapter and
    // reason when present.
    QString tip = columns.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + channel.status + QLatin1Char('\n') +
                  channel.decodeStatus;
    if (!state.adapterName.isEmpty()) tip += QStringLiteral("\nGPU：") + state.adapterName;
    if (!state.reason.isEmpty()) tip += uiText("\n处理说明：") + state.reason;
    if (mode == StreamEngine::Android)
        tip += uiText(
            "\n\n码率按重组后送入解码器的视频统计；接收量包含安卓 UDP 视频分片头，不含 IP/UDP "
            "包头及控制报文。累计从本次启动算起。");
    else if (mode == StreamEngine::AirPlay)
        tip += uiText(
            "\n\n码率：解密后送入解码器的视频字节，按约一秒窗口平均，1 Mb/s = 1,000,000 bit/s。\n"
            "接收：镜像 TCP 字节（含镜像包头），不含音频、控制连接、IP/TCP 包头及重传；1 MiB = "
            "1,048,576 字节。\n累计从本通道本次启动算起，停止保留，再次启动清零；电脑可经 Ethernet "
            "接收，并不都占 Wi-Fi 网卡。");
    // Every branch above adds exactly one entry per column, so columns holds four items. Each cell
    // and tooltip is written only when it changed.
    for (int column = 0; column < 4; ++column) {
        if (item->text(column) != columns[column]) item->setText(column, columns[column]);
        if (item->toolTip(column) != tip) item->setToolTip(column, tip);
    }
    const QPalette palette = detailsList->palette();
    // The placeholder colour marks an idle channel, amber marks one that is stopping, and the
    // highlight colour marks one with a picture.
    QColor colour = palette.color(QPalette::PlaceholderText);
    if (channel.stopping)
        colour = QColor(QStringLiteral("#a66b00"));
    else if (info.hasPicture)
        colour = palette.color(QPalette::Highlight);
    if (item->foreground(0).color() != colour) item->setForeground(0, QBrush(colour));
}
