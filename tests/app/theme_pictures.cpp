// Saves pictures of the main window in the light and the dark theme, one language per
// run, with the hardware status bar and the camera usage panel filled from fake readers,
// of every dialog and the asset editor, each at its opening and at its smallest size,
// and at 640 and 1280 px of the system tab, the runtime log view with a GPU report and
// the canvas placeholders on a landscape canvas, and last the narrowest window with the
// canvas output running while its camera is black for want of shared memory (see
// theme_pictures.sh).
//
//   theme_pictures OUTPUT_FOLDER zh_CN|en
#include "app/acceleration_panel.h"
#include "app/camera_registration_check.h"
#include "app/gpu_diagnostics_dialog.h"
#include "app/hardware_status_bar.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"
#include "language/ui_text.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/process/process_info.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "tests/app/picture_session.h"
#include "tests/app/sample_gpu_report.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"
#include "tests/support/gui_event_loop.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Programs that "use" the camera: copies of sleep under a streaming program's name.
struct FakeConsumers {
    explicit FakeConsumers(const QString& folder)
    {
        for (const char* name : {"obs64", "LiveCompanion"}) {
            const QString path = folder + "/" + name;
            QFile::copy("/bin/sleep", path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
            auto* process = new QProcess;
            process->start(path, {"600"});
            process->waitForStarted();
            processes.emplace_back(process);
        }
    }
    ~FakeConsumers()
    {
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished();
        }
    }
    void publish()
    {
        std::u16string name;
        CameraObjectNames::usageMapping(4, &name);
        uint32_t error = 0;
        if (!table.isOpen() && !table.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes,
                                           IpcOpenMode::OpenExisting, &error))
            return;
        auto* t = static_cast<CameraUsageTable*>(table.data());
        auto entry = [](QProcess& p, uint64_t token, uint32_t state, uint32_t w, uint32_t h, uint32_t fps,
                        uint32_t format) {
            const uint32_t pid = uint32_t(p.processId());
            const ProcessInfo info = process_query(pid);
            return CameraUsageMemory::Entry{info.startTime, token, pid, state, w, h, fps, format};
        };
        t->entries[0] = entry(*processes[0], 1, 2, 1920, 1080, 30, 0x3231564Eu);
        t->entries[1] = entry(*processes[0], 2, 3, 1280, 720, 60, 0x32595559u);
        t->entries[2] = entry(*processes[1], 3, 1, 1920, 1080, 30, 0x3231564Eu);
    }
    std::vector<std::unique_ptr<QProcess>> processes;
    IpcFileMapping table;
};

// Saves the dialog as it opened and at the smallest size it allows, as PREFIX.png and
// PREFIX-smallest.png.
bool saveBothSizes(QWidget* dialog, const QString& prefix)
{
    picture_settle(300);
    bool ok = picture_save(dialog, prefix + ".png");
    const QSize opened = dialog->size();
    dialog->resize(1, 1);  // clamped to the dialog's minimum
    picture_settle(300);
    ok &= picture_save(dialog, prefix + "-smallest.png");
    dialog->resize(opened);
    return ok;
}

// Opens a modal dialog with `open` and saves both sizes of it from inside its loop.
bool saveModal(QWidget* owner, const QString& prefix, const std::function<void()>& open)
{
    bool ok = false;
    QTimer::singleShot(300, owner, [&ok, prefix] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ok = saveBothSizes(dialog, prefix);
            dialog->reject();
        }
    });
    open();
    if (!ok) std::printf("FAILED %s (no dialog)\n", qPrintable(prefix));
    return ok;
}

// Every dialog of the window and the asset editor in both of its modes.
bool saveDialogs(MainWindow* window, const QString& prefix)
{
    bool ok = true;
    CanvasEditor* editor = window->canvasEditor();
    QString name;
    editor->runDialog = [&](QDialog& dialog) {
        dialog.show();
        // A chosen template shows its caption selected.
        if (auto* grid = dialog.findChild<QListWidget*>("assetImageTemplateList")) grid->setCurrentRow(0);
        ok &= saveBothSizes(&dialog, prefix + name);
        return int(QDialog::Rejected);
    };
    name = "layer-effects";
    editor->editLayerEffects();
    name = "asset-editor";
    editor->createAsset();
    name = "image-library";
    editor->openImageLibrary();
    editor->runDialog = nullptr;
    const auto trigger = [window](const char* action) {
        return [window, action] {
            if (auto* a = window->findChild<QAction*>(QLatin1String(action))) a->trigger();
        };
    };
    ok &= saveModal(window, prefix + "rename-camera", [window] { window->renameOutputCamera(); });
    ok &= saveModal(window, prefix + "gpu-check", trigger("detectGpu"));
    ok &= saveModal(window, prefix + "usage-guide", trigger("usageHelp"));
    ok &= saveModal(window, prefix + "about", trigger("aboutSoftware"));
    window->showUpdates();
    if (QDialog* updates = window->updatesDialog()) {
        ok &= saveBothSizes(updates, prefix + "updates");
        updates->close();
    }
    return ok;
}

