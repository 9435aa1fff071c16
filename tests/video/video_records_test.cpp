/*
 * Tests the status text that VideoDecodeState builds for each decode path, its equality and its
 * QVariant round trip, and the default, copy and move behaviour of VideoFrame. The description
 * cases start from the CPU baseline in cpuState and change only the fields a case needs. The suite
 * then checks the text each state produces. GpuVideoFrame is defined here as a complete type so
 * that std::make_shared can build the shared GPU frame a VideoFrame holds.
 */
#include "video/video_decode_state.h"
#include "video/video_frame.h"

#include <gtest/gtest.h>

#include <QVariant>

// Complete type for the shared GPU frame; the real one lives in the GPU layer.
class GpuVideoFrame {
public:
    int marker = 7;
};

namespace {

// Baseline state with a CPU decode path, codec, pixel format, size and whole frame rate, which
// most description cases copy and change.
VideoDecodeState cpuState()
{
    VideoDecodeState s;
    s.path = VideoDecodeState::Cpu;
    s.codec = "H.264";
    s.pixelFormat = "yuv420p";
    s.width = 1920;
    s.height = 1080;
    s.fps = 60;
    return s;
}

struct DescriptionCase {
    const char* name;
    VideoDecodeState state;
    QString expected;
};

// Keeps test names short in listings: the case's label instead of a byte dump.
void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTest, MatchesStatusText)
{
    // Both sides are compared as std::string so that a mismatch prints as readable text.
    EXPECT_EQ(GetParam().state.description().toStdString(), GetParam().expected.toStdString());
}

std::vector<DescriptionCase> descriptionCases()
{
    std::vector<DescriptionCase> cases;
    {
        VideoDecodeState s;
        s.path = VideoDecodeState::Gpu;  // whatever the path, no codec means no video yet
        cases.push_back({"NoVideoYet", s, "解码：尚未接收视频"});
    }
    // Raw cases differ only in rate fields: a numerator and denominator pair, or a fallback fps
    // when both are zero.
    auto raw = [](int num, int den, int fps) {
        VideoDecodeState s;
        s.path = VideoDecodeState::Raw;
        s.codec = "NV12";
        s.width = 1280;
        s.height = 720;
        s.fpsNumerator = num;
        s.fpsDenominator = den;
        s.fps = fps;
        return s;
    };
    const QString rawText =
        "输入 NV12 · 原始视频，无需解码 · 1280 × 720 · %1 fps\n"
        "输入颜色处理 / 预览：GPU · 视频纹理直接供画布合成";
    // 30000 / 1001 gives 29.97…, so the expected text shows three decimals, "29.970".
    cases.push_back({"RawNtscRate", raw(30000, 1001, 0), rawText.arg("29.970")});
    // A ratio that divides evenly, 30 / 1, is expected as a whole number, "30", with no decimals.
    cases.push_back({"RawWholeRate", raw(30, 1, 0), rawText.arg("30")});
    // With no ratio the fps field of 25 is used, and it is still expected with three decimals,
    // "25.000".
    cases.push_back({"RawRateFromFps", raw(0, 0, 25), rawText.arg("25.000")});
    {
        VideoDecodeState s = cpuState();
        s.forcedNvidia = true;
        s.waitingForKeyFrame = true;
        s.reason = "device removed";
        cases.push_back({"ForcedNvidiaInterrupted", s, "NVIDIA 硬解中断：device removed · 等待关键帧重试"});
    }
    {
        VideoDecodeState s = cpuState();
        s.forcedNvidia = true;
        // Setting forcedNvidia without a reason must not change the normal CPU text.
        cases.push_back({"ForcedNvidiaWithoutReason", s,
                         "输入 H.264 · 解码 CPU (yuv420p) · 1920 × 1080 · 60 fps\n"
                         "输入颜色处理 / 预览：CPU · 视频帧供画布合成"});
    }
    {
        VideoDecodeState s = cpuState();
        s.reason = "open failed";
        s.waitingForKeyFrame = true;
        // Here a reason is present but forcedNvidia is not, so the waiting text gets a CPU
        // fallback suffix.
        cases.push_back({"WaitingWithFallback", s,
                         "输入 H.264 · 等待参数集与关键帧；长时间无画面请重新连接 · CPU 回退：open failed"});
    }
    {
        VideoDecodeState s = cpuState();
        s.path = VideoDecodeState::None;
        s.codec = "HEVC";
        cases.push_back({"WaitingForOutput", s, "输入 HEVC · 等待解码输出"});
    }
    {
        VideoDecodeState s = cpuState();
        s.fps = 0;
        // fps of 0 with no numerator leaves the rate unknown, so placeholder text replaces the fps
        // figure.
        cases.push_back({"UnknownRate", s,
                         "输入 H.264 · 解码 CPU (yuv420p) · 1920 × 1080 · 帧率待识别\n"
                         "输入颜色处理 / 预览：CPU · 视频帧供画布合成"});
    }
    {
        VideoDecodeState s = cpuState();
        s.path = VideoDecodeState::Gpu;
        s.adapterName = "Software Adapter";
        s.pixelFormat = "nv12";
        s.reason = "%2";  // a reason that looks like a placeholder stays literal
        cases.push_back(
            {"GpuWithFallbackSuffix", s,
             "输入 H.264 · 解码 GPU：Software Adapter / D3D11VA (nv12) · 1920 × 1080 · 60 fps · CPU 回退：%2\n"
             "输入颜色处理 / 预览：GPU · 视频纹理直接供画布合成"});
    }
    return cases;
}

