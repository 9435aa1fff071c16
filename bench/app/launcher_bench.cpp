// Start-up of the launcher's main window (its time alone: nothing else does the same work
// to compare it with), and the GUI thread's share of a core while four channels run the
// test pattern and the canvas output publishes them, with the previews as the program
// runs them on the platform of the run: offscreen (the default) the previews read frames
// back on the GUI thread; with a real window (QT_QPA_PLATFORM=xcb on an X server such as
// Xvfb) they present on the GPU path.
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"
#include "platform/settings/app_settings.h"
#include "sources/stream_engine.h"
#include "tests/support/ipc_namespace_objects.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

GpuReport report()
{
    return GpuReport();
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::unique_ptr<MainWindow> startWindow(Logger* logger)
{
    auto window = std::make_unique<MainWindow>(
        logger, nullptr, nullptr, [](QWidget* parent) { return new AccelerationPanel(parent, &report, &report); });
    QEventLoop loop;
    QObject::connect(window.get(), &MainWindow::initialized, &loop, &QEventLoop::quit);
    if (window->startingUp()) loop.exec();
    return window;
}

// Construction until `initialized` with an empty settings store.
void BM_StartupToInitialized(benchmark::State& state)
{
    QTemporaryDir logs;
    Logger logger(logs.path(), nullptr);
    double launcherSeconds = 0;
    for (auto _ : state) {
        {
            AppSettings settings;
            settings.clear();
        }
        QElapsedTimer timer;
        timer.start();
        startWindow(&logger).reset();
        launcherSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["launcher_ms"] = launcherSeconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_StartupToInitialized)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the event loop until `done` holds or about a minute has passed.
bool serveUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Registers the camera (the canvas output needs it), adds the four channels to the
// canvas and starts the output through its button. False when the output did not start.
bool startCanvasOutput(MainWindow* window)
{
    QProcess installer;
    installer.start(QStringLiteral(CORVANE_INSTALLER), {QStringLiteral("--install")});
    if (!installer.waitForFinished(240000) || installer.exitCode() != 0) return false;
    window->refreshControls();
    CanvasEditor* editor = window->canvasEditor();
    for (int i = 0; i < 4; ++i) editor->addSource(i);
    auto* publish = window->findChild<QPushButton*>(QStringLiteral("canvasPublish"));
    if (!publish || !serveUntil([publish] { return publish->isEnabled(); })) return false;
    publish->click();
    return serveUntil([editor] { return editor->outputLive(); });
}

// One second of the event loop with four test-pattern channels and the canvas output:
// GUI-thread CPU time against the budget of 10 % of one core over the same wall time
// (ratio < 1 passes). The previews run as the program runs them on this platform; the
// label names the platform.
void BM_GuiThreadShareWithFourChannels(benchmark::State& state)
{
    QTemporaryDir logs;
    Logger logger(logs.path(), nullptr);
    auto window = startWindow(&logger);
    window->show();
    for (int i = 0; i < 4; ++i) {
        window->selectChannel(i);
        window->startTestPattern();
    }
    window->selectChannel(0);
    if (!serveUntil([&window] {
            for (int i = 0; i < 4; ++i)
                if (!window->channel(i).engine->frameInfo().hasPicture) return false;
            return true;
        }) ||
        !startCanvasOutput(window.get())) {
        state.SkipWithError("the channels or the canvas output did not start");
        return;
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        const double before = threadCpuSeconds();
        loop.exec();
        cpu += threadCpuSeconds() - before;
        wall += double(timer.nsecsElapsed()) / 1e9;
    }
    window->stopAllOutputs();
    while (window->anyRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    state.counters["gui_core_share"] = cpu / wall;
    state.counters["ratio"] = (cpu / wall) / 0.10;
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_GuiThreadShareWithFourChannels)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("CORVANE_MACHINE_CONFIG_DIR", (home.path() + "/machine").toUtf8());
    qputenv("CORVANE_CAMERA_TEST", "1");
    const ProgramIpcNamespace objects("launcher-bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/config");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvaneLauncher");
    QCoreApplication::setApplicationName("CorvaneLauncher");
    QCoreApplication::setApplicationVersion("0.3.5");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
