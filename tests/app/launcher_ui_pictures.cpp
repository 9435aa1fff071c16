// Saves pictures of the launcher's windows for a visual check (see
// launcher_ui_pictures.sh): the main window at two sizes, the start-up overlay, the
// acceleration panel, the narrowest window with each inspector tab, the layer effects dialog and the GPU diagnostics
// dialog, in one language.
//
//   launcher_ui_pictures OUTPUT_FOLDER zh_CN|en
#include "app/acceleration_panel.h"
#include "app/gpu_diagnostics_dialog.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"
#include "tests/app/picture_session.h"
#include "tests/app/sample_gpu_report.h"
#include "tests/app/window_test_support.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>

#include <future>

int main(int argc, char** argv)
{
    PictureSession session(argc, argv);
    if (!session.ready()) return 2;
    QCoreApplication::setApplicationVersion("0.3.5");
    const QString prefix = session.out() + "/" + session.language() + "-";
    bool ok = true;

    // The canvas holds channels 1 and 2 from the last session: their layer rows exist before
    // the window is first shown.
    saveCanvasChannels({0, 1});
    Logger logger(session.home() + "/logs", nullptr);
    std::promise<GpuReport> gate;
    std::shared_future<GpuReport> report = gate.get_future().share();
    MainWindow window(&logger, nullptr, nullptr, [report](QWidget* parent) {
        return new AccelerationPanel(
            parent, [report] { return report.get(); }, [] { return sampleGpuReport(); });
    });
    window.resize(1280, 780);
    window.show();
    picture_settle(700);
    ok &= picture_save(&window, prefix + "overlay.png");

    QSignalSpy initialized(&window, &MainWindow::initialized);
    gate.set_value(sampleGpuReport());
    initialized.wait(10000);
    window.startTestPattern();
    for (int i = 0; i < 100 && !window.channel(0).engine->frameInfo().hasPicture; ++i) picture_settle(50);
    picture_settle(1500);
    ok &= picture_save(&window, prefix + "main-1280x780.png");
    // The selected layer's effects dialog, modal: taken and closed from inside its loop.
    picture_save_modal(&window, "canvasEffectsDialog", 800, prefix + "layer-effects.png", ok);
    window.canvasEditor()->editLayerEffects();
    window.showInspector(MainWindow::kInputTab);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-1280x780-input.png");
    window.showInspector(MainWindow::kSystemTab);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-1280x780-system.png");
    ok &= picture_save(window.accelerationPanel(), prefix + "acceleration-panel.png");
    window.resize(1000, 700);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-1000x700.png");
    window.showInspector(MainWindow::kInputTab);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-1000x700-inspector.png");
    window.showInspector(MainWindow::kSystemTab);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-1000x700-system.png");

    // The narrowest the window allows: the inspector floats over the workspace, closed
    // first, then open at each tab.
    window.resize(640, 720);
    if (auto* close = window.findChild<QToolButton*>("closeInspector")) close->click();
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-640x720.png");
    for (auto [tab, name] : {std::pair{MainWindow::kLayersTab, "layers"}, std::pair{MainWindow::kInputTab, "input"},
                             std::pair{MainWindow::kSystemTab, "system"}}) {
        window.showInspector(tab);
        picture_settle(300);
        ok &= picture_save(&window, prefix + "main-640x720-" + name + ".png");
    }
    window.resize(640, 400);
    picture_settle(300);
    ok &= picture_save(&window, prefix + "main-640x400-system.png");

    GpuDiagnosticsDialog dialog(&window, &logger, [] { return sampleGpuReport(); });
    dialog.show();
    picture_settle(800);
    ok &= picture_save(&dialog, prefix + "gpu-diagnostics.png");
    dialog.close();

    window.stopAllOutputs();
    picture_settle(300);
    return ok ? 0 : 1;
}
