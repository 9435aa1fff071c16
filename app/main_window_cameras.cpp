// Local cameras of the main window: the camera list kept current in the background, the
// capture formats of the selected channel's camera, and the connection-mode list.
#include "app/camera_labels.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "platform/tasks/ui_task.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/media/video_device_watcher.h"
#include "platform/settings/app_settings.h"
#include "sources/local_camera_source.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>

namespace {

// A format can be chosen only if it carries no unsupported reason, is NV12, YUY2 or H.264, has a
// non-zero size, and has a frame rate with non-zero numerator and denominator; other rows are
// shown but disabled.
bool usableProfile(const LocalCameraProfile& p)
{
    return p.unsupportedReason.isEmpty() &&
           (p.format == QLatin1String("NV12") || p.format == QLatin1String("YUY2") ||
            p.format == QLatin1String("H.264")) &&
           p.width > 0 && p.height > 0 && p.fpsNumerator != 0 && p.fpsDenominator != 0;
}

// Tells real format rows, which carry a LocalCameraProfile as their data, from placeholder rows,
// which carry none.
bool holdsProfile(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<LocalCameraProfile>();
}

}  // namespace

// Null listers fall back to LocalCameraSource; set them before the first scan, which the
// constructor queues on the event loop.
void MainWindow::setLocalCameraBackend(CameraLister cameras, ProfileLister profiles)
{
    listCameras = std::move(cameras);
    listProfiles = std::move(profiles);
}

void MainWindow::initializeLocalCameras()
{
    // Single-shot and restarted on each change: five device events 100 ms apart give one scan, 350
    // ms after the last.
    cameraDebounce.setSingleShot(true);
    cameraDebounce.setInterval(350);
    connect(&cameraDebounce, &QTimer::timeout, this, [this] { refreshLocalCameras(); });
    connect(refreshCamerasButton, &QPushButton::clicked, this, [this] { refreshLocalCameras(); });
    connect(connectionMode, &QComboBox::currentIndexChanged, this, [this] { connectionModeChosen(); });
    connect(localCameraProfile, &QComboBox::currentIndexChanged, this, [this] { localCameraProfileChosen(); });
    // Device arrival and removal; without a watch only the refresh button rescans.
    auto watcher = std::make_unique<VideoDeviceWatcher>();
    // If the watch cannot start, deviceWatcher stays null and no notifier is made.
    if (watcher->start(nullptr)) {
        auto* notifier = new QSocketNotifier(watcher->fd(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            // Only a read that reports a change schedules the debounced scan.
            if (deviceWatcher && deviceWatcher->readChanges()) localCamerasChanged();
        });
        deviceWatcher = std::move(watcher);
    }
    // The first scan waits for the event loop, so a backend set right after construction is the
    // one used.
    QTimer::singleShot(0, this, [this] { refreshLocalCameras(); });
}

void MainWindow::localCamerasChanged()
{
    cameraDebounce.start();
}

bool MainWindow::cameraScanPending() const
{
    // A scan counts as pending while it runs and while the debounce timer waits to start one.
    return cameraScan || cameraDebounce.isActive();
}

bool MainWindow::profileQueryInFlight() const
{
    return !profileQuery.isNull();
}

bool MainWindow::capturesCamera(int index, const QString& id) const
{
    const Channel& channel = channels[size_t(index)];
    return running(index) && channel.runningMode == StreamEngine::LocalCamera &&
           channel.localCamera.deviceIdentifier == id;
}

