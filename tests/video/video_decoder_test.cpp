/*
 * Exercises VideoDecoder end to end: test streams encoded in the process are pushed unit by unit,
 * and a Recorder collects the pictures and states the decoder hands to its callbacks. Pictures are
 * compared with their sources by PSNR, and the reported state is checked for path, codec, size,
 * frame rate, adapter and reason text. A ScopedMachine decides which graphics adapters the decoder
 * sees, so most cases run once on the CPU path and once on the GPU path. Groups cover waiting for
 * parameter sets and key frames, bad and damaged input, stream changes, size limits, reordered
 * timestamps, adapter choice, fallback after hardware or processing failures, and clip packets.
 */
#include "video/video_decoder.h"

#include "platform/process/usable_cores.h"
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu_fixtures.h"
#include "tests/video/test_streams.h"
#include "video/gpu/gpu_video_frame.h"
#include "video/transport/camera_clock.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

using fixtures::ScopedMachine;

// The reason text the decoder is expected to give when the machine has no hardware adapter, as on
// softwareOnlyMachine(); several tests compare against it or build longer texts from it.
const QString kNoAdapterPassed = QStringLiteral("没有通过解码配置探测的硬件适配器");

// Collects, in arrival order, every frame and every state change the decoder reports, so a test
// can count pictures and compare states after its pushes.
struct Recorder {
    // Frames as delivered by the frame callback; tests clear it between phases to count only the
    // pictures of the next phase.
    std::vector<VideoFrame> frames;
    // Each state handed to the state callback; the CPU test checks that no two neighbours are
    // equal.
    std::vector<VideoDecodeState> states;

    // Builds a decoder whose callbacks append to this Recorder; `luid` asks for a particular
    // adapter, and an empty one leaves the choice to the decoder.
    std::unique_ptr<VideoDecoder> decoder(VideoAcceleration acceleration = VideoAcceleration::Automatic,
                                          const QString& luid = {})
    {
        // The lambdas capture `this`, so the Recorder must outlive the decoder; each test declares
        // the Recorder first, so the decoder is destroyed before it. The int passed with each
        // frame is ignored.
        return std::make_unique<VideoDecoder>([this](const VideoFrame& f, int) { frames.push_back(f); }, acceleration,
                                              [this](const VideoDecodeState& s) { states.push_back(s); }, luid);
    }
};

// Pushes one encoded access unit with its own presentation time, using the codec flag the caller
// states.
bool push(VideoDecoder& decoder, const TestStream::Unit& unit, bool hevc)
{
    // The QByteArray is passed as raw bytes and length; the decoder gets no ownership of them.
    return decoder.push(reinterpret_cast<const uint8_t*>(unit.data.constData()), static_cast<size_t>(unit.data.size()),
                        hevc, unit.pts);
}

// Pushes arbitrary bytes, by default as H.264 with a presentation time of 0; used for hand-made
// and damaged input.
bool push(VideoDecoder& decoder, const QByteArray& data, bool hevc = false, int64_t pts = 0)
{
    return decoder.push(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()), hevc,
                        pts);
}

// The picture of a frame wherever it lives: the CPU image when present, otherwise a copy read back
// from the GPU frame; a null image when neither exists.
QImage pictureOf(const VideoFrame& frame)
{
    if (!frame.image.isNull()) return frame.image;
    // The readback error text is discarded; a failed readback shows up as a low PSNR in the
    // caller.
    QString error;
    return frame.gpuFrame ? frame.gpuFrame->readImage(error) : QImage();
}

// The default H.264 test stream, encoded once on first use and shared by every test that asks for
// it; callers copy units before changing them.
const TestStream& h264Stream()
{
    static const TestStream stream = encodeTestStream({});
    return stream;
}

// Base fixture for the CPU tests: the machine exists before any decoder is built in a test body,
// and the Recorder is ready to hand out decoders.
class VideoDecoderTest : public ::testing::Test {
protected:
    // Software adapter only, so an Automatic decoder falls back to the CPU and reports
    // kNoAdapterPassed as its reason.
    ScopedMachine machine{platform::gpu::softwareOnlyMachine()};
    Recorder recorder;
};

// ---- decoding on the CPU ----

struct CodecCase {
    // The case name, used both for gtest's test name and for PrintTo.
    const char* name;
    // Whether the stream is HEVC rather than H.264; passed to both the encoder and every push.
    bool hevc;
    // The codec name the decoder state is expected to report for this stream.
    const char* codec;
};

// Prints only the name so gtest failure messages stay short instead of dumping the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs each CPU test once per codec listed in the Codecs instantiation.
class CpuDecodeTest : public VideoDecoderTest, public ::testing::WithParamInterface<CodecCase> {};