// Scrolls the system tab so that the widget `name` is at its top.
void scrollSystemTabTo(MainWindow* window, const char* name)
{
    auto* scroll = window->findChild<QScrollArea*>("channelMonitorScroll");
    QWidget* target = window->findChild<QWidget*>(QString::fromLatin1(name));
    if (!scroll || !target) return;
    scroll->verticalScrollBar()->setValue(target->mapTo(scroll->widget(), QPoint()).y());
}

// The system tab at 1280 and 640 px, the runtime log view with a GPU report, and the
// placeholders of channels waiting for video on a landscape canvas, where the portrait
// stand-in of a small layer is narrow. `save` takes a picture of the window with the
// fake readings; the window is left at 1280 px on the top of the system tab.
template <class Save>
void saveSystemPictures(MainWindow* window, Logger* logger, const QString& prefix, const Save& save, bool& ok)
{
    for (int width : {1280, 640}) {
        window->resize(width, width == 1280 ? 780 : 720);
        picture_settle(200);
        window->showInspector(MainWindow::kSystemTab);
        picture_settle(200);
        const QString size = width == 1280 ? QString() : QStringLiteral("-640");
        for (const char* part : {"channelDetails", "cameraUsage"}) {
            scrollSystemTabTo(window, part);
            picture_settle(50);
            ok &= save(prefix + "system" + size + "-" + part + ".png");
        }
    }

    // A report written to the log by the GPU diagnostics dialog.
    GpuDiagnosticsDialog dialog(window, logger, [] { return sampleGpuReport(); });
    dialog.show();
    picture_settle(800);
    dialog.close();
    window->findChild<QAction*>("toggleLogs")->setChecked(true);
    auto* logs = window->findChild<QPlainTextEdit*>("runtimeLogs");
    for (int width : {1280, 640}) {
        // At 640 px the floating inspector stays open on the system tab, above the log view.
        window->resize(width, width == 1280 ? 780 : 720);
        window->showInspector(MainWindow::kSystemTab);
        picture_settle(200);
        // The first lines of the dialog's report at the top of the view.
        for (QTextBlock block = logs->document()->lastBlock(); block.isValid(); block = block.previous()) {
            if (!block.text().contains(QStringLiteral("FFmpeg 5.1"))) continue;
            logs->verticalScrollBar()->setValue(block.firstLineNumber());
            break;
        }
        picture_settle(50);
        ok &= save(prefix + (width == 1280 ? "logs.png" : "logs-640.png"));
    }
    window->findChild<QAction*>("toggleLogs")->setChecked(false);

    auto* orientation = window->findChild<QComboBox*>("canvasOrientation");
    const int before = orientation->currentIndex();
    orientation->setCurrentIndex(1);  // landscape 16:9
    for (int width : {1280, 640}) {
        window->resize(width, width == 1280 ? 780 : 720);
        picture_settle(300);
        ok &= save(prefix + (width == 1280 ? "canvas-landscape.png" : "canvas-landscape-640.png"));
    }
    orientation->setCurrentIndex(before);
    window->resize(1280, 780);
    window->showInspector(MainWindow::kSystemTab);
    scrollSystemTabTo(window, "accelerationPanel");
    picture_settle(200);
}

// Says why the memory-full pictures were not made; false.
bool memoryFullFailed(const char* why)
{
    std::printf("FAILED main-640-memory-full pictures: %s\n", why);
    return false;
}

