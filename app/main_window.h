#pragma once

#include "sources/local_camera_profile.h"
#include "sources/stream_engine.h"
#include "video/video_decode_state.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class AccelerationPanel;
class AppUpdate;
class QMenu;
class CanvasEditor;
class Logger;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class SpawnedProcess;
class VideoDeviceWatcher;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class MonitorWorkspace;
class StartupOverlay;

// The launcher's only top-level window: four input channels with their controls, the
// dashboard around the source monitor, the acceleration panel, the start-up overlay
// and the menus. GUI thread; owns the four stream engines.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // One input channel; the window keeps four, indexed 0..3.
    struct Channel {
        std::unique_ptr<StreamEngine> engine;
        QString receiverName;
        QString identity;
        QString pin;
        QString status;
        QString decodeStatus;
        VideoDecodeState decodeState;
        int runningMode = 0;
        int sourceMode = 0;
        LocalCameraConfig localCamera;
        QString localCameraName;
        bool stopping = false;
    };

    // Makes an engine for a channel index; tests replace the sources and the clock.
    using EngineFactory = std::function<std::unique_ptr<StreamEngine>(QObject* parent, int index)>;

    // `logger` is not owned and must outlive the window. A null factory makes the
    // program's own engines; a null panel factory the GPU-probing acceleration panel.
    explicit MainWindow(Logger* logger, QWidget* parent = nullptr, EngineFactory engines = nullptr,
                        std::function<AccelerationPanel*(QWidget*)> accelerationPanel = nullptr);
    ~MainWindow() override;

    void finishInitialization();
    void startTestPattern();
    void startOutput(int mode);
    void stopAllOutputs();
    bool anyRunning() const;
    // True while a channel runs or its end has not yet been handled here.
    bool anyWindingDown() const;
    void selectChannel(int index);
    void saveSettings();
    void refreshControls();
    void refreshPreview();
    void refreshAcceleration();
    void refreshChannelList();
    void showInspector(int tab);
    // Component installer: starts it for "--install" unless something blocks it.
    void installComponents();
    // Starts the installer with `arguments` and the UI language; the tick follows it.
    void runComponentSetup(const QString& arguments);
    // Asks for a new camera name and starts the installer to rename the camera.
    void renameOutputCamera();
    // Tests start a scripted installer in place of the one beside the program.
    void setComponentInstaller(const QString& program) { componentInstaller = program; }
    bool componentSetupRunning() const { return setupProcess != nullptr; }
    // Applies the light or the dark theme to this window and stores the choice.
    void applyUiTheme(bool dark);
    // Local cameras. Tests list their own cameras and formats; set before the event loop
    // runs the first scan. Null: the platform's cameras.
    using CameraLister = std::function<QList<LocalCameraDevice>(QString* error)>;
    using ProfileLister = std::function<QList<LocalCameraProfile>(const QString& id, QString* error)>;
    void setLocalCameraBackend(CameraLister cameras, ProfileLister profiles);
    // Starts a scan, or records the request while one runs.
    void refreshLocalCameras();
    // Video devices came or went: one scan follows 350 ms after the last such call.
    void localCamerasChanged();
    void refreshLocalCameraProfiles();
    void saveLocalCameraSettings();
    void rebuildConnectionModes();
    bool cameraScanPending() const;
    bool profileQueryInFlight() const;
    // Tests read the style sheet from another place.
    void setThemeResource(const QString& path) { themeResource = path; }
    void updateDashboardLayout();
    void saveDashboardLayout();
    void resetDashboardLayout();

    // Read by tests and by the start-up code.
    const Channel& channel(int index) const { return channels[size_t(index)]; }
    int currentChannel() const { return selectedChannel; }
    AccelerationPanel* accelerationPanel() const { return acceleration; }
    CanvasEditor* canvasEditor() const { return editor; }
    MonitorWorkspace* monitorWorkspace() const { return workspace; }
    // Updates: the help menu's action, the status-bar notice and the update dialog.
    void initializeUpdates(QMenu* help);
    void startAutomaticUpdateChecks();
    void showUpdates();
    void refreshUpdates();
    // Tests put a controller of their own (another service, a fake shell) in place
    // of the built-in one; the window takes ownership.
    void setUpdateController(AppUpdate* controller);
    AppUpdate* updateController() const { return appUpdate; }
    QDialog* updatesDialog() const { return updateDialog; }
    bool startingUp() const { return overlay != nullptr; }
    bool isClosing() const { return closing; }
    bool inspectorIsFloating() const { return inspectorFloating; }
    bool inFocusMode() const { return focusMode; }

    // Inspector tabs: the canvas editor's layers, the selected input, the system.
    static constexpr int kLayersTab = 0;
    static constexpr int kInputTab = 1;
    static constexpr int kSystemTab = 2;