// Six small pictures, each unit decoded in its own push: there is no reordering, so frame i
// belongs to unit i and source i.
TEST_P(CpuDecodeTest, DecodesEveryUnitToItsSourcePicture)
{
    const CodecCase& c = GetParam();
    // 96 by 64 pixels, the size every layout and state check below expects.
    const TestStream stream = encodeTestStream({.hevc = c.hevc, .width = 96, .height = 64, .frames = 6});
    auto decoder = recorder.decoder();
    // The error text is printed with a failing push so the cause shows in the test log.
    for (const auto& unit : stream.units) EXPECT_TRUE(push(*decoder, unit, c.hevc)) << decoder->error().toStdString();

    // One frame per unit: the decoder held nothing back for later pushes.
    ASSERT_EQ(recorder.frames.size(), stream.units.size());
    for (size_t i = 0; i < recorder.frames.size(); ++i) {
        const VideoFrame& frame = recorder.frames[i];
        ASSERT_FALSE(frame.image.isNull());
        EXPECT_EQ(frame.image.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(frame.layout.format, CameraFrameLayout::kFormatRgba);
        EXPECT_EQ(frame.layout.width, 96);
        EXPECT_EQ(frame.layout.height, 64);
        // The layout's stride must match the RGBA image's real row length, or consumers copying
        // rows would misread the picture.
        EXPECT_EQ(frame.layout.stride0, frame.image.bytesPerLine());
        // The timestamp of each frame is the pts of the unit pushed with it.
        EXPECT_EQ(frame.layout.timestampNs, stream.units[i].pts);
        EXPECT_GT(psnr(frame.image, stream.sources[i]), 30.0) << "picture " << i;
        // The three times follow the picture through input, decode and ready, so each is at least
        // the one before.
        EXPECT_GT(frame.inputNs, 0);
        EXPECT_GE(frame.decodedNs, frame.inputNs);
        EXPECT_GE(frame.readyNs, frame.decodedNs);
    }
    // state() is read after all pushes, so it describes the stream as it finally stands.
    const VideoDecodeState state = decoder->state();
    EXPECT_EQ(state.path, VideoDecodeState::Cpu);
    EXPECT_EQ(state.codec, QString::fromLatin1(c.codec));
    EXPECT_EQ(state.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(state.width, 96);
    EXPECT_EQ(state.height, 64);
    // The stream states its timing, so 30 fps is known from the stream rather than estimated.
    EXPECT_EQ(state.fps, 30);
    EXPECT_TRUE(state.adapterName.isEmpty());
    // Only the software adapter: the GPU was tried and the reason is shown.
    EXPECT_EQ(state.reason, kNoAdapterPassed);
    EXPECT_TRUE(state.description().contains(QStringLiteral(" · CPU 回退：") + kNoAdapterPassed));
    // Neighbouring states always differ, so the state callback fires only when something actually
    // changed.
    for (size_t i = 1; i < recorder.states.size(); ++i) EXPECT_FALSE(recorder.states[i] == recorder.states[i - 1]);
}

// The threads of this process, as the kernel lists them.
long processThreads()
{
    namespace fs = std::filesystem;
    // Each entry under /proc/self/task is one thread, so counting the entries gives the thread
    // count at that moment.
    return long(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Held to one worker, the codec and the picture converter of each stream start no thread:
// every picture is decoded and converted in the pushing thread, and comes out the same.
// Without the limit, a process that may use more than one core starts workers for both,
// which the count sees while a picture is handed on.
TEST_P(CpuDecodeTest, HeldToOneWorkerDecodesEveryStreamInThePushingThreadAlone)
{
    const CodecCase& c = GetParam();
    const TestStream stream = encodeTestStream({.hevc = c.hevc, .width = 96, .height = 64, .frames = 6});
    // Decodes the stream twice with the given worker limit and returns how many threads more than
    // before were alive at the busiest frame callback.
    auto decodeTwoStreams = [&](int workers) {
        // Counted before the decoder exists, so any thread the decoder or its codec starts counts
        // in the difference.
        const long before = processThreads();
        long most = 0;
        std::vector<VideoFrame> frames;
        VideoDecoder decoder(
            [&](const VideoFrame& frame, int) {
                // Sampled inside the frame callback, while a picture is being handed on and any
                // codec or converter workers are still alive.
                most = std::max(most, processThreads());
                frames.push_back(frame);
            },
            VideoAcceleration::CpuOnly);
        // 1 is the held case; 0 is the run without the limit described above.
        decoder.setWorkerThreads(workers);
        for (int round = 0; round < 2; ++round) {  // each stream opens a codec and a converter anew
            frames.clear();
            // reset() before each round makes the next stream open its codec and converter anew,
            // so both rounds can start workers.
            decoder.reset();
            for (const auto& unit : stream.units) EXPECT_TRUE(push(decoder, unit, c.hevc));
            EXPECT_EQ(frames.size(), stream.units.size());
            if (!frames.empty()) {
                EXPECT_GT(psnr(frames.back().image, stream.sources.back()), 30.0);
            }
        }
        // With no frames at all `most` stays 0 and the result is negative, which fails the check
        // of the held case.
        return most - before;
    };
    EXPECT_EQ(decodeTwoStreams(1), 0);
    // A process limited to one core gets no extra workers even without the limit, so the second
    // check is only meaningful with more cores.
    if (process_usable_cores() > 1) {
        EXPECT_GT(decodeTwoStreams(0), 0);
    }
}

// The third argument turns each case into its readable name, which appears in the test's full
// name.
INSTANTIATE_TEST_SUITE_P(Codecs, CpuDecodeTest,
                         ::testing::Values(CodecCase{"H264", false, "H.264"}, CodecCase{"HEVC", true, "HEVC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without timing information in the stream, the decoder has to derive the rate from the gaps
// between timestamps.
TEST_F(VideoDecoderTest, EstimatesTheFrameRateFromTimestampsWhenTheStreamStatesNone)
{
    // One key frame for all 14 pictures, so only the first unit carries parameter sets and the
    // rest are ordinary pictures.
    const TestStream stream = encodeTestStream(
        {.hevc = true, .width = 64, .height = 48, .frames = 14, .keyInterval = 14, .timingInfo = false});
    auto decoder = recorder.decoder();
    // Twelve units are not yet enough for an estimate: the rate stays 0 and the description says
    // it is still to be determined.
    for (size_t i = 0; i < 12; ++i) ASSERT_TRUE(push(*decoder, stream.units[i], true));
    EXPECT_EQ(decoder->state().fps, 0);
    EXPECT_TRUE(decoder->state().description().contains(QStringLiteral("帧率待识别")));
    ASSERT_TRUE(push(*decoder, stream.units[12], true));  // the 12th step of 33,333,333 ns
    EXPECT_EQ(decoder->state().fps, 30);
}

// ---- waiting for parameter sets and a key frame ----

TEST_F(VideoDecoderTest, HoldsBackEverythingUntilParameterSetsAndAKeyFrame)
{
    // The shared H.264 stream; units 0 and 3 are key frames and units 1 and 2 are not, as the
    // checks below require.
    const TestStream& stream = h264Stream();
    AnnexBParameterSets sets;
    // Collects the SPS and PPS carried in the first unit so they can later be sent on their own,
    // ahead of any slice.
    sets.inspect(reinterpret_cast<const uint8_t*>(stream.units[0].data.constData()), stream.units[0].data.size(),
                 false);
    // Copied before the decoder is built so the shared stream data stays untouched.
    QByteArray keySlices = stream.units[0].data;
    auto decoder = recorder.decoder();

    // A key frame without parameter sets, and a non-key unit, are dropped while waiting.
    AnnexBParameterSets sliceOnly;
    // units[1] is not a key frame: accepted, decoded into nothing, and the decoder keeps waiting.
    EXPECT_TRUE(push(*decoder, stream.units[1], false));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);
    // The codec is reported from the first push even though nothing decoded yet.
    EXPECT_EQ(decoder->state().codec, QStringLiteral("H.264"));
    // The description begins with the input codec and the waiting notice.
    EXPECT_TRUE(decoder->state().description().startsWith(QStringLiteral("输入 H.264 · 等待参数集与关键帧")));

    // Parameter sets alone are accepted and decode nothing.
    EXPECT_TRUE(push(*decoder, sets.sps + sets.pps));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);

    // The key frame with its own parameter sets ends the wait and gives the first picture.
    EXPECT_TRUE(push(*decoder, stream.units[0], false));
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_FALSE(decoder->state().waitingForKeyFrame);

    // After a discontinuity the next non-key unit waits again; the next key frame resumes.
    decoder->discontinuity();
    // discontinuity() alone sets the waiting flag again, before any unit arrives.
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);
    // Dropped while waiting: the frame count stays at 1.
    EXPECT_TRUE(push(*decoder, stream.units[1], false));
    EXPECT_EQ(recorder.frames.size(), 1u);
    // units[3] must be the next key frame of the default stream; it decodes straight away with the
    // stored parameter sets.
    EXPECT_TRUE(push(*decoder, stream.units[3], false));
    EXPECT_EQ(recorder.frames.size(), 2u);
}

// HEVC needs its VPS besides SPS and PPS: a key frame that comes without one is held back.
TEST_F(VideoDecoderTest, HoldsBackAnHevcKeyFrameWithoutItsVps)
{
    // Three HEVC pictures with the default size; unit 0 is the key frame with VPS, SPS and PPS.
    const TestStream stream = encodeTestStream({.hevc = true, .frames = 3});
    // The first unit without its VPS NAL unit (type 32).
    const QByteArray& whole = stream.units[0].data;
    // Only four-byte start codes are searched, so a NAL unit introduced by a three-byte code stays
    // inside the piece before it.
    const QByteArray startCode("\x00\x00\x00\x01", 4);
    QByteArray withoutVps;
    // Walks from start code to start code; each piece runs up to the next start code, or to the
    // end for the last one.
    for (qsizetype at = whole.indexOf(startCode); at >= 0;) {
        const qsizetype next = whole.indexOf(startCode, at + 4);
        const QByteArray unit = whole.mid(at, next < 0 ? -1 : next - at);
        // The HEVC NAL header's type sits in bits 1 to 6 of the first byte after the start code;
        // every piece except the VPS is kept.
        if (((static_cast<uint8_t>(unit[4]) >> 1) & 0x3F) != 32) withoutVps += unit;
        at = next;
    }
    // Proves a VPS was found and removed, so the test does not pass on an unchanged unit.
    ASSERT_LT(withoutVps.size(), whole.size());

    auto decoder = recorder.decoder();
    // Accepted but held back: SPS and PPS arrived, yet the key frame cannot decode without the
    // VPS.
    EXPECT_TRUE(push(*decoder, withoutVps, true));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);
    EXPECT_EQ(decoder->state().codec, QStringLiteral("HEVC"));
    // Pushing the whole stream, starting with the complete first unit, decodes every picture.
    for (const auto& unit : stream.units) EXPECT_TRUE(push(*decoder, unit, true));
    EXPECT_EQ(recorder.frames.size(), stream.units.size());
}

// ---- bad input ----

struct BadInputCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // The bytes pushed as one H.264 unit into a running stream.
    QByteArray data;
    // The error text expected afterwards; empty for the case that sets no text.
    QString error;
};

// Prints only the name so failures stay readable.
void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadInputTest : public VideoDecoderTest, public ::testing::WithParamInterface<BadInputCase> {};

// Two good units decode first, so the decoder holds parameter sets and a running stream when the
// bad input arrives.
TEST_P(BadInputTest, IsRefusedAndLosesNothing)
{
    const TestStream& stream = h264Stream();
    auto decoder = recorder.decoder();
    ASSERT_TRUE(push(*decoder, stream.units[0], false));
    ASSERT_TRUE(push(*decoder, stream.units[1], false));

    // Every case is refused with false, the empty one included.
    EXPECT_FALSE(push(*decoder, GetParam().data));
    // The Empty case is refused without an error text; the others report the invalid Annex-B text.
    EXPECT_EQ(decoder->error(), GetParam().error);
    // The refused input adds no picture and takes none of the two already delivered.
    EXPECT_EQ(recorder.frames.size(), 2u);

    // The stream goes on where it was: the stored parameter sets are intact.
    for (size_t i = 2; i < stream.units.size(); ++i) EXPECT_TRUE(push(*decoder, stream.units[i], false));
    ASSERT_EQ(recorder.frames.size(), stream.units.size());
    EXPECT_GT(psnr(recorder.frames.back().image, stream.sources.back()), 30.0);
    // A successful push clears the error left by the refused one.
    EXPECT_TRUE(decoder->error().isEmpty());
}

// The error text every malformed case except Empty expects.
const QString kInvalid = QStringLiteral("收到无效的 Annex-B 视频数据");

// The byte sequences are fixed inputs; their names state which parsing rule each is meant to hit.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(BadInputCase{"Empty", QByteArray(), QString()},
                      BadInputCase{"Garbage", QByteArray("\x17\x42\x99\x01\x00\x00\x01\x65\x88", 9), kInvalid},
                      BadInputCase{"EmptyNalUnit", QByteArray("\x00\x00\x01\x00\x00\x00\x01\x65\x88", 9), kInvalid},
                      BadInputCase{"ForbiddenBit", QByteArray("\x00\x00\x00\x01\xE5\x88\x80", 7), kInvalid},
                      BadInputCase{"TooShort", QByteArray("\x00\x01", 2), kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// With no parameter sets yet, slice-looking garbage is accepted and silently dropped instead of
// refused.
TEST_F(VideoDecoderTest, GarbageBeforeAnyParameterSetsYieldsNoPicture)
{
    auto decoder = recorder.decoder();
    // A start code and header byte followed by 200 filler bytes.
    QByteArray garbage("\x00\x00\x00\x01\x65", 5);
    // Every filler byte is odd and so non-zero, which keeps any further start code out of the
    // data: the whole buffer stays one NAL unit.
    for (int i = 0; i < 200; ++i) garbage.append(static_cast<char>((i * 73 + 11) & 0xFF) | 1);
    EXPECT_TRUE(push(*decoder, garbage));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);
}

// Garbage that passes for slices in the middle of a running stream gives no picture; the
// decoder waits for the next key frame, where the stream comes back on its own.
struct GarbageCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // Whether the stream and the garbage headers are HEVC.
    bool hevc;
    // The adapters the machine shows; empty gives the CPU path.
    std::vector<platform::gpu::AdapterFixture> adapters;
    // The path expected before and after the garbage, compared with state().path.
    int path;
};

// Prints only the name so failures stay readable.
void PrintTo(const GarbageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Not derived from VideoDecoderTest: each case builds its own machine from its adapter list.
class GarbageTest : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(GarbageTest, GarbageSlicesMidStreamYieldNoPicture)
{
    const bool hevc = GetParam().hevc;
    ScopedMachine machine(fixtures::machineWith(GetParam().adapters));
    Recorder recorder;
    // keyInterval 3 makes units 0, 3 and 6 key frames; nine pictures give three groups.
    const TestStream stream = encodeTestStream({.hevc = hevc, .frames = 9, .keyInterval = 3});
    auto decoder = recorder.decoder();
    // The first group decodes, so the garbage arrives in a running stream.
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(push(*decoder, stream.units[i], hevc));
    ASSERT_EQ(recorder.frames.size(), 3u);
    // Confirms the machine put the decoder on the intended path before the garbage arrives.
    ASSERT_EQ(decoder->state().path, GetParam().path);

    // Slice headers of key and other pictures: H.264 IDR / non-IDR, HEVC IDR_W_RADL / TRAIL_R.
    const QByteArray headers[2] = {hevc ? QByteArray("\x26\x01", 2) : QByteArray("\x65", 1),
                                   hevc ? QByteArray("\x02\x01", 2) : QByteArray("\x41", 1)};
    // A fixed seed makes the garbage, and so any failure, repeat from run to run.
    unsigned seed = 77;
    // Alternates key and non-key slice headers; lengths grow from 40 to 481 bytes over the 64
    // rounds.
    for (int round = 0; round < 64; ++round) {
        QByteArray garbage = QByteArray("\x00\x00\x00\x01", 4) + headers[round % 2];
        for (int i = 0; i < 40 + round * 7; ++i) {
            // A linear congruential step; bits 16 to 23 of the seed give the next byte.
            seed = seed * 1103515245u + 12345u;
            garbage.append(static_cast<char>(((seed >> 16) & 0xFF) | 0x01));  // never a start code
        }
        // The result is ignored: garbage may be accepted or refused, and only the absence of
        // pictures is checked.
        push(*decoder, garbage, hevc);
    }
    // The frame count is unchanged by all 64 garbage units.
    EXPECT_EQ(recorder.frames.size(), 3u) << "a picture was made from garbage";

    recorder.frames.clear();
    // units[3] is the next key frame, where decoding resumes without being told about the garbage.
    for (size_t i = 3; i < stream.units.size(); ++i) EXPECT_TRUE(push(*decoder, stream.units[i], hevc));
    ASSERT_EQ(recorder.frames.size(), stream.units.size() - 3);
    for (size_t i = 0; i < recorder.frames.size(); ++i)
        EXPECT_GT(psnr(pictureOf(recorder.frames[i]), stream.sources[i + 3]), 30.0) << i;
    EXPECT_FALSE(decoder->state().waitingForKeyFrame);
    // Bad data is no device failure: the GPU path stays on the GPU.
    EXPECT_EQ(decoder->state().path, GetParam().path);
    // On the GPU path no fallback reason appears; the CPU path may carry its usual one.
    EXPECT_TRUE(decoder->state().reason.isEmpty() || GetParam().path == VideoDecodeState::Cpu);
}

// Both codecs on both paths; the AMD fixture brings the GPU path.
INSTANTIATE_TEST_SUITE_P(Streams, GarbageTest,
                         ::testing::Values(GarbageCase{"H264Cpu", false, {}, VideoDecodeState::Cpu},
                                           GarbageCase{"HevcCpu", true, {}, VideoDecodeState::Cpu},
                                           GarbageCase{"H264Gpu", false, {fixtures::amd()}, VideoDecodeState::Gpu},
                                           GarbageCase{"HevcGpu", true, {fixtures::amd()}, VideoDecodeState::Gpu}),
                         [](const auto& info) { return std::string(info.param.name); });

// Truncated and corrupted access units give no picture on either path: the decoder waits
// for the next key frame and resumes there without being told of the loss.
TEST(VideoDecoderDamageTest, RecoversAtTheNextKeyFrameAfterTruncatedAndCorruptedUnits)
{
    const TestStream& stream = h264Stream();
    // Runs once with no adapters and once with the AMD fixture, covering both decode paths with
    // the same damage.
    for (const auto& adapters : {std::vector<platform::gpu::AdapterFixture>{}, std::vector{fixtures::amd()}}) {
        ScopedMachine machine(fixtures::machineWith(adapters));
        Recorder recorder;
        auto decoder = recorder.decoder();
        ASSERT_TRUE(push(*decoder, stream.units[0], false));
        // The path the first key frame chose, so the checks below can require the decoder to stay
        // on it.
        const int path = decoder->state().path;

        // The first half of the key frame: its parameter sets survive but the slice data is cut.
        QByteArray truncated = stream.units[0].data.left(stream.units[0].data.size() / 2);
        QByteArray corrupted = stream.units[1].data;
        // From one third of the way in, every third byte is overwritten, damaging the slice data
        // of unit 1.
        for (qsizetype i = corrupted.size() / 3; i < corrupted.size(); i += 3) corrupted[i] = static_cast<char>(0x5A);
        // Results are ignored: either unit may be refused or dropped, and only the count of
        // pictures matters.
        push(*decoder, truncated);
        push(*decoder, corrupted);
        EXPECT_EQ(recorder.frames.size(), 1u) << "path " << path;
        EXPECT_TRUE(decoder->state().waitingForKeyFrame);
        EXPECT_TRUE(push(*decoder, stream.units[2], false));  // not a key frame: dropped
        EXPECT_EQ(recorder.frames.size(), 1u);

        // units[3] is the next key frame; everything from there decodes.
        recorder.frames.clear();
        for (size_t i = 3; i < stream.units.size(); ++i) EXPECT_TRUE(push(*decoder, stream.units[i], false));
        ASSERT_EQ(recorder.frames.size(), stream.units.size() - 3);
        for (size_t i = 0; i < recorder.frames.size(); ++i)
            EXPECT_GT(psnr(pictureOf(recorder.frames[i]), stream.sources[i + 3]), 30.0);
        // Damaged input does not move the decoder to the other path.
        EXPECT_EQ(decoder->state().path, path);
        EXPECT_FALSE(decoder->state().waitingForKeyFrame);
    }
}

// The worker may reset, flush or read the decoder while a receiver thread pushes into it;
// every call takes the decoder's lock, and the decoder still decodes afterwards.
TEST_F(VideoDecoderTest, OtherThreadsMayResetFlushAndReadWhileUnitsArePushed)
{
    const TestStream& stream = h264Stream();
    auto decoder = recorder.decoder();
    // Tells the worker to stop once all pushes are done.
    std::atomic<bool> done{false};
    // Counts the worker's calls and picks which one comes next.
    std::atomic<int> calls{0};
    std::thread worker([&] {
        while (!done.load()) {
            // Cycles through discontinuity, description, reset and error so each meets pushes in
            // progress.
            switch (calls.fetch_add(1) % 4) {
                case 0:
                    decoder->discontinuity();
                    break;
                case 1:
                    (void)decoder->state().description();
                    break;
                case 2:
                    decoder->reset();
                    break;
                default:
                    (void)decoder->error();
                    break;
            }
        }
    });
    for (int round = 0; round < 40; ++round)
        for (const auto& unit : stream.units) push(*decoder, unit, false);
    done = true;
    worker.join();
    // The worker made at least one call, so the calls really overlapped the pushes.
    EXPECT_GT(calls.load(), 0);

    recorder.frames.clear();
    // A final reset then a full stream shows the decoder works normally after the concurrent
    // calls.
    decoder->reset();
    for (const auto& unit : stream.units) EXPECT_TRUE(push(*decoder, unit, false));
    ASSERT_EQ(recorder.frames.size(), stream.units.size());
    EXPECT_GT(psnr(recorder.frames.back().image, stream.sources.back()), 30.0);
}

// Mid-stream changes are followed on both decode paths.
struct MachineCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // Adapters for the machine; empty means the CPU path.
    std::vector<platform::gpu::AdapterFixture> adapters;
    // The path expected throughout, compared with state().path.
    int path;
};

// Prints only the name so failures stay readable.
void PrintTo(const MachineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the stream change test on each machine of the Paths instantiation.
class StreamChangeTest : public ::testing::TestWithParam<MachineCase> {};

// A resolution change within H.264, then a switch to HEVC, both on one decoder.
TEST_P(StreamChangeTest, FollowsAResolutionChangeAndACodecChange)
{
    ScopedMachine machine(fixtures::machineWith(GetParam().adapters));
    Recorder recorder;
    const TestStream& first = h264Stream();
    // A larger H.264 stream that starts with its own key frame and parameter sets.
    const TestStream larger = encodeTestStream({.width = 128, .height = 80, .frames = 3, .phase = 1});
    // A small HEVC stream pushed after the H.264 ones.
    const TestStream hevc = encodeTestStream({.hevc = true, .width = 64, .height = 48, .frames = 3, .phase = 2});
    auto decoder = recorder.decoder();
    for (const auto& unit : first.units) ASSERT_TRUE(push(*decoder, unit, false));
    // Each larger unit decodes right away: the new parameter sets replace the old ones without a
    // wait.
    for (const auto& unit : larger.units) ASSERT_TRUE(push(*decoder, unit, false)) << decoder->error().toStdString();
    // Not one picture of either stream is lost across the change.
    ASSERT_EQ(recorder.frames.size(), first.units.size() + larger.units.size());
    EXPECT_EQ(pictureOf(recorder.frames.back()).size(), QSize(128, 80));
    EXPECT_GT(psnr(pictureOf(recorder.frames.back()), larger.sources.back()), 30.0);
    // The state follows the new size.
    EXPECT_EQ(decoder->state().width, 128);
    EXPECT_EQ(decoder->state().path, GetParam().path);

    // HEVC on the same decoder: the H.264 parameter sets are forgotten, a non-key HEVC
    // unit waits, the HEVC key frame decodes.
    recorder.frames.clear();
    // A non-key HEVC unit arrives first, so nothing can decode yet.
    EXPECT_TRUE(push(*decoder, hevc.units[1], true));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(decoder->state().waitingForKeyFrame);
    EXPECT_EQ(decoder->state().codec, QStringLiteral("HEVC"));
    // Until an HEVC key frame decodes, the state carries no size.
    EXPECT_EQ(decoder->state().width, 0);
    // The whole HEVC stream, key frame first, decodes on the same decoder.
    for (const auto& unit : hevc.units) ASSERT_TRUE(push(*decoder, unit, true)) << decoder->error().toStdString();
    ASSERT_EQ(recorder.frames.size(), hevc.units.size());
    EXPECT_EQ(pictureOf(recorder.frames.back()).size(), QSize(64, 48));
    EXPECT_GT(psnr(pictureOf(recorder.frames.back()), hevc.sources.back()), 30.0);
    EXPECT_EQ(decoder->state().path, GetParam().path);
    EXPECT_EQ(decoder->state().codec, QStringLiteral("HEVC"));
}

// Runs the stream change test on the CPU path and on the AMD GPU path.
INSTANTIATE_TEST_SUITE_P(Paths, StreamChangeTest,
                         ::testing::Values(MachineCase{"Cpu", {}, VideoDecodeState::Cpu},
                                           MachineCase{"Gpu", {fixtures::amd()}, VideoDecodeState::Gpu}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures beyond 4096 in either dimension are refused with the size text on either path
// (the GPU path retries the key frame on the CPU, which refuses it too); the next key
// frame of a stream within the limit decodes again.
TEST(VideoDecoderLimitTest, RefusesPicturesBeyond4096AndRecoversAtTheNextKeyFrame)
{
    // The normal stream used to prove the decoder recovers.
    const TestStream& normal = h264Stream();
    // Each of the two machines is tried with a picture 16 pixels too wide and one 16 pixels too
    // tall.
    for (const auto& adapters : {std::vector<platform::gpu::AdapterFixture>{}, std::vector{fixtures::amd()}})
        for (const QSize size : {QSize(4112, 16), QSize(16, 4112)}) {
            // A fresh machine and decoder for every combination, so no case inherits state from
            // another.
            ScopedMachine machine(fixtures::machineWith(adapters));
            // One key frame of the oversized size.
            const TestStream oversized =
                encodeTestStream({.width = size.width(), .height = size.height(), .frames = 1, .keyInterval = 1});
            Recorder recorder;
            auto decoder = recorder.decoder();
            // Refused with false; the width goes into the failure message to tell the cases apart.
            EXPECT_FALSE(push(*decoder, oversized.units[0], false)) << size.width();
            EXPECT_EQ(decoder->error(), QStringLiteral("视频尺寸超出 4096×4096"));
            // Nothing was delivered from the oversized picture.
            EXPECT_TRUE(recorder.frames.empty());

            // The same decoder takes the normal stream right after the refusal.
            for (const auto& unit : normal.units)
                EXPECT_TRUE(push(*decoder, unit, false)) << decoder->error().toStdString();
            ASSERT_EQ(recorder.frames.size(), normal.units.size());
            EXPECT_GT(psnr(pictureOf(recorder.frames.back()), normal.sources.back()), 30.0);
            // The state reports the normal stream's width.
            EXPECT_EQ(decoder->state().width, 96);
            // The size error is cleared by the successful pushes.
            EXPECT_TRUE(decoder->error().isEmpty());
        }
}

// The input time of each access unit stays with its own picture, also when the stream
// sends pictures out of display order.
struct TimingCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // Adapters for the machine; empty means the CPU path.
    std::vector<platform::gpu::AdapterFixture> adapters;
};

// Prints only the name so failures stay readable.
void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the reorder test on the CPU path and on the AMD GPU path.
class ReorderTimingTest : public ::testing::TestWithParam<TimingCase> {};

// With B-frames, pictures leave the decoder in display order, not push order, yet each must carry
// the times of the unit it came from.
TEST_P(ReorderTimingTest, EachPictureKeepsTheTimesOfItsOwnAccessUnit)
{
    ScopedMachine machine(fixtures::machineWith(GetParam().adapters));
    // One key frame and two B-frames, so units arrive out of display order.
    const TestStream stream = encodeTestStream({.frames = 12, .keyInterval = 12, .bFrames = 2});
    bool reordered = false;
    // Any unit with a smaller pts than the one before proves reordering happened.
    for (size_t i = 1; i < stream.units.size(); ++i) reordered |= stream.units[i].pts < stream.units[i - 1].pts;
    ASSERT_TRUE(reordered) << "the encoder made no B-frames";

    Recorder recorder;
    auto decoder = recorder.decoder();
    // Keyed by pts, so each picture can be matched with the push of its own unit.
    std::map<int64_t, std::pair<int64_t, int64_t>> pushWindow;  // pts -> clock before and after its push
    for (const auto& unit : stream.units) {
        const int64_t before = CameraClockNs();
        EXPECT_TRUE(push(*decoder, unit, false)) << decoder->error().toStdString();
        // The clock after the push closes the window the picture's input time must fall in.
        pushWindow[unit.pts] = {before, CameraClockNs()};
    }
    // drain() releases the pictures still held for reordering; without it the last ones would be
    // missing.
    EXPECT_TRUE(decoder->drain()) << decoder->error().toStdString();

    ASSERT_EQ(recorder.frames.size(), stream.units.size());
    std::set<int64_t> seen;
    for (const VideoFrame& frame : recorder.frames) {
        // The picture's timestamp identifies its unit.
        const int64_t pts = frame.layout.timestampNs;
        ASSERT_EQ(pushWindow.count(pts), 1u) << pts;
        // Each pts appears only once, so no picture is duplicated or given another's time.
        EXPECT_TRUE(seen.insert(pts).second) << pts;
        const auto [before, after] = pushWindow[pts];
        // The input time lies within the window of its own unit's push.
        EXPECT_GE(frame.inputNs, before) << pts;
        EXPECT_LE(frame.inputNs, after) << pts;
        EXPECT_GE(frame.decodedNs, frame.inputNs);
        EXPECT_GE(frame.readyNs, frame.decodedNs);
        // Assumes the pts of source i lies near (i + 1) steps of 33,333,333 ns; integer division
        // turns 66,666,667 into 2, which gives index 1.
        const size_t index = static_cast<size_t>(pts / 33'333'333 - 1);
        ASSERT_LT(index, stream.sources.size());
        EXPECT_GT(psnr(pictureOf(frame), stream.sources[index]), 30.0) << pts;
    }
}

// Runs the reorder test on the CPU path and on the AMD GPU path.
INSTANTIATE_TEST_SUITE_P(Paths, ReorderTimingTest,
                         ::testing::Values(TimingCase{"Cpu", {}}, TimingCase{"Gpu", {fixtures::amd()}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- GPU path and its fallbacks ----

struct PathCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // Adapters the machine shows to the decoder.
    std::vector<platform::gpu::AdapterFixture> adapters;
    // The acceleration policy the decoder is built with.
    VideoAcceleration acceleration;
    // Whether the stream is HEVC.
    bool hevc;
    // The expected path, compared as it stands with state().path.
    int path;
    // Whether the state must report the forced NVIDIA policy.
    bool forcedNvidia;
    // The adapter name the state must report; empty when no adapter is used.
    const char* adapterName;
    // Empty means the reason must be empty; otherwise the reason must begin with this text.
    const char* reasonStart;
    // The pixel format the state must report.
    const char* pixelFormat = "";
    // Encodes a 10-bit stream instead of an 8-bit one.
    bool tenBit = false;
    const char* luid = "";  // the adapter the channel asks for
};

// Prints only the name so failures stay readable.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the path test on every machine of the Machines instantiation.
class DecodePathTest : public ::testing::TestWithParam<PathCase> {};

// Three pictures on the case's machine and policy, then checks which adapter was used and what the
// state says about the choice.
TEST_P(DecodePathTest, ChoosesTheAdapterAndReportsWhy)
{
    const PathCase& c = GetParam();
    ScopedMachine machine(fixtures::machineWith(c.adapters));
    const TestStream stream = encodeTestStream({.hevc = c.hevc, .frames = 3, .tenBit = c.tenBit});
    Recorder recorder;
    // An empty luid leaves the adapter choice to the decoder.
    auto decoder = recorder.decoder(c.acceleration, QString::fromLatin1(c.luid));
    for (const auto& unit : stream.units) EXPECT_TRUE(push(*decoder, unit, c.hevc)) << decoder->error().toStdString();

    ASSERT_EQ(recorder.frames.size(), stream.units.size());
    const VideoDecodeState state = decoder->state();
    EXPECT_EQ(state.path, c.path);
    EXPECT_EQ(state.forcedNvidia, c.forcedNvidia);
    EXPECT_EQ(state.adapterName, QString::fromUtf8(c.adapterName));
    // A reason prefix is enough because reasons can go on with details after the fixed part.
    if (*c.reasonStart == '\0')
        EXPECT_TRUE(state.reason.isEmpty()) << state.reason.toStdString();
    else
        EXPECT_TRUE(state.reason.startsWith(QString::fromUtf8(c.reasonStart))) << state.reason.toStdString();
    const VideoFrame& last = recorder.frames.back();
    // A GPU frame is present exactly when the GPU path was taken.
    EXPECT_EQ(last.gpuFrame != nullptr, c.path == VideoDecodeState::Gpu);
    EXPECT_EQ(state.pixelFormat, QString::fromLatin1(c.pixelFormat));
    if (c.path == VideoDecodeState::Gpu) {
        // GPU pictures come out as NV12 and keep the pts of their unit.
        EXPECT_EQ(last.layout.format, CameraFrameLayout::kFormatNv12);
        EXPECT_EQ(last.layout.timestampNs, stream.units.back().pts);
        // The description names the adapter and the decoder's pixel format.
        EXPECT_TRUE(state.description().contains(
            QStringLiteral("GPU：%1 / D3D11VA (%2)").arg(state.adapterName, state.pixelFormat)));
    }
    // The picture is right whichever path produced it.
    EXPECT_GT(psnr(pictureOf(last), stream.sources.back()), 30.0);
}

// An AMD fixture with only its first decode profile; the HEVC fallback case relies on that profile
// not covering HEVC.
platform::gpu::AdapterFixture h264Only()
{
    platform::gpu::AdapterFixture a = fixtures::amd();
    a.decodeProfiles.resize(1);
    return a;
}

// Fields are positional in PathCase order; cases that ask for an adapter also give the 10-bit flag
// to reach the luid field.
INSTANTIATE_TEST_SUITE_P(
    Machines, DecodePathTest,
    ::testing::Values(
        PathCase{"AmdAutomatic",
                 {fixtures::amd()},
                 VideoAcceleration::Automatic,
                 false,
                 2,
                 false,
                 "AMD Radeon RX 7600",
                 "",
                 "nv12"},
        PathCase{"AmdHevc",
                 {fixtures::amd()},
                 VideoAcceleration::Automatic,
                 true,
                 2,
                 false,
                 "AMD Radeon RX 7600",
                 "",
                 "nv12"},
        PathCase{"AmdHevcMain10",
                 {fixtures::amd()},
                 VideoAcceleration::Automatic,
                 true,
                 2,
                 false,
                 "AMD Radeon RX 7600",
                 "",
                 "p010le",
                 true},
        // The machine this program runs on (software adapter and CPU-backed device): the
        // graphics path, never the forced NVIDIA policy.
        PathCase{"ThisMachine",
                 {platform::gpu::cpuAdapter()},
                 VideoAcceleration::Automatic,
                 false,
                 2,
                 false,
                 "Corvane CPU Graphics",
                 "",
                 "nv12"},
        PathCase{"ThisMachineHevcMain10",
                 {platform::gpu::cpuAdapter()},
                 VideoAcceleration::Automatic,
                 true,
                 2,
                 false,
                 "Corvane CPU Graphics",
                 "",
                 "p010le",
                 true},
        PathCase{"NvidiaBecomesForced",
                 {fixtures::nvidia(), fixtures::amd()},
                 VideoAcceleration::Automatic,
                 false,
                 2,
                 true,
                 "NVIDIA GeForce RTX 4070",
                 "",
                 "nv12"},
        PathCase{"CpuOnlyNeverTouchesTheGpu",
                 {fixtures::amd()},
                 VideoAcceleration::CpuOnly,
                 false,
                 1,
                 false,
                 "",
                 "",
                 "yuv420p"},
        PathCase{
            "CpuMain10", {fixtures::amd()}, VideoAcceleration::CpuOnly, true, 1, false, "", "", "yuv420p10le", true},
        PathCase{"SoftwareAdapterOnly",
                 {},
                 VideoAcceleration::Automatic,
                 false,
                 1,
                 false,
                 "",
                 "没有通过解码配置探测的硬件适配器",
                 "yuv420p"},
        PathCase{"HevcUnsupportedFallsBackAtOpen",
                 {h264Only()},
                 VideoAcceleration::Automatic,
                 true,
                 1,
                 false,
                 "",
                 "初始化视频解码器：",
                 "yuv420p"},
        PathCase{"ExcludedAdapterAskedFor",
                 {fixtures::amd()},
                 VideoAcceleration::Automatic,
                 false,
                 1,
                 false,
                 "",
                 "已排除软件适配器",
                 "yuv420p",
                 false,
                 "00000000:00001000"},
        PathCase{"UnknownAdapterAskedFor",
                 {fixtures::amd()},
                 VideoAcceleration::Automatic,
                 false,
                 1,
                 false,
                 "",
                 "找不到指定的硬件适配器 LUID：00000000:0000beef",
                 "yuv420p",
                 false,
                 "00000000:0000beef"},
        PathCase{"OtherAdapterAskedFor",
                 {fixtures::nvidia(), fixtures::amd()},
                 VideoAcceleration::Automatic,
                 false,
                 2,
                 false,
                 "AMD Radeon RX 7600",
                 "",
                 "nv12",
                 false,
                 "00000000:00003000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device decodes two pictures and fails on the third; an Automatic decoder then continues on
// the CPU.
TEST(VideoDecoderGpuTest, HardwareFailureMovesAnAutomaticDecoderToTheCpu)
{
    platform::gpu::AdapterFixture flaky = fixtures::amd();
    // Two successful decodes before the simulated device failure.
    flaky.decodeFailureAfter = 2;
    ScopedMachine machine(fixtures::machineWith({flaky}));
    // keyInterval 3 makes unit 3 the next key frame after the failing unit 2.
    const TestStream stream = encodeTestStream({.frames = 7, .keyInterval = 3});
    Recorder recorder;
    auto decoder = recorder.decoder();

    EXPECT_TRUE(push(*decoder, stream.units[0], false));
    EXPECT_TRUE(push(*decoder, stream.units[1], false));
    // The third picture fails on the device; it is no key frame, so the CPU waits for one.
    EXPECT_TRUE(push(*decoder, stream.units[2], false));
    EXPECT_TRUE(decoder->error().isEmpty());
    VideoDecodeState state = decoder->state();
    EXPECT_TRUE(state.waitingForKeyFrame);
    EXPECT_TRUE(state.reason.startsWith(QStringLiteral("视频解码失败：")));
    // The reason names the codec, size and profile of the failed stream.
    EXPECT_TRUE(state.reason.contains(QStringLiteral(" · H.264 96×64 / profile ")));
    EXPECT_EQ(recorder.frames.size(), 2u);

    for (size_t i = 3; i < stream.units.size(); ++i) EXPECT_TRUE(push(*decoder, stream.units[i], false));
    ASSERT_EQ(recorder.frames.size(), 2u + stream.units.size() - 3);
    // Frame 1 still came from the GPU; the last frame is a CPU image.
    EXPECT_TRUE(recorder.frames[1].gpuFrame);
    EXPECT_FALSE(recorder.frames.back().gpuFrame);
    EXPECT_GT(psnr(recorder.frames.back().image, stream.sources.back()), 30.0);
    state = decoder->state();
    EXPECT_EQ(state.path, VideoDecodeState::Cpu);
    // The reason stays after the CPU took over.
    EXPECT_FALSE(state.reason.isEmpty());
}

// The very first picture fails on the device; being a key frame, it is decoded on the CPU in the
// same push.
TEST(VideoDecoderGpuTest, HardwareFailureOnAKeyFrameIsRetriedOnTheCpuAtOnce)
{
    platform::gpu::AdapterFixture flaky = fixtures::amd();
    // No successful decode before the failure.
    flaky.decodeFailureAfter = 0;
    ScopedMachine machine(fixtures::machineWith({flaky}));
    const TestStream& stream = h264Stream();
    Recorder recorder;
    auto decoder = recorder.decoder();
    EXPECT_TRUE(push(*decoder, stream.units[0], false));
    // The picture is not lost: one frame, and it holds a CPU image.
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_FALSE(recorder.frames[0].image.isNull());
    EXPECT_EQ(decoder->state().path, VideoDecodeState::Cpu);
}

// A forced NVIDIA decoder whose hardware failed must come back on the GPU at the next key
// frame, not open on the CPU and then refuse every picture. An automatic decoder on a
// ready recommended NVIDIA adapter has made itself forced and behaves the same.
struct ForcedCase {
    // The case name, used as the gtest name and by PrintTo.
    const char* name;
    // The policy the decoder starts with.
    VideoAcceleration acceleration;
    // The adapter asked for; empty in the Automatic case.
    const char* luid;
};

// Prints only the name so failures stay readable.
void PrintTo(const ForcedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the forced resume test for each policy of the Policies instantiation.
class ForcedResumeTest : public ::testing::TestWithParam<ForcedCase> {};

// The NVIDIA device fails on the second picture; the decoder must wait and resume on the same
// adapter at the next key frame.
TEST_P(ForcedResumeTest, DecodingResumesOnTheGpuAfterAFailure)
{
    platform::gpu::AdapterFixture flaky = fixtures::nvidia();
    // One successful decode, then the device fails.
    flaky.decodeFailureAfter = 1;
    ScopedMachine machine(fixtures::machineWith({flaky, fixtures::amd()}));
    // keyInterval 3 makes unit 3 the key frame where decoding resumes.
    const TestStream stream = encodeTestStream({.frames = 6, .keyInterval = 3});
    Recorder recorder;
    auto decoder = recorder.decoder(GetParam().acceleration, QString::fromLatin1(GetParam().luid));

    EXPECT_TRUE(push(*decoder, stream.units[0], false));
    // Both policies report forced NVIDIA once the first picture decoded.
    EXPECT_TRUE(decoder->state().forcedNvidia);
    // Unlike an Automatic fallback, the forced decoder refuses the failed unit with false and an
    // error.
    EXPECT_FALSE(push(*decoder, stream.units[1], false));
    EXPECT_TRUE(decoder->error().startsWith(QStringLiteral("视频解码失败：")));
    const VideoDecodeState interrupted = decoder->state();
    EXPECT_TRUE(interrupted.forcedNvidia);
    EXPECT_TRUE(interrupted.waitingForKeyFrame);
    EXPECT_EQ(interrupted.adapterName, QStringLiteral("NVIDIA GeForce RTX 4070"));
    // The interrupted state keeps the adapter it will retry on.
    EXPECT_EQ(interrupted.adapterLuid, QStringLiteral("00000000:00002000"));
    EXPECT_TRUE(interrupted.description().startsWith(QStringLiteral("NVIDIA 硬解中断：视频解码失败：")));
    EXPECT_TRUE(interrupted.description().endsWith(QStringLiteral(" · 等待关键帧重试")));
    // A non-key unit while interrupted is accepted and dropped.
    EXPECT_TRUE(push(*decoder, stream.units[2], false));  // not a key frame: waits

    // The key frame reopens decoding on the NVIDIA adapter.
    EXPECT_TRUE(push(*decoder, stream.units[3], false)) << decoder->error().toStdString();
    // Frame 0 from before the failure, frame 1 from the key frame.
    ASSERT_EQ(recorder.frames.size(), 2u);
    EXPECT_TRUE(recorder.frames[1].gpuFrame);
    const VideoDecodeState resumed = decoder->state();
    EXPECT_EQ(resumed.path, VideoDecodeState::Gpu);
    EXPECT_EQ(resumed.adapterLuid, QStringLiteral("00000000:00002000"));
    EXPECT_TRUE(resumed.forcedNvidia);
    // A successful resume clears the interruption reason.
    EXPECT_TRUE(resumed.reason.isEmpty());
    EXPECT_GT(psnr(pictureOf(recorder.frames[1]), stream.sources[3]), 30.0);
}

// The Automatic case asks for no adapter; it becomes forced on its own because an NVIDIA adapter
// is present.
INSTANTIATE_TEST_SUITE_P(Policies, ForcedResumeTest,
                         ::testing::Values(ForcedCase{"Forced", VideoAcceleration::NvidiaHardware, "00000000:00002000"},
                                           ForcedCase{"AutomaticOnNvidia", VideoAcceleration::Automatic, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A GPU stage outside the decoder failing interrupts forced NVIDIA decoding the same way:
// the next key frame decodes on the adapter again, never on the CPU.
TEST(VideoDecoderGpuTest, ForcedNvidiaDecodingResumesOnTheGpuAfterAProcessingFailure)
{
    // A machine with the NVIDIA fixture alone, asked for by its LUID.
    ScopedMachine machine(fixtures::machineWith({fixtures::nvidia()}));
    const TestStream stream = encodeTestStream({.frames = 6, .keyInterval = 3});
    Recorder recorder;
    auto decoder = recorder.decoder(VideoAcceleration::NvidiaHardware, QStringLiteral("00000000:00002000"));
    ASSERT_TRUE(push(*decoder, stream.units[0], false));
    ASSERT_TRUE(push(*decoder, stream.units[1], false));
    ASSERT_EQ(decoder->state().path, VideoDecodeState::Gpu);

    // A failure reported from outside the decoder interrupts it as a decode failure would.
    decoder->gpuProcessingFailed(QStringLiteral("GPU preview: HRESULT 0x887a0005"));
    // The description shows the outside failure text followed by the notice that the next key
    // frame is awaited.
    EXPECT_EQ(decoder->state().description(),
              QStringLiteral("NVIDIA 硬解中断：GPU preview: HRESULT 0x887a0005 · 等待关键帧重试"));
    EXPECT_EQ(decoder->state().adapterLuid, QStringLiteral("00000000:00002000"));
    // Dropped while interrupted, so the frame count stays at 2.
    EXPECT_TRUE(push(*decoder, stream.units[2], false));  // not a key frame: waits
    EXPECT_EQ(recorder.frames.size(), 2u);

    // units[3] is the next key frame; it and the rest decode.
    for (size_t i = 3; i < stream.units.size(); ++i)
        EXPECT_TRUE(push(*decoder, stream.units[i], false)) << decoder->error().toStdString();
    ASSERT_EQ(recorder.frames.size(), 2u + stream.units.size() - 3);
    // Every picture after the interruption is again a GPU frame.
    for (size_t i = 2; i < recorder.frames.size(); ++i) EXPECT_TRUE(recorder.frames[i].gpuFrame) << i;
    const VideoDecodeState state = decoder->state();
    EXPECT_EQ(state.path, VideoDecodeState::Gpu);
    EXPECT_TRUE(state.forcedNvidia);
    EXPECT_TRUE(state.reason.isEmpty());
    EXPECT_GT(psnr(pictureOf(recorder.frames.back()), stream.sources.back()), 30.0);
}

// The LUID asked for matches no adapter on this machine.
TEST(VideoDecoderGpuTest, ForcedDecodingOnAMissingAdapterSaysSoOnEveryKeyFrame)
{
    ScopedMachine machine(fixtures::machineWith({fixtures::nvidia()}));
    const TestStream& stream = h264Stream();
    Recorder recorder;
    auto decoder = recorder.decoder(VideoAcceleration::NvidiaHardware, QStringLiteral("00000000:0000beef"));
    // Two rounds show the error is reported again at each key frame, not just the first time.
    for (int round = 0; round < 2; ++round) {
        // Each key frame is refused and no picture results.
        EXPECT_FALSE(push(*decoder, stream.units[0], false));
        EXPECT_EQ(decoder->error(), QStringLiteral("找不到指定的硬件适配器 LUID：00000000:0000beef"));
        EXPECT_TRUE(
            decoder->state().description().startsWith(QStringLiteral("NVIDIA 硬解中断：找不到指定的硬件适配器")));
    }
    EXPECT_TRUE(recorder.frames.empty());
}

// The NVIDIA fixture hands back CPU pictures; the forced policy accepts only device pictures.
TEST(VideoDecoderGpuTest, ForcedDecodingRefusesPicturesThatAreNotOnTheDevice)
{
    platform::gpu::AdapterFixture cpuFrames = fixtures::nvidia();
    // Makes the fixture decode into CPU memory instead of device textures.
    cpuFrames.decodesToCpu = true;
    ScopedMachine machine(fixtures::machineWith({cpuFrames}));
    Recorder recorder;
    auto decoder = recorder.decoder(VideoAcceleration::NvidiaHardware, QStringLiteral("00000000:00002000"));
    EXPECT_FALSE(push(*decoder, h264Stream().units[0], false));
    // The error names the missing hardware frame and the stream's codec and size.
    EXPECT_TRUE(decoder->error().startsWith(QStringLiteral("解码器未返回 D3D11 硬件帧 · H.264 96×64")))
        << decoder->error().toStdString();
    EXPECT_TRUE(recorder.frames.empty());
}

// An Automatic decoder on AMD moves to the CPU after a failure reported from outside, and reset()
// clears the whole state.
TEST(VideoDecoderGpuTest, GpuProcessingFailureMovesDecodingToTheCpu)
{
    ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const TestStream& stream = h264Stream();
    Recorder recorder;
    auto decoder = recorder.decoder();
    ASSERT_TRUE(push(*decoder, stream.units[0], false));
    EXPECT_EQ(decoder->state().path, VideoDecodeState::Gpu);
    // The reported text becomes the state's reason as given.
    decoder->gpuProcessingFailed(QStringLiteral("GPU preview: HRESULT 0x887a0005"));
    EXPECT_EQ(decoder->state().reason, QStringLiteral("GPU preview: HRESULT 0x887a0005"));
    // Pushes start at units[3], the next key frame, where the CPU path takes over.
    for (size_t i = 3; i < stream.units.size(); ++i) ASSERT_TRUE(push(*decoder, stream.units[i], false));
    EXPECT_FALSE(recorder.frames.back().image.isNull());
    EXPECT_EQ(decoder->state().path, VideoDecodeState::Cpu);

    decoder->reset();
    // After reset() the state equals a default-constructed one.
    EXPECT_EQ(decoder->state(), VideoDecodeState{});
    // The reset state is also reported through the callback.
    EXPECT_EQ(recorder.states.back(), VideoDecodeState{});
}

// ---- background clip packets ----

TEST(VideoDecoderMediaTest, DecodesClipPacketsOnTheGpuOnly)
{
    const TestStream& stream = h264Stream();
    // Allocated once for all three blocks and freed at the end.
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 96;
    parameters->height = 64;

    {
        ScopedMachine machine(platform::gpu::softwareOnlyMachine());
        Recorder recorder;
        auto decoder = recorder.decoder();
        // With only the software adapter, opening is refused and the reason of the missing adapter
        // is appended to the error.
        EXPECT_FALSE(decoder->openMedia(parameters, 1, 30));
        EXPECT_EQ(decoder->error(), QStringLiteral("背景视频需要可用的 D3D11VA 硬件解码设备：") + kNoAdapterPassed);
    }
    {
        ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
        Recorder recorder;
        auto decoder = recorder.decoder();
        // With the AMD adapter opening succeeds.
        ASSERT_TRUE(decoder->openMedia(parameters, 1, 30)) << decoder->error().toStdString();
        for (size_t i = 0; i < stream.units.size(); ++i) {
            AVPacket* packet = av_packet_alloc();
            // Each packet gets a buffer of the unit's size, into which the unit is copied.
            av_new_packet(packet, static_cast<int>(stream.units[i].data.size()));
            std::copy(stream.units[i].data.begin(), stream.units[i].data.end(), reinterpret_cast<char*>(packet->data));
            // Packet times count in the 1/30 s units given to openMedia, so packet i has pts i.
            packet->pts = packet->dts = static_cast<int64_t>(i);
            EXPECT_TRUE(decoder->pushMedia(packet)) << decoder->error().toStdString();
            // The packet is freed right after pushMedia returns.
            av_packet_free(&packet);
        }
        // drain() delivers pictures still held in the decoder.
        EXPECT_TRUE(decoder->drain());
        ASSERT_EQ(recorder.frames.size(), stream.units.size());
        // Clip pictures stay on the GPU.
        EXPECT_TRUE(recorder.frames.back().gpuFrame);
        EXPECT_EQ(recorder.frames[2].layout.timestampNs, 66'666'667);  // 2/30 s, rounded to the nearest nanosecond
    }
    {
        // No machine is set up here; the expected text names only the codec.
        Recorder recorder;
        auto decoder = recorder.decoder();
        // Only the codec id changes; size and type stay those of the H.264 blocks.
        parameters->codec_id = AV_CODEC_ID_MPEG4;
        EXPECT_FALSE(decoder->openMedia(parameters, 1, 30));
        EXPECT_EQ(decoder->error(), QStringLiteral("背景视频仅支持 H.264 / HEVC 编码"));
    }
    // Freed after all three blocks have used it.
    avcodec_parameters_free(&parameters);
}

}  // namespace
