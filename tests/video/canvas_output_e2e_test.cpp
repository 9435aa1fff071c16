// The main road in real processes: the composer publishes scenes of channels, cards and
// looping clips, and capture programs connected to the camera see the layers where the
// scenes put them.
#include "platform/registry/registry_store.h"
#include "sources/stream_engine.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/canvas_layers.h"
#include "tests/video/capture_programs.h"
#include "tests/video/clip_files.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/shared_frame_peek.h"
#include "video/canvas_composer.h"
#include "video/gpu/gpu_device.h"
#include "video/transport/shared_image_memory.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace capture_programs;

// The renderer and the clips report trouble through the status texts; GPU composition
// enabled is the only news expected. A capture program that a busy machine stops while it
// copies a frame can keep the frame mutex past the publisher's 100 ms wait: that cycle is
// retried and reported as such, and the next publication that goes through as well, which
// is no fault of the scene.
void expectOnlyGpuCompositionNews(const QStringList& statuses)
{
    const QString retried = QStringLiteral("画布摄像头发布失败，正在重试 · 等待共享帧锁超时");
    const QString back = QStringLiteral("画布摄像头已恢复发布");
    const QString enabled = QStringLiteral("画布已启用 D3D11 GPU 合成");
    EXPECT_TRUE(statuses.contains(enabled)) << statuses.join(QLatin1Char('\n')).toStdString();
    for (const QString& text : statuses)
        if (text != retried && text != back) {
            EXPECT_EQ(text, enabled) << text.toStdString();
        }
}

void setCameraOutputSize(QSize size)
{
    registry_write_dword(RegistryHive::CurrentUser, u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas",
                         u"outputSize", uint32_t(size.width() | (size.height() << 16)));
}

std::shared_ptr<CanvasMedia> loopingClip(const QTemporaryDir& dir, ClipFileOptions options)
{
    options.fps = 20;
    const QString file = dir.filePath("background.mp4");
    if (!writeClipFile(file, options).isEmpty()) return nullptr;
    auto clip = std::make_shared<CanvasMedia>();
    clip->file = file;
    clip->loop = true;
    return clip;
}

// Canvas points of the portrait scene below and the colour each must show.
const Probes kPortraitProbes = {
    {"test pattern, red top bar", 60, 200, QColor(255, 0, 0)},
    {"test pattern, blue bottom bar", 60, 758, QColor(0, 0, 255)},
    {"image card", 540, 1075, QColor(0, 255, 0)},
    {"background clip", 540, 1632, QColor(255, 0, 255)},
    {"empty canvas between the card and the clip", 540, 1350, QColor(0, 0, 0)},
    {"empty canvas corner", 1000, 1880, QColor(0, 0, 0)},
};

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
    setCameraOutputSize(QSize(1080, 1920));
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));

    QTemporaryDir dir;
    ClipFileOptions options;
    options.colours = {QColor(255, 0, 255)};
    const std::shared_ptr<CanvasMedia> clip = loopingClip(dir, options);
    ASSERT_TRUE(clip);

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
        expectCaptureProgramsSee(kPortraitProbes, {"NV12", "RGB32"});
    }
    engines[0].stop();
    QThreadPool::globalInstance()->waitForDone();
    std::lock_guard lock(statusMutex);
    expectOnlyGpuCompositionNews(statuses);
}

// The machine this program runs on, with no fixture: its CPU-backed graphics device is
// the graphics path, so a looping background clip plays and a chroma-keyed channel shows
// the clip where its key colour was, in the frames a capture program receives.
TEST(CanvasOutputEndToEnd, DefaultMachineComposesAClipAndAChromaKeyedChannel)
{
    testGuiApplication();
    CameraTestEnvironment environment;
    platform::gpu::resetMachine();
    const GpuReport report = GpuDevice::probe();
    ASSERT_FALSE(report.selectedLuid.isEmpty()) << report.error.toStdString();

    const QSize canvas(640, 360);
    setCameraOutputSize(canvas);
    QTemporaryDir dir;
    ClipFileOptions options;
    options.width = 64;
    options.height = 36;
    options.colours = {QColor(255, 0, 255)};
    const std::shared_ptr<CanvasMedia> clip = loopingClip(dir, options);
    ASSERT_TRUE(clip);

    // The channel's left half is the key colour, its right half red.
    VideoFrame picture;
    picture.image = QImage(320, 180, QImage::Format_RGBA8888);
    picture.image.fill(QColor(255, 0, 0));
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 160; ++x) picture.image.setPixelColor(x, y, QColor(0, 255, 0));
    picture.layout = CameraFrameLayout::rgba(320, 180, int32_t(picture.image.bytesPerLine()));
    StreamEngine engines[4] = {StreamEngine(nullptr, 0), StreamEngine(nullptr, 1), StreamEngine(nullptr, 2),
                               StreamEngine(nullptr, 3)};
    engines[0].acceptFrame(picture, 60);

    CanvasLayer keyed = canvas_layers::channel(0);
    keyed.chroma.enabled = true;
    keyed.chroma.color = QColor(0, 255, 0);
    CanvasLayout layout;
    layout.size = canvas;
    layout.layers = {canvas_layers::clip(1, clip), keyed};
    const Probes probes = {
        {"key colour shows the clip beneath", 160, 180, QColor(255, 0, 255)},
        {"keyed channel, left corner", 40, 40, QColor(255, 0, 255)},
        {"channel picture kept", 480, 180, QColor(255, 0, 0)},
        {"channel picture kept, right corner", 600, 320, QColor(255, 0, 0)},
    };

    std::mutex statusMutex;
    QStringList statuses;
    {
        CanvasComposer composer({&engines[0], &engines[1], &engines[2], &engines[3]}, [&](const QString& text) {
            std::lock_guard lock(statusMutex);
            statuses << text;
        });
        composer.configure(std::nullopt, layout);
        expectCaptureProgramsSee(probes, {"RGB32"});
    }
    QThreadPool::globalInstance()->waitForDone();
    std::lock_guard lock(statusMutex);
    expectOnlyGpuCompositionNews(statuses);
}

}  // namespace
