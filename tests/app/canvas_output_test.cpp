// The canvas output from end to end: the launcher's main window with channel 1 running
// the test pattern publishes a scene holding that channel's layer through the output
// bar's button, and a capture program in another process (the capture host of the
// camera tests, loading the registered camera library) reads the picture upright from
// the shared memory; stopping all outputs leaves it black.
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"

#include "language/ui_language.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/pumped_child.h"
#include "tests/video/transport/transport_test_support.h"
#include "tests/app/window_test_support.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include "tests/support/case_name.h"

namespace {

using ProcessResult = PumpedChildResult;

ProcessResult runProgram(const QString& program, const QStringList& arguments)
{
    return runPumpedChild(program, arguments, 240000);
}

enum class Band { Red, Blue, Other };

const char* bandName(Band band)
{
    return band == Band::Red ? "red" : band == Band::Blue ? "blue" : "neither red nor blue";
}

// What a capture program sees: the size it connected in (a negative height is a
// top-down RGB picture) and the bytes of its last sample.
struct Picture {
    QString format;
    int width = 0;
    int height = 0;
    QByteArray bytes;

    // The colour at a point given in fractions of the picture, top-left origin.
    Band bandAt(double fx, double fy) const
    {
        const int w = width, h = std::abs(height);
        const int x = std::clamp(int(fx * w), 0, w - 1), y = std::clamp(int(fy * h), 0, h - 1);
        const auto byte = [this](qsizetype at) { return at < bytes.size() ? uint8_t(bytes[at]) : uint8_t(0); };
        if (format == QLatin1String("NV12")) {
            const qsizetype chroma = qsizetype(w) * h + qsizetype(y / 2) * w + (x / 2) * 2;
            const int u = byte(chroma), v = byte(chroma + 1);
            if (v > 170 && u < 128) return Band::Red;
            if (u > 170 && v < 128) return Band::Blue;
            return Band::Other;
        }
        // RGB32: B, G, R, X; bottom-up unless the height is negative.
        const int row = height > 0 ? h - 1 - y : y;
        const qsizetype at = (qsizetype(row) * w + x) * 4;
        const int b = byte(at), g = byte(at + 1), r = byte(at + 2);
        if (r > 150 && g < 100 && b < 100) return Band::Red;
        if (b > 150 && r < 100 && g < 100) return Band::Blue;
        return Band::Other;
    }
};

class CanvasOutput : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("qemu-i386").isEmpty())
            GTEST_SKIP() << "qemu-user runs the 32-bit registration";
        startInChineseWithEmptySettings();
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
    }

    void TearDown() override
    {
        if (window) {
            window->stopAllOutputs();
            pumpUntil([this] { return !window->anyWindingDown(); });
            window.reset();
        }
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");
    }

    void makeWindow()
    {
        window = makeWindowWithoutGpu(&logger);
        window->show();
        ASSERT_TRUE(pumpUntil([this] { return !window->startingUp(); }, 120000));
    }

    // The capture host connected in this test's format, with the last sample saved.
    Picture capture(int samples)
    {
        Picture picture;
        picture.format = QString::fromLatin1(GetParam());
        const QString path = scratch.filePath(QStringLiteral("sample.bin"));
        QFile::remove(path);
        const ProcessResult host =
            runProgram(QStringLiteral(CAMERA_HOST),
                       {QStringLiteral(CAMERA_LIBRARY), QStringLiteral("--format"), picture.format,
                        QStringLiteral("--samples"), QString::number(samples), QStringLiteral("--timeout-ms"),
                        QStringLiteral("60000"), QStringLiteral("--save"), path});
        lastHostOutput = host.output;
        EXPECT_EQ(host.exitCode, 0) << host.output.toStdString();
        const QRegularExpressionMatch connected =
            QRegularExpression(QStringLiteral("connected \\S+ (\\d+)x(-?\\d+)")).match(host.output);
        EXPECT_TRUE(connected.hasMatch()) << host.output.toStdString();
        picture.width = connected.captured(1).toInt();
        picture.height = connected.captured(2).toInt();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) picture.bytes = file.readAll();
        return picture;
    }

    TransportNamespace transport;
    QTemporaryDir scratch;
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<MainWindow> window;
    QString lastHostOutput;
};

TEST_P(CanvasOutput, TheCameraShowsChannelOneUprightAndGoesBlackWhenAllOutputsStop)
{
    // A fresh machine needs the component installer; afterwards the check is satisfied.
    EXPECT_EQ(runProgram(QStringLiteral(CAMERA_REGISTERED), {}).exitCode, 1);
    const ProcessResult install = runProgram(QStringLiteral(CORVANE_INSTALLER), {QStringLiteral("--install")});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    EXPECT_EQ(runProgram(QStringLiteral(CAMERA_REGISTERED), {}).exitCode, 0);

    makeWindow();
    window->startTestPattern();
    ASSERT_TRUE(pumpUntil([this] { return window->channel(0).engine->frameInfo().hasPicture; }));
    CanvasEditor* editor = window->canvasEditor();
    editor->addSource(0);
    auto* publish = window->findChild<QPushButton*>(QStringLiteral("canvasPublish"));
    ASSERT_NE(publish, nullptr);
    ASSERT_TRUE(pumpUntil([publish] { return publish->isEnabled(); })) << publish->text().toStdString();
    publish->click();
    ASSERT_TRUE(pumpUntil([editor] { return editor->outputLive(); }));
    EXPECT_TRUE(window->anyRunning());
    ASSERT_EQ(editor->output()->layers.size(), 1u);
    EXPECT_EQ(editor->output()->layers[0].channel, 0);

    // The composer starts publishing once a capture program has come; on a loaded
    // machine the first run may be over before its first publication, so a run that saw
    // only black is repeated (bounded).
    Picture live = capture(30);
    for (int attempt = 1; attempt < 10 && lastHostOutput.indexOf(QStringLiteral("black=0")) < 0; ++attempt)
        live = capture(30);
    ASSERT_GT(live.width, 0);
    EXPECT_GE(live.bytes.size(), qsizetype(live.width) * std::abs(live.height)) << lastHostOutput.toStdString();
    EXPECT_NE(lastHostOutput.indexOf(QStringLiteral("black=0")), -1) << lastHostOutput.toStdString();
    // The test pattern's top band is red and its bottom band blue, at both sides.
    for (const double x : {0.1, 0.9}) {
        EXPECT_EQ(live.bandAt(x, 0.03), Band::Red) << "top at " << x << ": " << bandName(live.bandAt(x, 0.03));
        EXPECT_EQ(live.bandAt(x, 0.97), Band::Blue) << "bottom at " << x << ": " << bandName(live.bandAt(x, 0.97));
    }

    window->stopAllOutputs();
    EXPECT_FALSE(editor->outputLive());
    const Picture stopped = capture(5);
    EXPECT_EQ(lastHostOutput.indexOf(QStringLiteral("black=0")), -1) << lastHostOutput.toStdString();
    EXPECT_NE(lastHostOutput.indexOf(QStringLiteral("black=1")), -1) << lastHostOutput.toStdString();
    EXPECT_EQ(stopped.bandAt(0.1, 0.03), Band::Other);
}

INSTANTIATE_TEST_SUITE_P(Formats, CanvasOutput, testing::Values("NV12", "RGB32"), CaseName());

}  // namespace