void MainWindow::refreshLocalCameras()
{
    if (closing) return;
    // A request during a scan is recorded and turned into a debounced scan when the current one
    // ends.
    if (cameraScan) {
        rescanRequested = true;
        return;
    }
    // Formats of cameras no channel captures are asked again when next needed.
    for (auto it = profileCache.begin(); it != profileCache.end();) {
        bool inUse = false;
        for (int i = 0; i < 4; ++i) inUse = inUse || capturesCamera(i, it->first);
        if (inUse) {
            ++it;
            continue;
        }
        profileErrors.erase(it->first);
        it = profileCache.erase(it);
    }
    refreshCamerasButton->setText(uiText("正在检测摄像头…"));
    refreshCamerasButton->setEnabled(false);
    // The lister is copied into the task so the background call does not read the member.
    CameraLister lister = listCameras;
    auto* watcher = runUiTask(
        this,
        [lister] {
            QString error;
            // A null lister uses the platform's LocalCameraSource::devices.
            const QList<LocalCameraDevice> found = lister ? lister(&error) : LocalCameraSource::devices(&error);
            return std::make_pair(std::vector<LocalCameraDevice>(found.begin(), found.end()), error);
        },
        [this](std::pair<std::vector<LocalCameraDevice>, QString> result) {
            // The handle is cleared first, so a later refreshLocalCameras can start a new scan;
            // when closing, the result is dropped.
            cameraScan = nullptr;
            if (closing) return;
            cameraList = std::move(result.first);
            logger->write(QStringLiteral("本机摄像头"), result.second.isEmpty()
                                                            ? uiText("检测到 %1 个本机视频源").arg(cameraList.size())
                                                            : result.second);
            rebuildConnectionModes();
            refreshLocalCameraProfiles();
            refreshChannelList();
            refreshCamerasButton->setText(uiText("刷新摄像头"));
            // The button stays disabled while the component installer runs.
            refreshCamerasButton->setEnabled(!setupProcess);
            if (rescanRequested) {
                rescanRequested = false;
                cameraDebounce.start();
            }
        });
    watcher->setObjectName(QStringLiteral("cameraDiscovery"));
    cameraScan = watcher;
}

void MainWindow::refreshLocalCameraProfiles()
{
    if (closing) return;
    // Blocking the box keeps the clear and the added rows from reaching localCameraProfileChosen.
    const QSignalBlocker blocker(localCameraProfile);
    localCameraProfile->clear();
    Channel& channel = channels[size_t(selectedChannel)];
    if (channel.sourceMode != StreamEngine::LocalCamera) return;
    const LocalCameraConfig chosen = channel.localCamera;
    // A running channel shows only the format it captures with.
    if (running(selectedChannel)) {
        localCameraProfile->addItem(chosen.profile.description(), QVariant::fromValue(chosen.profile));
        return;
    }
    const QString& id = chosen.deviceIdentifier;
    const bool listed = std::any_of(cameraList.begin(), cameraList.end(),
                                    [&id](const LocalCameraDevice& camera) { return camera.identifier == id; });
    // A camera missing from the last scan gets a single placeholder row, so nothing can be
    // selected and the stored format stays as it is.
    if (!listed) {
        localCameraProfile->addItem(uiText("设备不可用，请连接后刷新"));
        return;
    }
    const auto cached = profileCache.find(id);
    if (cached == profileCache.end()) {
        // Without cached formats, a camera another channel is capturing is not queried; the in-use
        // placeholder stands instead.
        for (int i = 0; i < 4; ++i) {
            if (capturesCamera(i, id)) {
                localCameraProfile->addItem(uiText("设备已由其他通道使用"));
                return;
            }
        }
        localCameraProfile->addItem(uiText("正在查询原生采集规格…"));
        // One query runs at a time. A request for another camera meanwhile only shows the waiting
        // row; the finished query calls this method again, which then starts the query the
        // selected channel still needs.
        if (!profileQuery) {
            ProfileLister lister = listProfiles;
            auto* watcher = runUiTask(
                this,
                [lister, id] {
                    QString error;
                    const QList<LocalCameraProfile> found =
                        lister ? lister(id, &error) : LocalCameraSource::profiles(id, &error);
                    return std::make_pair(std::vector<LocalCameraProfile>(found.begin(), found.end()), error);
                },
                [this, id](std::pair<std::vector<LocalCameraProfile>, QString> result) {
                    profileQuery = nullptr;
                    if (closing) return;
                    logger->write(QStringLiteral("本机摄像头"),
                                  result.second.isEmpty() ? uiText("查询到 %1 个原生采集规格").arg(result.first.size())
                                                          : result.second);
                    // Results are cached even when empty after an error, with the error beside
                    // them, so the camera is not asked again until a later scan prunes it.
                    profileCache[id] = std::move(result.first);
                    profileErrors[id] = result.second;
                    refreshLocalCameraProfiles();
                    refreshControls();
                });
            watcher->setObjectName(QStringLiteral("cameraProfileQuery"));
            profileQuery = watcher;
        }
        return;
    }
    const std::vector<LocalCameraProfile>& formats = cached->second;
    // The model is cast so unusable rows can be disabled; with another model type they stay
    // enabled.
    auto* model = qobject_cast<QStandardItemModel*>(localCameraProfile->model());
    int selected = -1;
    for (const LocalCameraProfile& format : formats) {
        const int row = localCameraProfile->count();
        localCameraProfile->addItem(format.description(), QVariant::fromValue(format));
        localCameraProfile->setItemData(row, format.description(), Qt::ToolTipRole);
        if (!usableProfile(format)) {
            if (model) model->item(row)->setEnabled(false);
            continue;
        }
        // Only a usable format can match the stored one.
        if (format.matches(chosen.profile)) selected = row;
    }
    // A stored format that is no longer offered or usable selects a placeholder row with no data,
    // so the channel keeps its stored format and localCameraStartProblem blocks a start.
    if (selected < 0 && !chosen.profile.format.isEmpty()) {
        selected = localCameraProfile->count();
        localCameraProfile->addItem(uiText("已保存规格不可用 · 请重新选择"));
    } else if (selected < 0) {
        // With no stored format, the recommended index is used as a row, which holds because the
        // rows were added in the order of formats from row 0.
        selected = LocalCameraSource::recommendedProfile(QList<LocalCameraProfile>(formats.begin(), formats.end()));
    }
    // Formats exist but none was picked: a placeholder row is selected in their place.
    if (selected < 0 && !formats.empty()) {
        selected = localCameraProfile->count();
        localCameraProfile->addItem(uiText("没有可用的主路径规格"));
    }
    // With no formats, the query's error goes into the tooltip and the status label, or a generic
    // message does when there was none.
    if (formats.empty()) {
        const QString error = profileErrors[id];
        localCameraProfile->addItem(uiText("无法取得采集规格"));
        localCameraProfile->setToolTip(error);
        statusLabel->setText(error.isEmpty() ? uiText("没有可用的摄像头采集规格") : error);
    }
    localCameraProfile->setCurrentIndex(selected);
    // An automatically chosen format is stored as the channel's choice and saved at once.
    if (selected >= 0 && holdsProfile(localCameraProfile->currentData())) {
        channel.localCamera.profile = localCameraProfile->currentData().value<LocalCameraProfile>();
        saveLocalCameraSettings();
        localCameraProfile->setToolTip(channel.localCamera.profile.description());
    }
}

