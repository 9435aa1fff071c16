// Sample buffers from the phone: the parser refuses every length that does not add up,
// and the delivery turns well-formed buffers into the host's calls.
#include "sources/usb/cm_sample_buffer.h"

#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include "tests/support/case_name.h"

namespace sb = sample_buffers;
using sb::Bytes;
using A = QuickTimeTestAccess;

namespace {

// Parameter sets placed into the avcC record; the tests compare what the buffer parses and what
// the host receives against these exact bytes.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27};
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};

// One parse case: the name becomes the test name, and malformed is the value the constructor is
// expected to write to its out flag.
struct ParseCase {
    const char* name;
    Bytes payload;
    bool malformed;
};

// Lets gtest print a failing case by its name instead of dumping the payload bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Overwrites only the leading 32-bit atom length and keeps every other byte, so the declared
// length can disagree with the real size.
Bytes with_length(Bytes b, uint32_t length)
{
    qt_bytes::set32(b, 0, length);
    return b;
}

// The vector is never shorter than the 8-byte head even when the declared length is below 8, so a
// length of 7 still sits in a full head with a zero body.
Bytes child_of_length(uint32_t code, uint32_t length)
{
    Bytes b(length < 8 ? 8 : length, 0);
    qt_bytes::set32(b, 0, length);
    qt_bytes::set32(b, 4, code);
    return b;
}

// The inner 12-byte atom holds its length, the mdia code and the soun type, and nothing follows
// it.
Bytes short_audio_description()
{
    // A 'soun' description that ends right after its media type: the 'asbd' head is not there.
    Bytes body;
    qt_bytes::put32(body, 12);
    qt_bytes::put32(body, sb::kMdia);
    qt_bytes::put32(body, sb::kSoun);
    return sb::atom(sb::kFdsc, body);
}

Bytes audio_description_longer_than_its_atom()
{
    // The description is built whole first, so its inner atoms keep their real lengths, which then
    // reach past the shortened fdsc.
    Bytes f = sb::fdsc_audio(sb::asbd(48000, 2, 16));
    qt_bytes::set32(f, 0, 28);  // the fdsc atom claims only its head and the asbd head
    return f;
}

// An sbuf head is 8 bytes, so an empty sbuf is exactly 8 bytes. Here an sbuf holding one nsmp is
// 20 bytes, so a declared 21 runs one byte past the payload. A declared 25 with five bytes
// appended matches, and those five are fewer than a child head and are accepted. A child declaring
// 7 is below the head size, and nsmp, opts, stia and ssiz must have their exact or whole-entry
// sizes.
const ParseCase kParseCases[] = {
    {"EmptyBufferOfEightBytes", sb::sbuf({}), false},
    {"FiveTrailingBytesAreIgnored", sb::join({with_length(sb::sbuf({sb::nsmp(1)}), 25), Bytes(5, 0xEE)}), false},
    {"LengthBeyondThePayload", with_length(sb::sbuf({sb::nsmp(1)}), 21), true},
    {"LengthBelowEight", with_length(sb::sbuf({}), 7), true},
    {"NotAnSbuf", sb::atom(0x41424344, {}), true},
    {"FewerThanEightBytes", Bytes{8, 0, 0, 0}, true},
    {"ChildOfLengthSeven", sb::sbuf({child_of_length(sb::kSdat, 7)}), true},
    {"ChildLongerThanTheBuffer", sb::join({with_length(sb::sbuf({child_of_length(sb::kSdat, 8)}), 16)}), false},
    {"NsmpOfSixteenBytes", sb::sbuf({child_of_length(sb::kNsmp, 16)}), true},
    {"OptsOfThirtyOneBytes", sb::sbuf({child_of_length(sb::kOpts, 31)}), true},
    {"UnknownChild", sb::sbuf({sb::atom(0x66757472, {1, 2, 3})}), true},
    {"StiaNotAMultipleOfAnEntry", sb::sbuf({child_of_length(sb::kStia, 8 + 71)}), true},
    {"SsizNotAMultipleOfFour", sb::sbuf({child_of_length(sb::kSsiz, 8 + 6)}), true},
    {"ShortAudioFormatDescription", sb::sbuf({short_audio_description()}), true},
    {"AudioDescriptionReachingPastItsAtom", sb::sbuf({audio_description_longer_than_its_atom(), sb::nsmp(1)}), true},
    {"WholeVideoBuffer",
     sb::sbuf({sb::opts(600, 600), sb::nsmp(1), sb::fdsc_video(1080, 1920, sb::extensions(sb::avcc(kSps, kPps))),
               sb::stia({sb::time(600, 600)}), sb::ssiz({8}), sb::sdat(sb::prefixed({{0x65, 1, 2, 3}})),
               sb::atom(sb::kSatt, {1})}),
     false},
};

class SampleBufferParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SampleBufferParse, RefusesWhatDoesNotAddUp)
{
    // The flag starts as the opposite of the expected value, so the test fails unless the
    // constructor actually writes it.
    bool malformed = !GetParam().malformed;
    const Bytes& payload = GetParam().payload;
    // Parsed as video, which matters for cases that hold an audio description.
    CMSampleBuffer buffer(payload.data(), payload.size(), sb::kVide, &malformed);
    EXPECT_EQ(malformed, GetParam().malformed);
}

// The case name is used as the gtest name, so it must stay free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Buffers, SampleBufferParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleBuffer, ReadsTheVideoFormatAndParameterSetsInEitherOrder)
{
    // Runs once with the SPS first and once with the PPS first, showing that the parser tells the
    // sets apart by their type and not by their position.
    for (bool spsFirst : {true, false}) {
        Bytes payload = sb::sbuf(
            {sb::fdsc_video(1080, 1920, sb::extensions(spsFirst ? sb::avcc(kSps, kPps) : sb::avcc(kPps, kSps)))});
        // Starts true so that ASSERT_FALSE proves the constructor cleared it.
        bool malformed = true;
        CMSampleBuffer buffer(payload.data(), payload.size(), sb::kVide, &malformed);
        ASSERT_FALSE(malformed);
        EXPECT_TRUE(buffer.HasFormatDescription);
        EXPECT_EQ(buffer.VideoWidth, 1080u);
        EXPECT_EQ(buffer.VideoHeight, 1920u);
        EXPECT_EQ(buffer.SPS, kSps);
        EXPECT_EQ(buffer.PPS, kPps);
    }
}

TEST(SampleBuffer, ParameterSetsOfOtherTypesLeaveBothEmpty)
{
    // A record holding two SPS and no PPS still parses as a format description, but neither set is
    // kept.
    Bytes payload = sb::sbuf({sb::fdsc_video(64, 64, sb::extensions(sb::avcc(kSps, kSps)))});
    bool malformed = true;
    CMSampleBuffer buffer(payload.data(), payload.size(), sb::kVide, &malformed);
    EXPECT_FALSE(malformed) << "still a format description";
    EXPECT_TRUE(buffer.SPS.empty());
    EXPECT_TRUE(buffer.PPS.empty());
}

TEST(SampleBuffer, RecordCutInsideThePpsGivesNoParameterSets)
{
    Bytes avc = sb::avcc(kSps, kPps);
    // Drops the last PPS byte, so the record's PPS length reaches one byte past the data.
    avc.pop_back();
    Bytes payload = sb::sbuf({sb::fdsc_video(64, 64, sb::extensions(avc))});
    // Uses the constructor without an out flag; only the missing parameter sets are checked.
    CMSampleBuffer buffer(payload.data(), payload.size(), sb::kVide);
    EXPECT_TRUE(buffer.SPS.empty());
}

struct TimeCase {
    int64_t value;
    int32_t timescale;
    uint32_t flags;
    // An empty optional means the conversion must refuse the time.
    std::optional<int64_t> expected;
};

class MediaTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(MediaTime, ConvertsToHundredNanosecondsOrRefuses)
{
    const TimeCase& c = GetParam();
    CMTime t;
    t.value = c.value;
    t.timescale = c.timescale;
    t.flags = c.flags;
    EXPECT_EQ(orvenk::CMTimeTo100ns(t), c.expected);
}

