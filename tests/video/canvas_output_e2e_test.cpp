// The main road in real processes: a stream engine runs the test pattern, the composer
// publishes a portrait scene of that channel, an image card and a looping clip, and two
// capture programs, one connected in NV12 and one in RGB32, see the layers where the
// scene puts them.
#include "platform/registry/registry_store.h"
#include "sources/stream_engine.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/canvas_layers.h"
#include "tests/video/clip_files.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/shared_frame_peek.h"
#include "video/canvas_composer.h"
#include "video/transport/shared_image_memory.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

struct Probe {
    const char* what;
    int x, y;
    QColor colour;
};

// Canvas points of the scene below and the colour each must show.
const Probe kProbes[] = {
    {"test pattern, red top bar", 60, 200, QColor(255, 0, 0)},
    {"test pattern, blue bottom bar", 60, 758, QColor(0, 0, 255)},
    {"image card", 540, 1075, QColor(0, 255, 0)},
    {"background clip", 540, 1632, QColor(255, 0, 255)},
    {"empty canvas between the card and the clip", 540, 1350, QColor(0, 0, 0)},
    {"empty canvas corner", 1000, 1880, QColor(0, 0, 0)},
};

std::string probeArgument()
{
    std::string points;
    for (const Probe& p : kProbes)
        points += (points.empty() ? "" : ";") + std::to_string(p.x) + "," + std::to_string(p.y);
    return points;
}

// "probe R,G,B;R,G,B;..." → colours; empty when the line is something else.
std::vector<QColor> parseProbe(const std::string& line)
{
    std::vector<QColor> colours;
    if (line.rfind("probe ", 0) != 0) return colours;
    std::istringstream in(line.substr(6));
    std::string item;
    while (std::getline(in, item, ';')) {
        int r = 0, g = 0, b = 0;
        if (std::sscanf(item.c_str(), "%d,%d,%d", &r, &g, &b) != 3) return {};
        colours.emplace_back(r, g, b);
    }
    return colours;
}