void MainWindow::localCameraProfileChosen()
{
    const QVariant data = localCameraProfile->currentData();
    // Placeholder rows change nothing.
    if (!holdsProfile(data)) return;
    Channel& channel = channels[size_t(selectedChannel)];
    channel.localCamera.profile = data.value<LocalCameraProfile>();
    localCameraProfile->setToolTip(channel.localCamera.profile.description());
    saveLocalCameraSettings();
    refreshControls();
}

void MainWindow::saveLocalCameraSettings()
{
    const Channel& channel = channels[size_t(selectedChannel)];
    AppSettings settings;
    // Settings are kept per channel index, as channels/0 to channels/3.
    settings.beginGroup(QStringLiteral("channels/%1").arg(selectedChannel));
    // Any source mode other than local camera and Android is stored as wireless.
    const QString type = channel.sourceMode == StreamEngine::LocalCamera ? QStringLiteral("localCamera")
                         : channel.sourceMode == StreamEngine::Android   ? QStringLiteral("androidCamera")
                                                                         : QStringLiteral("wireless");
    settings.setValue(QStringLiteral("sourceType"), type);
    settings.setValue(QStringLiteral("localCameraId"), channel.localCamera.deviceIdentifier);
    settings.setValue(QStringLiteral("localCameraName"), channel.localCameraName);
    settings.setValue(QStringLiteral("localCameraProfile"), channel.localCamera.profile.settings());
    settings.endGroup();
}