// The narrowest window while the canvas output runs and its camera is black for want of
// shared memory, as the user gets there: the camera installed from the components menu,
// channel 1 running the test pattern, the output started with its button, and then the
// composer's word that the frames find no room, then that the frame lock timed out. Saved as
// PREFIX-light- and PREFIX-dark-main-640-memory-full.png and -main-640-lock-timed-out.png.
bool saveMemoryFullPictures(MainWindow* window, const QString& prefix)
{
    window->setComponentInstaller(QStringLiteral(CORVANE_INSTALLER));
    window->findChild<QAction*>("installComponents")->trigger();
    if (!pumpUntil([window] { return !window->componentSetupRunning(); }, 120000))
        return memoryFullFailed("the component installer did not end");
    if (!canvasCameraRegistered()) return memoryFullFailed("the component installer left no camera registered");

    CanvasEditor* editor = window->canvasEditor();
    CanvasComposerPort* composer = remakeCanvasComposer(window);
    if (!composer) return memoryFullFailed("the editor made no composer");

    window->startTestPattern();
    if (!pumpUntil([window] { return window->channel(0).engine->frameInfo().hasPicture; }))
        return memoryFullFailed("channel 1 showed no test pattern");
    auto* publish = window->findChild<QPushButton*>("canvasPublish");
    if (!pumpUntil([publish] { return publish->isEnabled(); }))
        return memoryFullFailed("the output could not be started");
    publish->click();
    if (!pumpUntil([editor] { return editor->outputLive(); })) return memoryFullFailed("the output did not start");
    // Said for the composer: a picture run cannot fill the machine's /dev/shm to have it said.
    emit composer->publishFailureChanged(SharedImageMemory::PublishFailure::Cause::NoRoom,
                                         uiText("共享内存空间不足：需要 %1 字节，可用 %2 字节").arg(8294400).arg(0));
    if (window->findChild<QLabel*>("canvasStatus")->text() != uiText("画布摄像头黑屏：共享内存已满"))
        return memoryFullFailed("the output status does not say that the camera is black");

    bool ok = true;
    const auto saveBoth = [&](const char* name) {
        for (bool dark : {false, true}) {
            window->applyUiTheme(dark);
            window->resize(640, 720);
            picture_settle(300);
            ok &= picture_save(window, prefix + (dark ? "-dark-" : "-light-") + "main-640-" + name + ".png");
        }
    };
    saveBoth("memory-full");
    // The shortage followed by a frame lock another program held: the status says the last
    // failure, the longest line it can show.
    emit composer->publishFailureChanged(SharedImageMemory::PublishFailure::Cause::LockTimedOut,
                                         uiText("等待共享帧锁超时"));
    if (window->findChild<QLabel*>("canvasStatus")->text() !=
        uiText("画布摄像头发布失败，正在重试 · %1").arg(uiText("等待共享帧锁超时")))
        return memoryFullFailed("the output status does not name the frame lock");
    saveBoth("lock-timed-out");
    window->stopAllOutputs();
    pumpUntil([window] { return !window->anyWindingDown(); });
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    PictureSession session(argc, argv);
    if (!session.ready()) return 2;
    QCoreApplication::setApplicationVersion("0.3.5");  // the update dialog names it
    const QString home = session.home();
    bool ok = true;
    FakeConsumers consumers(home);

    saveCanvasChannels({0, 1});  // layers from the last session, rows made before the first show
    Logger logger(home + "/logs", nullptr);
    const auto window = makeWindowWithoutGpu(&logger);
    window->resize(1280, 780);
    QSignalSpy initialized(window.get(), &MainWindow::initialized);
    window->show();
    initialized.wait(10000);
    // The fake readings, held for every picture.
    if (auto* bar = qobject_cast<HardwareStatusBar*>(window->statusBar())) bar->holdUsage(sampleHardwareUsage());
    consumers.publish();
    window->showInspector(MainWindow::kSystemTab);
    picture_settle(1500);

    // A text that grows by some lines lays out its panel in the old height first, and the
    // item views set their scroll bars after a pass of the event loop: the layout settles
    // for a moment before each picture.
    const auto saveWithReadings = [&](const QString& path) {
        picture_settle(50);
        return picture_save(window.get(), path);
    };
    for (bool dark : {false, true}) {
        window->applyUiTheme(dark);
        const QString prefix = session.out() + "/" + session.language() + (dark ? "-dark-" : "-light-");
        ok &= saveWithReadings(prefix + "main.png");
        // The narrowest window the launcher allows, with its floating inspector open.
        window->resize(640, 720);
        picture_settle(200);
        ok &= saveWithReadings(prefix + "main-640.png");
        window->showInspector(MainWindow::kInputTab);
        picture_settle(200);
        ok &= saveWithReadings(prefix + "main-640-input.png");
        // The layer list with its visibility ticks and lock buttons.
        window->showInspector(MainWindow::kLayersTab);
        picture_settle(200);
        ok &= saveWithReadings(prefix + "main-640-layers.png");
        window->resize(1280, 780);
        window->showInspector(MainWindow::kSystemTab);
        picture_settle(200);
        // The usage panel sits at the bottom of the system tab.
        if (auto* content = window->findChild<QWidget*>("channelMonitorContent")) {
            for (QWidget* w = content->parentWidget(); w; w = w->parentWidget()) {
                if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    break;
                }
            }
        }
        picture_settle(50);
        ok &= saveWithReadings(prefix + "main-usage.png");
        ok &= saveDialogs(window.get(), prefix);
        saveSystemPictures(window.get(), &logger, prefix, saveWithReadings, ok);
    }
    // Last: the camera it installs is not yet installed in the other pictures.
    ok &= saveMemoryFullPictures(window.get(), session.out() + "/" + session.language());
    return ok ? 0 : 1;
}
