// The Android companion wire without sockets: the port rule, the header the builder
// writes, and the reassembly of access units from fragments with every limit it keeps.

#include "sources/android_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include "tests/support/case_name.h"

namespace {

// Sets (or removes, for null) an environment variable for the life of the object.
class ScopedVariable {
public:
    // Saves any existing value before changing the variable, so the destructor can put it back; a
    // null value unsets the variable rather than setting it empty.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The text is copied into a std::string because the pointer getenv returns may no longer
        // be valid after the setenv or unsetenv just below.
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved value, or removes the variable if it did not exist before. Two objects in
    // one scope are destroyed in reverse order, which still leaves each variable as it was.
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// One row of the port table: the two environment values to set, the channel asked for, and the
// port expected back.
struct PortCase {
    const char* label;
    const char* cameraTest;  // null: not set
    const char* testPort;    // null: not set
    int channel;
    uint16_t expected;
};

void PrintTo(const PortCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each case sets both variables only for the duration of its one check, so cases cannot affect one
// another.
class AndroidWirePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(AndroidWirePort, FollowsTheTestPortOnlyInTestRunsAndWithinItsRange)
{
    const PortCase& c = GetParam();
    ScopedVariable cameraTest("CORVANE_CAMERA_TEST", c.cameraTest);
    ScopedVariable testPort("CORVANE_ANDROID_TEST_PORT", c.testPort);
    // From the cases: without a usable test port the result is 48100 plus the channel. The test
    // port is used only when CORVANE_CAMERA_TEST is set at all, even to an empty string. The value
    // must be a whole number from 1025 to 65532. For example, 65532 on channel 3 gives 65535,
    // while 65533 would go past it and falls back to 48103.
    EXPECT_EQ(AndroidWire::channelPort(c.channel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AndroidWirePort,
    ::testing::Values(PortCase{"no variables, channel 2", nullptr, nullptr, 2, 48102},
                      PortCase{"test port without the test flag", nullptr, "5000", 0, 48100},
                      PortCase{"highest test port keeps channel 3 within range", "1", "65532", 3, 65535},
                      PortCase{"lowest test port", "", "1025", 0, 1025},
                      PortCase{"1024 is ignored", "1", "1024", 1, 48101},
                      PortCase{"65533 is ignored", "1", "65533", 3, 48103},
                      PortCase{"not a number", "1", "50x", 0, 48100}, PortCase{"empty", "1", "", 0, 48100},
                      PortCase{"negative", "1", "-5000", 0, 48100}),
    CaseName());

// Each argument has distinct bytes, so a field written in the wrong order or byte order shows up
// at a specific offset.
TEST(AndroidWirePacket, WritesTheHeaderFieldByFieldAndCopiesOnlyA16ByteSessionId)
{
    QByteArray session;
    // The session id bytes run 0x10 to 0x1F, so each position can be told apart.
    for (int i = 0; i < 16; ++i) session.append(char(0x10 + i));
    // The time 0x123456789 needs 36 bits, so the expected bytes show that only the low 32 bits,
    // 0x23456789, are written.
    const QByteArray datagram = AndroidWire::packet(AndroidWire::VideoFragment, session, 0x01020304, 0x0A0B0C0D, 0x0102,
                                                    0x0304, 0x123456789ull, QByteArray("xy"));
    // The header takes 40 bytes: magic at 0, version and type at 4 and 5, session id at 8 to 23,
    // frame id at 24, frame size at 28, index at 32, count at 34, time at 36. The payload follows
    // at 40. All numbers are big-endian.
    const std::vector<uint8_t> expected = {
        0x43, 0x56, 0x43, 0x41, 1,    5,    0,    0,                       // magic, version, type, reserved
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,  // session id
        0x1B, 0x1C, 0x1D, 0x1E, 0x1F,                                      //
        0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D,                    // frame id, frame size
        0x01, 0x02, 0x03, 0x04, 0x23, 0x45, 0x67, 0x89,                    // index, count, low 32 bits of time
        'x',  'y'};
    // The size is asserted first so the byte loop below cannot index past the end.
    ASSERT_EQ(datagram.size(), qsizetype(expected.size()));
    // Streaming i names the offset of any byte that differs.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(uint8_t(datagram[qsizetype(i)]), expected[i]) << i;

    // A 15-byte session id is not copied at all. Its 16 bytes stay zero, and with an empty payload
    // the datagram is just the 40-byte header.
    const QByteArray shortId = AndroidWire::packet(AndroidWire::Reject, session.left(15), 0, 0, 0, 0, 0, {});
    EXPECT_EQ(shortId.size(), 40);
    EXPECT_EQ(shortId.mid(8, 16), QByteArray(16, '\0'));

    AndroidWire::Header header;
    ASSERT_TRUE(AndroidWire::Header::read(reinterpret_cast<const uint8_t*>(datagram.constData()),
                                          size_t(datagram.size()), header));
    EXPECT_EQ(header.magic, AndroidWire::kMagic);
    EXPECT_EQ(header.frameId, 0x01020304u);
    EXPECT_EQ(header.frameSize, 0x0A0B0C0Du);
    EXPECT_EQ(header.fragmentIndex, 0x0102);
    EXPECT_EQ(header.fragmentCount, 0x0304);
    EXPECT_EQ(header.timestamp, 0x23456789u);
    // 39 bytes is one short of a full header, so read must refuse it.
    EXPECT_FALSE(AndroidWire::Header::read(reinterpret_cast<const uint8_t*>(datagram.constData()), 39, header));
}

// ---- Reassembly ----

// The bytes of frame `id`, different for every frame and position.
QByteArray frame_bytes(uint32_t id, uint32_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // The i*7 term repeats every 256 bytes, and the i>>8 term shifts each 256-byte block. The
    // id*13 term shifts each frame. Together they make a fragment placed at the wrong offset, or
    // taken from the wrong frame, change the result.
    for (uint32_t i = 0; i < size; ++i) bytes[qsizetype(i)] = char((i * 7 + id * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

uint32_t timestamp_of(uint32_t id)
{
    // The added 7 keeps the timestamp of frame 0 nonzero and distinct from the stamp's initial
    // value in the tests.
    return id * 1000 + 7;
}

enum class Change {
    None,
    CountPlusOne,
    CountMinusOne,
    IndexIsCount,
    PayloadShort,
    PayloadLong,
    PayloadGarbage,  // right length, other bytes
    OtherTimestamp,
    // Subtracting one from the size keeps the count for the sizes used: 2320 and 2319 both need 2
    // fragments of 1160 bytes.
    OtherSize,  // a size with the same fragment count
};

struct Step {
    uint32_t id;
    uint32_t size;
    // With -1, the step sends fragments 0 to count-1 in order and checks the outcome only after
    // the last one.
    int index;       // -1: every fragment in order
    int64_t atMs;    // the present of the step, in milliseconds
    bool completes;  // the step (its last fragment) hands out the frame
    // The gap flag expected after the step's last fragment.
    bool gap;
    Change change = Change::None;
};

// Builds one fragment datagram of 1160 payload bytes or fewer, with at most one field changed as
// given.
QByteArray fragment(uint32_t id, uint32_t size, int index, Change change)
{
    // The frame's bytes are made once per frame: a 2 MiB frame has 1808 fragments.
    static std::pair<uint64_t, QByteArray> last{~0ull, {}};
    // The key packs the id into the high 32 bits and the size into the low ones, so the cache
    // changes only when either one changes.
    const uint64_t key = uint64_t(id) << 32 | size;
    if (last.first != key) last = {key, frame_bytes(id, size)};
    const QByteArray& whole = last.second;
    // Rounds up: 3000 bytes give 3 fragments of 1160, 1160 and 680 bytes.
    uint32_t count = (size + 1159) / 1160;
    // mid stops at the end of the frame, so the last fragment is shorter. An index past the end
    // would give an empty payload.
    QByteArray payload = whole.mid(qsizetype(index) * 1160, 1160);
    uint32_t stamp = timestamp_of(id);
    uint32_t claimedSize = size;
    int claimedIndex = index;
    switch (change) {
        case Change::None:
            break;
        case Change::CountPlusOne:
            ++count;
            break;
        case Change::CountMinusOne:
            --count;
            break;
        case Change::IndexIsCount:
            // Claims an index one past the last valid one, while keeping the payload of the real
            // index.
            claimedIndex = int(count);
            break;
        case Change::PayloadShort:
            payload.chop(1);
            break;
        case Change::PayloadLong:
            payload.append('!');
            break;
        case Change::PayloadGarbage:
            payload.fill('\xEE');
            break;
        case Change::OtherTimestamp:
            stamp += 1;
            break;
        case Change::OtherSize:
            claimedSize = size - 1;
            break;
    }
    // The payload and the size, index and count fields come from this fragment, but the session id
    // is always 16 bytes of 'S'.
    return AndroidWire::packet(AndroidWire::VideoFragment, QByteArray(16, 'S'), id, claimedSize, uint16_t(claimedIndex),
                               uint16_t(count), stamp, payload);
}

struct AssemblyCase {
    const char* label;
    std::vector<Step> steps;
};

void PrintTo(const AssemblyCase& c, std::ostream* os)
{
    *os << c.label;
}

class AndroidAssembly : public ::testing::TestWithParam<AssemblyCase> {};

// Every fragment before a step's last one must give nothing and no gap. Only the last fragment's
// result, gap flag and stamp are compared with the step.
TEST_P(AndroidAssembly, HandsOutExactlyTheCompleteFramesAndTellsTheGaps)
{
    AndroidWire::Assembly assembly;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(stepNumber++) + ", frame " + std::to_string(step.id));
        // The count uses the same rounding as fragment() but ignores the step's change, so
        // changed-count steps still send the real number of datagrams.
        const int count = int((step.size + 1159) / 1160);
        const int first = step.index < 0 ? 0 : step.index;
        const int last = step.index < 0 ? count - 1 : step.index;
        for (int index = first; index <= last; ++index) {
            // The gap flag starts true so that the no-gap checks prove add actually clears it.
            uint64_t stamp = 0;
            bool gap = true;
            const QByteArray result =
                assembly.add(fragment(step.id, step.size, index, step.change), step.atMs * 1'000'000, stamp, gap);
            if (index < last) {
                ASSERT_TRUE(result.isEmpty()) << "fragment " << index;
                ASSERT_FALSE(gap) << "fragment " << index;
                continue;
            }
            EXPECT_EQ(gap, step.gap);
            if (step.completes) {
                EXPECT_TRUE(result == frame_bytes(step.id, step.size)) << "the frame came back changed or not at all";
                EXPECT_EQ(stamp, timestamp_of(step.id));
            } else {
                EXPECT_TRUE(result.isEmpty());
            }
        }
    }
}

// 2097152 bytes, which take 1808 fragments of 1160 bytes; the last one carries 1032.
constexpr uint32_t kTwoMiB = 2 * 1024 * 1024;

// The timing cases show that all fragments of a frame may span up to 50 ms inclusive: first at 100
// and last at 150 completes the frame, while last at 151 loses it with a gap. The ordering cases
// show that ids advance modulo 2^32, so 0 follows 0xFFFFFFFF. They also show that a frame skipped
// past is reported as a gap on the next completed frame. Its late fragments, and any repeat of a
// completed id, give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AndroidAssembly,
    ::testing::Values(
        AssemblyCase{"one fragment of 1160 bytes", {{1, 1160, -1, 0, true, false}}},
        AssemblyCase{"1161 bytes in two fragments", {{1, 1161, 0, 0, false, false}, {1, 1161, 1, 0, true, false}}},
        AssemblyCase{"fragments out of order",
                     {{1, 3000, 2, 0, false, false}, {1, 3000, 0, 0, false, false}, {1, 3000, 1, 0, true, false}}},
        AssemblyCase{"the largest frame", {{1, kTwoMiB, -1, 0, true, false}}},
        AssemblyCase{"one byte over the largest frame", {{1, kTwoMiB + 1, -1, 0, false, false}}},
        AssemblyCase{"fragment count one too many", {{1, 3000, -1, 0, false, false, Change::CountPlusOne}}},
        AssemblyCase{"fragment count one too few", {{1, 3000, -1, 0, false, false, Change::CountMinusOne}}},
        AssemblyCase{"index equal to the count",
                     {{1, 3000, 0, 0, false, false},
                      {1, 3000, 1, 0, false, false},
                      {1, 3000, 2, 0, false, false, Change::IndexIsCount},
                      {1, 3000, 2, 0, true, false}}},
        AssemblyCase{"payload a byte short or long",
                     {{1, 1500, 0, 0, false, false},
                      {1, 1500, 1, 0, false, false, Change::PayloadShort},
                      {1, 1500, 1, 0, false, false, Change::PayloadLong},
                      {1, 1500, 1, 0, true, false}}},
        AssemblyCase{"a repeated fragment changes nothing",
                     {{1, 3000, 0, 0, false, false},
                      {1, 3000, 0, 0, false, false, Change::PayloadGarbage},
                      {1, 3000, 1, 0, false, false},
                      {1, 3000, 2, 0, true, false}}},
        AssemblyCase{"a fragment that disagrees with its open frame",
                     {{7, 2320, 0, 0, false, false},
                      {7, 2320, 1, 0, false, false, Change::OtherTimestamp},
                      {7, 2320, 1, 0, false, false, Change::OtherSize},
                      {7, 2320, 1, 0, true, false}}},
        AssemblyCase{"frame 3 never finishes: 4 comes with a gap, 3's late fragment is dropped",
                     {{1, 100, -1, 0, true, false},
                      {2, 100, -1, 0, true, false},
                      {3, 2320, 0, 0, false, false},
                      {4, 100, -1, 1, true, true},
                      {3, 2320, 1, 1, false, false}}},
        AssemblyCase{"fragments spanning more than 50 ms are lost as a gap",
                     {{5, 2320, 0, 100, false, false}, {5, 2320, 1, 151, false, true}}},
        AssemblyCase{"fragments spanning exactly 50 ms make the frame",
                     {{5, 2320, 0, 100, false, false}, {5, 2320, 1, 150, true, false}}},
        AssemblyCase{
            "ids wrap around without a gap",
            {{0xFFFFFFFF, 100, -1, 0, true, false}, {0, 100, -1, 0, true, false}, {1, 100, -1, 0, true, false}}},
        AssemblyCase{"an older frame cannot take a newer frame's slot",
                     {{6, 2320, 0, 0, false, false}, {3, 100, -1, 0, false, false}, {6, 2320, 1, 0, true, false}}},
        AssemblyCase{"a newer frame takes an older partial frame's slot",
                     {{1, 2320, 0, 0, false, false}, {4, 100, -1, 0, true, false}, {1, 2320, 1, 0, false, false}}},
        AssemblyCase{"a completed id is not assembled again",
                     {{9, 100, -1, 0, true, false}, {9, 100, -1, 0, false, false}, {10, 100, -1, 0, true, false}}}),
    CaseName());

TEST(AndroidAssemblyLimits, SingleFragmentFramesMakeDatagramsOfAtMost1200Bytes)
{
    // 40 header bytes plus 1160 payload bytes make 1200. The second fragment of a 1161-byte frame
    // carries one byte, making 41.
    EXPECT_EQ(fragment(1, 1160, 0, Change::None).size(), 1200);
    EXPECT_EQ(fragment(1, 1161, 1, Change::None).size(), 41);
}

// Frame 50 completes in one fragment and frame 51 is left open before the reset. Afterwards the
// test expects slots 0 to 2 to be empty and accepts id 2, older than 50, as a fresh start.
TEST(AndroidAssemblyLimits, ResetForgetsTheFramesAndTheLastCompletedId)
{
    AndroidWire::Assembly assembly;
    uint64_t stamp = 0;
    bool gap = false;
    EXPECT_FALSE(assembly.add(fragment(50, 100, 0, Change::None), 0, stamp, gap).isEmpty());
    EXPECT_TRUE(assembly.add(fragment(51, 2320, 0, Change::None), 0, stamp, gap).isEmpty());
    assembly.reset();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(assembly.slot(i).inUse());
    // An id older than the one completed before the reset is taken, without a gap.
    EXPECT_FALSE(assembly.add(fragment(2, 100, 0, Change::None), 0, stamp, gap).isEmpty());
    EXPECT_FALSE(gap);
}

// Random edits are applied to four valid fragments, and each result goes to a single Assembly, so
// edits also act on the state that earlier rounds left behind.
TEST(AndroidAssemblyLimits, HostileBytesNeverReadOrWriteOutsideTheirBuffers)
{
    // Fixed-seed mutations of valid fragments, under the sanitizers: none may crash, and
    // whatever comes out has the size its header announced.
    std::vector<QByteArray> seeds = {fragment(1, 3000, 0, Change::None), fragment(1, 3000, 2, Change::None),
                                     fragment(2, 1160, 0, Change::None), fragment(3, 1161, 1, Change::None)};
    // A fixed seed makes every run send the same datagrams, so a failure can be reproduced.
    uint32_t state = 20261212;
    auto next = [&] {
        // A linear congruential step. Only the top 24 bits are returned, because the low bits of
        // such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    AndroidWire::Assembly assembly;
    int64_t now = 0;
    for (int round = 0; round < 60000; ++round) {
        QByteArray datagram = seeds[next() % seeds.size()];
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (next() % 4) {
                case 0:
                    // The modulo is safe because the datagram is never empty here: the seeds are
                    // not, and the check below refills an emptied one.
                    datagram[qsizetype(next() % uint32_t(datagram.size()))] = char(next());
                    break;
                case 1:
                    // Taking size+1 lets the cut land anywhere from zero bytes to the full length.
                    datagram.truncate(qsizetype(next() % uint32_t(datagram.size() + 1)));
                    break;
                case 2:
                    datagram.append(QByteArray(qsizetype(next() % 64), char(next())));
                    break;
                default:  // the numbers of the header, where the limits are
                    // Offsets 24 to 39 hold the frame id, size, index, count and time, so this
                    // edit aims at the checked limits without breaking the magic.
                    if (datagram.size() >= 40) datagram[qsizetype(24 + next() % 16)] = char(next());
            }
            if (datagram.isEmpty()) datagram.append('\0');
        }
        // Advances time by less than 5 ms per datagram, in nanoseconds. Some frames therefore stay
        // within the 50 ms span and others run past it.
        now += int64_t(next() % 5'000'000);
        uint64_t stamp = 0;
        bool gap = false;
        const QByteArray frame = assembly.add(datagram, now, stamp, gap);
        // A frame can only come out on a datagram whose header parses. The test then checks that
        // the frame's length equals that header's size field and never exceeds kMaxFrameSize.
        if (!frame.isEmpty()) {
            AndroidWire::Header header;
            ASSERT_TRUE(AndroidWire::Header::read(reinterpret_cast<const uint8_t*>(datagram.constData()),
                                                  size_t(datagram.size()), header));
            ASSERT_EQ(uint32_t(frame.size()), header.frameSize);
            ASSERT_LE(frame.size(), qsizetype(AndroidWire::kMaxFrameSize));
        }
    }
}

}  // namespace