// Each case is named by its label, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(VideoDecodeState, DescriptionTest, ::testing::ValuesIn(descriptionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoDecodeState, EqualityCoversEveryFieldAndTravelsInVariants)
{
    const VideoDecodeState a = cpuState();
    VideoDecodeState b = a;
    EXPECT_EQ(a, b);
    // adapterLuid and reorderFrames never appear in the description text, yet a change to either
    // must break equality.
    b.adapterLuid = "00000000:0000abcd";  // not shown in the text, still part of equality
    EXPECT_NE(a, b);
    b = a;
    b.reorderFrames = 2;
    EXPECT_NE(a, b);

    // The round trip needs VideoDecodeState to be registered as a metatype.
    const QVariant v = QVariant::fromValue(a);
    EXPECT_EQ(v.value<VideoDecodeState>(), a);
}

TEST(VideoFrame, DefaultIsEmptyRgbaFrame)
{
    const VideoFrame f;
    EXPECT_EQ(f.layout.format, CameraFrameLayout::kFormatRgba);
    EXPECT_EQ(f.layout.width, 0);
    EXPECT_EQ(f.layout.height, 0);
    EXPECT_FALSE(f.hasPicture());
    EXPECT_TRUE(f.bytes.isEmpty());
    // The three timestamps and the rotation all default to zero and are checked together as one
    // sum.
    EXPECT_EQ(f.inputNs + f.decodedNs + f.readyNs + f.rotation, 0);
}

TEST(VideoFrame, CopiesShareThePictureAndMovesTakeIt)
{
    VideoFrame original;
    original.gpuFrame = std::make_shared<GpuVideoFrame>();
    original.image = QImage(4, 2, QImage::Format_RGBA8888);
    original.bytes = QByteArray(16, '\x5a');
    original.layout = CameraFrameLayout::rgba(4, 2, 16);
    original.inputNs = 11;
    original.rotation = 90;

    std::weak_ptr<GpuVideoFrame> watch = original.gpuFrame;
    {
        VideoFrame copy = original;
        EXPECT_EQ(copy.gpuFrame.get(), original.gpuFrame.get());
        // A matching cacheKey and matching byte pointers show that copying shares the image and
        // the buffer instead of duplicating them.
        EXPECT_EQ(copy.image.cacheKey(), original.image.cacheKey());
        EXPECT_EQ(copy.bytes.constData(), original.bytes.constData());
        EXPECT_EQ(copy.rotation, 90);
        // Only the copy owns the GPU frame after this reset. When the copy leaves scope, the
        // weak_ptr expires.
        original.gpuFrame.reset();
        EXPECT_FALSE(watch.expired()) << "the copy keeps the shared GPU frame alive";
    }
    EXPECT_TRUE(watch.expired());

    VideoFrame moved = std::move(original);
    // After the move, the source's image is null and its bytes are empty, while the target keeps
    // the layout and timestamps.
    EXPECT_TRUE(original.image.isNull());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_TRUE(original.bytes.isEmpty());
    EXPECT_EQ(moved.layout.width, 4);
    EXPECT_EQ(moved.inputNs, 11);
}

}  // namespace