bool near(const QColor& a, const QColor& b)
{
    constexpr int kTolerance = 48;  // codec, chroma subsampling and two colour conversions
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

bool showsScene(const std::vector<QColor>& colours)
{
    if (colours.size() != std::size(kProbes)) return false;
    for (size_t i = 0; i < colours.size(); ++i)
        if (!near(colours[i], kProbes[i].colour)) return false;
    return true;
}

CanvasLayout scene(const std::shared_ptr<const CanvasMedia>& clip)
{
    CanvasLayout layout;
    layout.size = QSize(1080, 1920);
    layout.layers = {canvas_layers::channel(0, 500, 250),
                     canvas_layers::card(1, QSize(400, 200), Qt::green, 500, 560, 30),
                     canvas_layers::clip(2, clip, 500, 850, 20)};
    return layout;
}

TEST(CanvasOutputEndToEnd, CaptureProgramsSeeTheComposedLayersInNv12AndRgb32)
{
    testGuiApplication();
    CameraTestEnvironment environment;
    registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                         u"outputSize", uint32_t(1080 | (1920 << 16)));
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));

    QTemporaryDir dir;
    ClipFileOptions options;
    options.colours = {QColor(255, 0, 255)};
    options.fps = 20;
    const QString clipFile = dir.filePath("background.mp4");
    ASSERT_EQ(writeClipFile(clipFile, options), QString());
    auto clip = std::make_shared<CanvasMedia>();
    clip->file = clipFile;
    clip->loop = true;

    StreamEngine engines[4] = {StreamEngine(nullptr, 0), StreamEngine(nullptr, 1), StreamEngine(nullptr, 2),
                               StreamEngine(nullptr, 3)};
    ASSERT_TRUE(engines[0].start(StreamEngine::TestPattern, QStringLiteral("Corvane"), QString(), QString(),
                                 PhoneDevice(), VideoAcceleration::Automatic, QString(), LocalCameraConfig()));
    std::mutex statusMutex;
    QStringList statuses;
    {
        CanvasComposer composer({&engines[0], &engines[1], &engines[2], &engines[3]}, [&](const QString& text) {
            std::lock_guard lock(statusMutex);
            statuses << text;
        });
        composer.configure(std::nullopt, scene(clip));

        PeerProcess nv12, rgb32;
        ASSERT_TRUE(
            nv12.start(CANVAS_CAPTURE_PROBE, {CAMERA_LIBRARY, "--format", "NV12", "--points", probeArgument()}));
        ASSERT_TRUE(
            rgb32.start(CANVAS_CAPTURE_PROBE, {CAMERA_LIBRARY, "--format", "RGB32", "--points", probeArgument()}));
        for (PeerProcess* probe : {&nv12, &rgb32}) {
            // Loading the camera library under the sanitizers on a busy machine takes a while.
            EXPECT_EQ(probe->readLine(60000).rfind("connected", 0), 0u);
            EXPECT_EQ(probe->readLine(60000), "running");
        }
        // Both probes are read side by side; each is let go (its input closed) once it
        // shows the scene, so that neither keeps looking longer than needed.
        struct Watch {
            const char* name;
            PeerProcess* probe;
            std::vector<std::string> lines;
            std::vector<QColor> last;
            bool done = false;
        } watches[] = {{"NV12", &nv12, {}, {}, false}, {"RGB32", &rgb32, {}, {}, false}};
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 90000 && !(watches[0].done && watches[1].done)) {
            for (Watch& w : watches) {
                if (w.done) continue;
                const std::string line = w.probe->readLine(50);
                if (line.empty()) continue;
                w.lines.push_back(line);
                if (line == "stopped") w.done = true;  // it gave up: out of time
                if (const std::vector<QColor> colours = parseProbe(line); !colours.empty()) w.last = colours;
                if (showsScene(w.last)) {
                    w.done = true;
                    w.probe->closeInput();
                }
            }
        }
        for (const Watch& w : watches) {
            SCOPED_TRACE(w.name);
            std::string tail;
            for (size_t i = w.lines.size() > 8 ? w.lines.size() - 8 : 0; i < w.lines.size(); ++i)
                tail += w.lines[i] + "\n";
            EXPECT_TRUE(showsScene(w.last)) << "last lines:\n" << tail;
            for (size_t i = 0; i < w.last.size() && i < std::size(kProbes); ++i)
                EXPECT_TRUE(near(w.last[i], kProbes[i].colour))
                    << kProbes[i].what << ": " << w.last[i].name().toStdString() << " instead of "
                    << kProbes[i].colour.name().toStdString();
        }
        nv12.closeInput();
        rgb32.closeInput();
        EXPECT_EQ(nv12.wait(), 0);
        EXPECT_EQ(rgb32.wait(), 0);

        // Both capture programs are gone while the output still runs: the composer clears
        // the published frame (not merely lets it go stale) and publishes nothing more.
        SharedFramePeek frame;
        EXPECT_TRUE(frame.waitForCleared()) << "the frame of a camera nobody runs is cleared";
        SharedImageMemory reader(4);
        for (int look = 0; look < 5; ++look) {
            FrameReadTiming timing{};
            EXPECT_EQ(reader.Read([](const CameraFrameLayout&, const uint8_t*, void*) {}, nullptr, &timing, 0),
                      SharedImageMemory::kNoFrame)
                << "nothing is read back or published without a consumer";
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    }
    engines[0].stop();
    QThreadPool::globalInstance()->waitForDone();
    std::lock_guard lock(statusMutex);
    // The renderer and the clips report trouble here; GPU composition enabled is the only
    // news expected. A capture program that a busy machine stops while it copies a frame
    // can keep the frame mutex past the publisher's 100 ms wait: that cycle is retried and
    // reported as such, which is no fault of the scene.
    const QString retried = QStringLiteral("画布摄像头发布失败，正在重试 · 共享帧写入失败");
    for (const QString& text : statuses)
        if (text != retried) {
            EXPECT_EQ(text, QStringLiteral("画布已启用 D3D11 GPU 合成")) << text.toStdString();
        }
}

}  // namespace