signals:
    // Once, when the first GPU report has ended start-up.
    void initialized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    void buildDashboard();
    void initializeChannels();
    void connectEngine(int index);
    void primaryClicked();
    void hardwareChecked();
    void restoreDecodeChoice();
    void languageChanged();
    void tick();
    void pollComponentSetup();
    void initializeLocalCameras();
    void connectionModeChosen();
    void localCameraProfileChosen();
    bool capturesCamera(int index, const QString& id) const;
    QString localCameraStartProblem() const;
    void saveLog();
    void showGuide();
    void showAbout();
    void openGpuDiagnostics();
    void refreshChannelDetails(int index, const StreamEngine::FrameInfo& info, const QString& word,
                               const StreamTraffic::Sample& sample);
    QString statusWord(int index, const StreamEngine::FrameInfo& info) const;
    QString pinText() const;
    // While the selected channel runs the test pattern, the disabled connection-mode box
    // names that run instead of a wireless mode; the stored choice returns after it.
    void showRunningMode();
    bool running(int index) const;
    bool componentsIdle() const;
    QString pairingFolder(int index) const;

    Logger* const logger;
    const EngineFactory engineFactory;
    std::array<Channel, 4> channels;
    int selectedChannel = 0;
    int modeBeforeTestPattern = 0;
    QString cameraName;

    // Dashboard widgets.
    QWidget* root = nullptr;
    QToolButton* toggleInputPanel = nullptr;
    QToolButton* toggleInspector = nullptr;
    QLabel* sessionStatus = nullptr;
    QSplitter* split = nullptr;
    QFrame* inputPanel = nullptr;
    QListWidget* channelList = nullptr;
    QLabel* pinLabel = nullptr;
    QPushButton* primary = nullptr;
    MonitorWorkspace* workspace = nullptr;
    CanvasEditor* editor = nullptr;
    QFrame* inspector = nullptr;
    QTabWidget* inspectorTabs = nullptr;
    QLabel* selectedCamera = nullptr;
    QComboBox* connectionMode = nullptr;
    QLabel* localCameraProfileLabel = nullptr;
    QComboBox* localCameraProfile = nullptr;
    QPushButton* refreshCamerasButton = nullptr;
    QLabel* receiverNameLabel = nullptr;
    QLineEdit* receiverName = nullptr;
    QComboBox* videoAcceleration = nullptr;
    QLabel* localCameraProcessing = nullptr;
    QLabel* hint = nullptr;
    QLabel* statusLabel = nullptr;
    AccelerationPanel* acceleration = nullptr;
    QTreeWidget* detailsList = nullptr;
    QLabel* streamTrafficInfo = nullptr;
    QLabel* networkTrafficInfo = nullptr;
    QLabel* canvasOutputInfo = nullptr;
    QLabel* decodeStatusLabel = nullptr;
    QPlainTextEdit* runtimeLogs = nullptr;
    QPushButton* stopAllChannels = nullptr;
    QAction* installComponentsAction = nullptr;
    QAction* detectGpu = nullptr;
    QAction* testPattern = nullptr;
    std::function<AccelerationPanel*(QWidget*)> accelerationPanelFactory;

    // Dashboard layout.
    int inputWidth = 216;
    int inspectorWidth = 276;
    bool inputVisible = true;
    bool inspectorVisible = true;
    bool inspectorFloating = false;
    bool floatingInspectorOpen = false;
    bool focusMode = false;
    bool layoutUpdating = false;
    QTimer layoutSaveTimer;

    QTimer tickTimer;
    StartupOverlay* overlay = nullptr;
    std::unique_ptr<SpawnedProcess> setupProcess;  // the running component installer
    bool renamingCamera = false;
    QString componentInstaller;  // empty: the one beside the program
    QString themeResource = QStringLiteral(":/ui/theme.qss");

    // Local cameras: the last scan's list, formats and query errors by camera id.
    std::vector<LocalCameraDevice> cameraList;
    std::map<QString, std::vector<LocalCameraProfile>> profileCache;
    std::map<QString, QString> profileErrors;
    QPointer<QObject> cameraScan;
    QPointer<QObject> profileQuery;
    bool rescanRequested = false;
    QTimer cameraDebounce;
    std::unique_ptr<VideoDeviceWatcher> deviceWatcher;
    CameraLister listCameras;
    ProfileLister listProfiles;
    bool closing = false;

    // Updates.
    void wireUpdates();
    void refreshUpdateActivity();
    AppUpdate* appUpdate = nullptr;
    QPointer<QDialog> updateDialog;
    QPointer<QLabel> updateNotice;  // the status bar goes before the window
    QAction* checkUpdatesAction = nullptr;
    QString promptedUpdateVersion;
    bool updateChecksStarted = false;
};
