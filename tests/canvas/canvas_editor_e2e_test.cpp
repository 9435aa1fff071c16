// The canvas editor's whole road on the machine this program runs on, with no fixture:
// the user adds a looping background clip, a test-pattern channel whose blue is keyed
// out in the effects dialog, and a card, then starts the output; capture programs in
// other processes see the clip through the keyed area.
#include "tests/canvas/editor_fixture.h"

#include "platform/gpu/adapters.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/capture_programs.h"
#include "tests/video/clip_files.h"
#include "video/gpu/gpu_device.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using namespace capture_programs;

std::shared_ptr<const Assets::Asset> greenCard()
{
    auto asset = std::make_shared<Assets::Asset>();
    asset->id = newCanvasId() + QStringLiteral(".json");
    asset->document.text.clear();
    asset->image = QImage(400, 200, QImage::Format_ARGB32_Premultiplied);
    asset->image.fill(QColor(0, 255, 0));
    return asset;
}

TEST(CanvasEditorEndToEnd, AKeyedChannelShowsTheLoopingClipBehindItInTheCamera)
{
    CameraTestEnvironment environment;
    platform::gpu::resetMachine();
    const GpuReport report = GpuDevice::probe();
    ASSERT_FALSE(report.selectedLuid.isEmpty()) << report.error.toStdString();

    QTemporaryDir dir;
    ClipFileOptions options;
    options.fps = 20;
    options.colours = {QColor(255, 0, 255)};
    const QString file = dir.filePath("background.mp4");
    ASSERT_TRUE(writeClipFile(file, options).isEmpty());

    StreamEngine engines[4] = {{nullptr, 0}, {nullptr, 1}, {nullptr, 2}, {nullptr, 3}};
    ASSERT_TRUE(engines[0].start(StreamEngine::TestPattern, QStringLiteral("Corvane"), QString(), QString(),
                                 PhoneDevice(), VideoAcceleration::Automatic, QString(), LocalCameraConfig()));
    {
        CanvasPreview preview;
        CanvasEditor editor(&preview, nullptr);
        editor.findChild<QComboBox*>("canvasOrientation")->setCurrentIndex(0);  // portrait 1080 × 1920
        editor.setCanvasEnabled(true);
        editor.bindSources({&engines[0], &engines[1], &engines[2], &engines[3]});
        editor.setAvailability(true, true);

        ASSERT_TRUE(editor.addMedia(file));
        editor.addSource(0);
        editor.runDialog = [](QDialog& dialog) {
            dialog.findChild<QCheckBox*>("chromaEnabled")->setChecked(true);
            auto* preset = dialog.findChild<QComboBox*>("chromaPreset");
            preset->setCurrentIndex(1);
            emit preset->activated(1);  // blue screen
            dialog.findChild<QDoubleSpinBox*>("layerPositionY")->setValue(25);
            return int(QDialog::Accepted);
        };
        editor.editLayerEffects();
        editor.addAsset(greenCard());
        ASSERT_EQ(editor.draft().layers.size(), 3u);

        editor.publish();
        ASSERT_TRUE(pumpUntil([&] { return editor.outputLive(); }, 120000))
            << "the draft with its clip and key was rendered and published";
        EXPECT_EQ(editor.output()->size, QSize(1080, 1920));

        const Probes probes = {
            {"test pattern, red top bar", 60, 200, QColor(255, 0, 0)},
            {"keyed blue bar shows the clip", 60, 758, QColor(255, 0, 255)},
            {"card", 540, 960, QColor(0, 255, 0)},
            {"clip below the channel", 540, 1632, QColor(255, 0, 255)},
            {"clip in the corner", 1000, 1880, QColor(255, 0, 255)},
        };
        // The capture programs need the GUI thread free to publish: it runs while they look.
        expectCaptureProgramsSee(probes, {"RGB32"});
        editor.stopOutput();
        editor.shutdown();
    }
    engines[0].stop();
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