// 600 per 600 is one second, or 10,000,000 units of 100 ns, and 1 per 3 truncates to 3,333,333.
// Flags 0 still converts, while flag 2 alone, or flag 1 with 4 or 16 added, is refused, as are a
// zero timescale and a negative value. 922,337,203,686 seconds times 10^7 exceeds INT64_MAX and is
// refused, while one second less gives 9,223,372,036,850,000,000, which fits. In the last case the
// expected value matches a timescale of -1 read as 4294967295, splitting INT64_MAX into
// 2,147,483,648 whole seconds and a remainder of 2,147,483,647 that truncates to 4,999,999 units.
INSTANTIATE_TEST_SUITE_P(Times, MediaTime,
                         ::testing::Values(TimeCase{600, 600, 1, 10'000'000}, TimeCase{1, 3, 1, 3'333'333},
                                           TimeCase{600, 600, 0, 10'000'000}, TimeCase{600, 0, 1, std::nullopt},
                                           TimeCase{-1, 600, 1, std::nullopt}, TimeCase{600, 600, 1 | 4, std::nullopt},
                                           TimeCase{600, 600, 1 | 16, std::nullopt},
                                           TimeCase{600, 600, 2, std::nullopt},
                                           TimeCase{922'337'203'686, 1, 1, std::nullopt},
                                           TimeCase{922'337'203'685, 1, 1, 9'223'372'036'850'000'000},
                                           TimeCase{int64_t(0x7FFFFFFFFFFFFFFF), -1, 1, 21'474'836'484'999'999}),
                         [](const testing::TestParamInfo<TimeCase>& info) {
                             const TimeCase& t = info.param;
                             return numberedCaseName(info.index, std::to_string(t.value) + " per " +
                                                                     std::to_string(t.timescale) + " flags " +
                                                                     std::to_string(t.flags));
                         });

TEST(MyClockTime, ZeroTimescaleIsRefusedInsteadOfDivided)
{
    uint64_t ms = 7;
    // The refusal is signalled by the return value; the test does not look at ms after it.
    EXPECT_FALSE(MyClock::CMTimeToMilliSecond(CMTime{1000, 0, 1, 0}, &ms));
    EXPECT_TRUE(MyClock::CMTimeToMilliSecond(CMTime{90000, 90000, 1, 0}, &ms));
    // 90000 per 90000 is one second, or 1000 ms.
    EXPECT_EQ(ms, 1000u);
}

// --- delivery through the host table ---

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test table and the scripted phone are reset for each test before q is pointed at the
        // host, whose recorded calls the tests read.
        install_test_table();
        scripted_phone_reset();
        q.SetUserData(&host);
    }
    // Wraps the buffer in a packet of the given subtype (kFeed for video, kEat for audio), sends
    // it through asyn, and reports success as the absence of an error.
    bool deliver(const Bytes& payload, uint32_t subtype = sb::kFeed)
    {
        bool error = false;
        A::asyn(q, sb::packet(subtype, payload), error);
        return !error;
    }
    TestHost host;
    QuickTime q;
};

TEST_F(Delivery, ThreeSamplesWithTheirOwnTimes)
{
    // Each sample is a NAL unit with its 4-byte length prefix, giving sizes of 7, 6 and 8 bytes.
    const Bytes a = sb::prefixed({{0x65, 1, 2}}), b = sb::prefixed({{0x41, 3}}), c = sb::prefixed({{0x41, 4, 5, 6}});
    // The format buffer comes first, so the data buffer finds a video head already set.
    ASSERT_TRUE(deliver(sb::sbuf({sb::fdsc_video(64, 48, sb::extensions(sb::avcc(kSps, kPps)))})));
    ASSERT_TRUE(deliver(sb::sbuf(
        {sb::opts(0, 600), sb::nsmp(3), sb::stia({sb::time(600, 600), sb::time(610, 600), sb::time(620, 600)}),
         sb::ssiz({uint32_t(a.size()), uint32_t(b.size()), uint32_t(c.size())}), sb::sdat(sb::join({a, b, c}))})));
    EXPECT_EQ(host.samples, (std::vector<Bytes>{a, b, c}));
    // 600, 610 and 620 per 600 give 10,000,000, 10,166,666 and 10,333,333 after truncation; the
    // buffer's own opts time of 0 is not used.
    EXPECT_EQ(host.sampleTimes, (std::vector<int64_t>{10'000'000, 10'166'666, 10'333'333}));
    EXPECT_EQ(host.slices.size(), 3u) << "every NAL unit once more";
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(host.formats, (std::vector<std::pair<unsigned, unsigned>>{{64, 48}}));
    // The format and the two parameter sets reach the host once, in SPS then PPS order.
    EXPECT_EQ(host.parameterSets, (std::vector<Bytes>{kSps, kPps}));
}

struct WholeDataCase {
    const char* name;
    Bytes stia;
    Bytes ssiz;
};

void PrintTo(const WholeDataCase& c, std::ostream* os)
{
    *os << c.name;
}

// Reuses the Delivery fixture and adds the table variants as parameters.
class SamplesAsOne : public Delivery, public ::testing::WithParamInterface<WholeDataCase> {};

TEST_P(SamplesAsOne, WhenTheTableDisagreesTheWholeDataIsOneSampleAtTheBuffersTime)
{
    // The three prefixed units are 7, 6 and 8 bytes, 21 bytes in all.
    const Bytes data = sb::prefixed({{0x65, 1, 2}, {0x41, 3}, {0x41, 4, 5, 6}});
    ASSERT_TRUE(deliver(sb::sbuf({sb::fdsc_video(64, 48, sb::extensions(sb::avcc(kSps, kPps)))})));
    ASSERT_TRUE(
        deliver(sb::sbuf({sb::opts(1200, 600), sb::nsmp(3), GetParam().stia, GetParam().ssiz, sb::sdat(data)})));
    EXPECT_EQ(host.samples, std::vector<Bytes>{data});
    // Falls back to the opts time: 1200 per 600 is two seconds, or 20,000,000.
    EXPECT_EQ(host.sampleTimes, std::vector<int64_t>{20'000'000});
}

// Each table fails one way: a zero timescale in the second time, sizes adding to 20 instead of 21,
// or a first size of zero even though the sizes add to 21.
INSTANTIATE_TEST_SUITE_P(
    Tables, SamplesAsOne,
    ::testing::Values(WholeDataCase{"OneTimeInvalid",
                                    sb::stia({sb::time(600, 600), sb::time(610, 0), sb::time(620, 600)}),
                                    sb::ssiz({7, 6, 8})},
                      WholeDataCase{"SizesOneByteShort",
                                    sb::stia({sb::time(600, 600), sb::time(610, 600), sb::time(620, 600)}),
                                    sb::ssiz({7, 6, 7})},
                      WholeDataCase{"SizeZero", sb::stia({sb::time(600, 600), sb::time(610, 600), sb::time(620, 600)}),
                                    sb::ssiz({0, 13, 8})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, SampleBoundariesThatCutAUnitDeliverNothing)
{
    Bytes data = sb::prefixed({{0x65, 1, 2}});
    // Byte 3 is the low byte of the 4-byte length prefix, so the unit claims 9 bytes where only 3
    // follow.
    data[3] = 9;  // the unit claims more bytes than there are
    EXPECT_FALSE(deliver(sb::sbuf({sb::sdat(data)})));
    EXPECT_TRUE(host.samples.empty());
    EXPECT_TRUE(host.logged("error : invalid encoded sample boundaries"));
}

TEST_F(Delivery, UnitsBeforeAnyFormatAreDeliveredAsSamplesThenRefused)
{
    // The sample still reaches the host, but no slice does, and the buffer is then reported as an
    // error because no video head was set.
    EXPECT_FALSE(deliver(sb::sbuf({sb::sdat(sb::prefixed({{0x65, 1, 2}}))})));
    EXPECT_EQ(host.samples.size(), 1u);
    EXPECT_TRUE(host.slices.empty());
    EXPECT_TRUE(host.logged("error : not set video head"));
}

TEST_F(Delivery, EmptyVideoDataIsIgnoredWithoutError)
{
    // A buffer holding only opts has no sample data; it is logged as a warning and not treated as
    // an error.
    EXPECT_TRUE(deliver(sb::sbuf({sb::opts(1, 600)})));
    EXPECT_TRUE(host.logged("warning CMSampleBuf.SampleData empty"));
}

TEST_F(Delivery, AudioFormatIsAnnouncedAndAudioWithoutItRefused)
{
    // Audio data before any audio description is refused.
    EXPECT_FALSE(deliver(sb::sbuf({sb::opts(0, 44100), sb::sdat({1, 2})}), sb::kEat));
    EXPECT_TRUE(host.logged("warning : not set audio head"));
    EXPECT_TRUE(
        deliver(sb::sbuf({sb::opts(0, 44100), sb::fdsc_audio(sb::asbd(44100, 2, 16)), sb::sdat({1, 2})}), sb::kEat));
    EXPECT_TRUE(host.logged("AudioFormat[16][2][44100.00]"));
    EXPECT_EQ(host.audioInits, (std::vector<std::vector<int>>{{16, 2, 44100, 1}}));
    // The audio length is the two sdat bytes.
    EXPECT_EQ(host.audioLengths, std::vector<int>{2});
}

struct SampleRateCase {
    const char* name;
    double rate;
    int announced;  // the rate audio_init receives; 0 = the buffer is refused
};

void PrintTo(const SampleRateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Reuses the Delivery fixture with one sample rate per case.
class AudioSampleRate : public Delivery, public ::testing::WithParamInterface<SampleRateCase> {};

// The host receives the rate as an int: a rate that has no int value is refused with the
// buffer, and the stream ends, instead of being converted.
TEST_P(AudioSampleRate, IsAnnouncedTruncatedOrRefused)
{
    // The stream is opened at 48000 while the description carries the rate under test.
    const bool delivered = deliver(
        sb::sbuf({sb::opts(0, 48000), sb::fdsc_audio(sb::asbd(GetParam().rate, 2, 16)), sb::sdat({1, 2})}), sb::kEat);
    if (GetParam().announced == 0) {
        EXPECT_FALSE(delivered);
        EXPECT_TRUE(host.audioInits.empty());
        EXPECT_TRUE(host.audioLengths.empty()) << "no audio without a usable format";
        EXPECT_TRUE(host.logged("error : invalid audio sample rate"));
    } else {
        EXPECT_TRUE(delivered);
        EXPECT_EQ(host.audioInits, (std::vector<std::vector<int>>{{16, 2, GetParam().announced, 1}}));
    }
}

// 22050.75 is truncated to 22050 and 2147483647 is the largest accepted rate. 2147483648 and
// anything larger, infinities, NaN, and every rate below one, including 0.5, are refused.
INSTANTIATE_TEST_SUITE_P(
    Rates, AudioSampleRate,
    ::testing::Values(SampleRateCase{"Usual", 44100.0, 44100}, SampleRateCase{"Fraction", 22050.75, 22050},
                      SampleRateCase{"One", 1.0, 1}, SampleRateCase{"LargestInt", 2147483647.0, 2147483647},
                      SampleRateCase{"OneBeyondTheLargestInt", 2147483648.0, 0}, SampleRateCase{"Huge", 1e300, 0},
                      SampleRateCase{"Infinite", HUGE_VAL, 0}, SampleRateCase{"NotANumber", std::nan(""), 0},
                      SampleRateCase{"BelowOne", 0.5, 0}, SampleRateCase{"Zero", 0.0, 0},
                      SampleRateCase{"Negative", -44100.0, 0}, SampleRateCase{"NegativeInfinite", -HUGE_VAL, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, AudioWithAZeroTimescaleLeavesTheRateReferenceAlone)
{
    // A zero timescale in opts still lets the audio description be accepted, but it must not mark
    // the first audio as seen.
    ASSERT_TRUE(deliver(sb::sbuf({sb::opts(5, 0), sb::fdsc_audio(sb::asbd(48000, 2, 16))}), sb::kEat));
    EXPECT_FALSE(A::firstAudioSeen(q));
    ASSERT_TRUE(deliver(sb::sbuf({sb::opts(48000, 48000), sb::sdat({1})}), sb::kEat));
    uint64_t times[4];
    // 48000 per 48000 on the first audio data is one second, so the first recorded time is 1000.
    A::audioTimes(q, times);
    EXPECT_TRUE(A::firstAudioSeen(q));
    EXPECT_EQ(times[0], 1000u);
}

TEST_F(Delivery, ShortPacketAndMalformedBufferAreErrors)
{
    bool error = false;
    // 19 bytes of zeros is too short to be taken as a packet, and asyn reports an error.
    A::asyn(q, Bytes(19, 0), error);
    EXPECT_TRUE(error);
    // An 8-byte sbuf that declares 9 bytes is malformed, and the delivery reports it as an error.
    EXPECT_FALSE(deliver(with_length(sb::sbuf({}), 9)));
}

}  // namespace