void MainWindow::rebuildConnectionModes()
{
    const QSignalBlocker blocker(connectionMode);
    connectionMode->clear();
    connectionMode->addItem(uiText("iPhone 无线投屏"),
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("wireless")}});
    connectionMode->addItem(uiText("Android 无线投屏"),
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("androidCamera")}});
    Channel& channel = channels[size_t(selectedChannel)];
    const bool local = channel.sourceMode == StreamEngine::LocalCamera;
    // Rows 0 and 1 are the two wireless modes; a local camera's row, if found in the scan,
    // replaces this default below.
    int selected = channel.sourceMode == StreamEngine::Android ? 1 : 0;
    const std::vector<QString> labels = cameraLabels(cameraList);
    for (size_t i = 0; i < cameraList.size(); ++i) {
        const LocalCameraDevice& camera = cameraList[i];
        const int row = connectionMode->count();
        connectionMode->addItem(uiText("本机摄像头 · %1").arg(labels[i]),
                                QVariantMap{{QStringLiteral("type"), QStringLiteral("localCamera")},
                                            {QStringLiteral("id"), camera.identifier}});
        connectionMode->setItemData(row, camera.identifier, Qt::ToolTipRole);
        if (local && channel.localCamera.deviceIdentifier == camera.identifier) {
            selected = row;
            // The stored camera name follows the name from the latest scan.
            channel.localCameraName = camera.name;
        }
    }
    // A local source still on row 0 means its camera is not in the scan: an unavailable row keeps
    // its id and last known name selected.
    if (local && selected == 0) {
        selected = connectionMode->count();
        connectionMode->addItem(uiText("设备不可用 · %1").arg(channel.localCameraName),
                                QVariantMap{{QStringLiteral("type"), QStringLiteral("localCamera")},
                                            {QStringLiteral("id"), channel.localCamera.deviceIdentifier}});
    }
    connectionMode->setCurrentIndex(selected);
    // Called after the rows are rebuilt, since showRunningMode changes what the box shows while
    // the test pattern runs.
    showRunningMode();
}

void MainWindow::connectionModeChosen()
{
    const QVariantMap data = connectionMode->currentData().toMap();
    const QString type = data.value(QStringLiteral("type")).toString();
    Channel& channel = channels[size_t(selectedChannel)];
    if (type == QLatin1String("localCamera")) {
        channel.sourceMode = StreamEngine::LocalCamera;
        const QString id = data.value(QStringLiteral("id")).toString();
        // Switching to another camera drops the format, since formats belong to a camera.
        if (id != channel.localCamera.deviceIdentifier) channel.localCamera.profile = LocalCameraProfile();
        channel.localCamera.deviceIdentifier = id;
        const QString text = connectionMode->currentText();
        // The name is whatever follows the first " · " of the label: "… · USB Camera" gives "USB
        // Camera", and a label without the separator gives an empty name.
        const qsizetype separator = text.indexOf(QStringLiteral(" · "));
        channel.localCameraName = separator < 0 ? QString() : text.mid(separator + 3);
        channel.status = uiText("请选择采集规格，点击开始打开本机摄像头。");
    } else if (type == QLatin1String("androidCamera")) {
        channel.sourceMode = StreamEngine::Android;
        channel.status = uiText("设置接收名称并开始通道，在安卓客户端点击同名接收端即可连接。");
    } else {
        channel.sourceMode = StreamEngine::AirPlay;
        channel.status = uiText("设置无线接收名称，点击开始输出。");
    }
    statusLabel->setText(channel.status);
    saveLocalCameraSettings();
    refreshLocalCameraProfiles();
    refreshControls();
    refreshPreview();
}

// Returns an empty string when the selected channel can start its camera: the camera must be in
// the last scan, a usable format must be selected, and no other channel may be capturing it.
QString MainWindow::localCameraStartProblem() const
{
    const Channel& channel = channels[size_t(selectedChannel)];
    const QString& id = channel.localCamera.deviceIdentifier;
    if (std::none_of(cameraList.begin(), cameraList.end(),
                     [&id](const LocalCameraDevice& camera) { return camera.identifier == id; }))
        return uiText("所选本机摄像头不可用，请连接设备后刷新并重新选择。");
    if (!holdsProfile(localCameraProfile->currentData()) || !usableProfile(channel.localCamera.profile))
        return uiText("请选择受支持的原生采集规格；MJPEG 不会自动回退到软件解码。");
    // Channels are numbered from 1 for the user, so channel index 2 is named channel 3.
    for (int k = 0; k < 4; ++k) {
        if (k != selectedChannel && capturesCamera(k, id))
            return uiText("该摄像头已由通道 %1 使用，请先停止该通道。可以在多个伴侣中使用同一路画布输出。").arg(k + 1);
    }
    return {};
}
