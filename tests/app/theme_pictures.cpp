// Saves pictures of the main window in the light and the dark theme, one language per
// run, with the hardware status bar and the camera usage panel filled from fake readers,
// and of every dialog and the asset editor, each at its opening and at its smallest size
// (see theme_pictures.sh).
//
//   theme_pictures OUTPUT_FOLDER zh_CN|en
#include "app/acceleration_panel.h"
#include "app/hardware_status_bar.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/process/process_info.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"
#include "tests/app/picture_session.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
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

}  // namespace

int main(int argc, char** argv)
{
    PictureSession session(argc, argv);
    if (!session.ready()) return 2;
    const QString home = session.home();
    bool ok = true;
    FakeConsumers consumers(home);

    saveCanvasChannels({0, 1});  // layers from the last session, rows made before the first show
    Logger logger(home + "/logs", nullptr);
    const auto window = makeWindowWithoutGpu(&logger);
    // A bar sampling an empty tree: its own samples show nothing, the fake one is shown last.
    QDir().mkpath(home + "/tree");
    auto* bar = new HardwareStatusBar(
        window.get(), std::make_shared<HardwareSampler>(
                          SystemReader(home.toStdString() + "/tree"),
                          [] { return std::vector<HardwareSampler::Adapter>(); }, [] { return qint64(0); }));
    QSignalSpy summaries(bar, &HardwareStatusBar::networkSummaryChanged);
    window->setStatusBar(bar);
    if (auto* network = window->findChild<QLabel*>("networkTrafficInfo"))
        QObject::connect(bar, &HardwareStatusBar::networkSummaryChanged, network, &QLabel::setText);
    window->resize(1280, 780);
    QSignalSpy initialized(window.get(), &MainWindow::initialized);
    window->show();
    initialized.wait(10000);
    summaries.wait(5000);
    consumers.publish();
    window->showInspector(MainWindow::kSystemTab);
    picture_settle(1500);

    // The bar's own samples of the empty tree come once a second; the fake readings go on
    // top right before each picture, laid out at once.
    const auto saveWithReadings = [&](const QString& path) {
        bar->applyUsage(sampleHardwareUsage());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return picture_save(window.get(), path);
    };
    for (bool dark : {false, true}) {
        window->applyUiTheme(dark);
        const QString prefix = session.out() + "/" + session.language() + (dark ? "-dark-" : "-light-");
        if (!summaries.isEmpty()) summaries.clear();
        summaries.wait(2000);  // the next own sample has been shown; the fake one goes on top
        bar->applyUsage(sampleHardwareUsage());
        picture_settle(50);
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
    }
    return ok ? 0 : 1;
}
