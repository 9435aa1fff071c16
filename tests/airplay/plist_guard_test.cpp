/*
 * Builds binary property lists, some as ordinary senders write them and many crafted to be
 * hostile, and checks that plist_guard_check refuses each bad one with the expected reason while
 * every body it passes can be read in full by plist_guard_parse. Each entry of CASES builds its
 * body lazily through the hostile_plist helpers, which lay out the objects, the offset table and
 * the trailer, and the parameterized test runs once per entry. Two further tests feed deep bodies
 * to the mirror stream's streaming-info logger and to a live receiver. They check that each
 * refusal is logged exactly once and that the receiver keeps answering afterwards.
 */
#include "airplay/logger.h"
#include "airplay/mirror_packet.h"
#include "airplay/plist_guard.h"
#include "airplay/raop.h"
#include "tests/airplay/hostile_plists.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The guard's own limits, so that cases can sit exactly at a limit and one step past it.
constexpr int DEPTH_MAX = PLIST_GUARD_DEPTH_MAX;
constexpr uint64_t OBJECTS_MAX = PLIST_GUARD_OBJECTS_MAX;

// An array of `count` references to the objects after it, each the integer 1.
std::string flat_array(uint64_t count)
{
    // Object 0 is the array and objects 1 to count are its integers, so the list holds count + 1
    // objects. flat_array(OBJECTS_MAX - 1) therefore gives exactly OBJECTS_MAX objects, and
    // flat_array(OBJECTS_MAX) gives one more than that.
    HostilePlist plist;
    std::vector<uint64_t> refs;
    for (uint64_t i = 1; i <= count; ++i) refs.push_back(i);
    plist.objects.push_back(hostile_plist_array(refs));
    for (uint64_t i = 1; i <= count; ++i) plist.objects.push_back(hostile_plist_int(1));
    return hostile_plist_bytes(plist);
}

// Levels of arrays that each name the next level twice: few objects, 2^levels copies. An
// unreferenced data object of `padding` bytes makes the body large enough that the copies
// stay within its size.
std::string doubling_arrays(int levels, size_t padding = 0)
{
    HostilePlist plist;
    // Array i references object i + 1 twice. With levels = 3 there are arrays 0, 1 and 2 and the
    // integer at index 3, which is five objects on disk, yet reading the tree copies the integer
    // 2^3 = 8 times.
    for (int i = 0; i < levels; ++i) {
        uint64_t next = static_cast<uint64_t>(i + 1);
        plist.objects.push_back(hostile_plist_array({next, next}));
    }
    plist.objects.push_back(hostile_plist_int(1));
    // The padding object comes after the integer and nothing references it, so it only adds to the
    // body size.
    if (padding > 0) plist.objects.push_back(hostile_plist_data(padding));
    return hostile_plist_bytes(plist);
}

// A dictionary as senders write it: {"audioMode": "default", "streams": [{"type": 110}]}.
HostilePlist sender_dict()
{
    HostilePlist plist;
    // Object 0 is the root dictionary, with keys 1 and 2 mapped to values 3 and 4. Value 4 is an
    // array holding dictionary 5, whose key 6 maps to the integer 7.
    plist.objects = {hostile_plist_dict({1, 2}, {3, 4}), hostile_plist_ascii("audioMode"),
                     hostile_plist_ascii("streams"),     hostile_plist_ascii("default"),
                     hostile_plist_array({5}),           hostile_plist_dict({6}, {7}),
                     hostile_plist_ascii("type"),        hostile_plist_int(110)};
    return plist;
}

std::string sender_body()
{
    return hostile_plist_bytes(sender_dict());
}

// The sender's dictionary with `size` bytes at `at` (from the end when negative) set to `value`.
std::function<std::string()> patched(long at, uint64_t value, unsigned size)
{
    // The lambda captures by value and builds a fresh body on each call, so every run of a case
    // patches an unmodified copy.
    return [=] {
        std::string body = sender_body();
        hostile_plist_put(body, at, value, size);
        return body;
    };
}

struct Case {
    const char* name;
    std::function<std::string()> body;
    // Why the check refuses the body ("*": for any reason), or null when it passes.
    const char* refusal;
};

// Negative patch positions address the 32-byte trailer; going by the refusals, -26 and -25 are the
// two integer sizes, -24 the object count, -16 the root index and -8 the start of the offset
// table. The doubling cases differ only in body size: 20 levels need about a million copies, which
// the 512 KiB padding allows by body size but the object limit still refuses.
const Case CASES[] = {
    {"SenderDictionary", sender_body, nullptr},
    {"NestingAtTheLimit", [] { return hostile_plist_nested_arrays(DEPTH_MAX); }, nullptr},
    {"NestingJustPastTheLimit", [] { return hostile_plist_nested_arrays(DEPTH_MAX + 1); },
     "nesting deeper than any sender's"},
    {"NestingOf50000", [] { return hostile_plist_nested_arrays(50000); }, "more objects than any sender's"},
    {"ObjectsAtTheLimit", [] { return flat_array(OBJECTS_MAX - 1); }, nullptr},
    {"ObjectsJustPastTheLimit", [] { return flat_array(OBJECTS_MAX); }, "more objects than any sender's"},
    {"SharedReferencesCopiedPastTheObjectLimit", [] { return doubling_arrays(20, 512 * 1024); },
     "more objects than any sender's"},
    {"SharedReferencesWithinTheObjectLimit", [] { return doubling_arrays(10); }, nullptr},
    {"SharedReferencesCopiedPastTheBody", [] { return doubling_arrays(20); },
     "shared objects that copy to more than the body"},
    {"SharedDataCopiedPastTheBody",
     [] {
         HostilePlist plist;
         plist.objects = {hostile_plist_array(std::vector<uint64_t>(100, 1)), hostile_plist_data(64 * 1024)};
         return hostile_plist_bytes(plist);
     },
     "shared objects that copy to more than the body"},
    {"HugeObjectCount", patched(-24, UINT64_MAX / 2, 8), "more objects than any sender's"},
    {"ZeroObjects", patched(-24, 0, 8), "no objects"},
    {"RootOutsideTheTable", patched(-16, 8, 8), "a root object outside the offset table"},
    {"OffsetTableInTheTrailer", patched(-8, sender_body().size() - 20, 8), "an offset table outside the body"},
    {"OffsetTablePastTheBody", patched(-8, UINT64_MAX - 3, 8), "an offset table outside the body"},
    {"OffsetTableInTheHeader", patched(-8, 2, 8), "an offset table outside the body"},
    {"OffsetIntoTheOffsetTable",
     [] {
         HostilePlist plist = sender_dict();
         std::string body = hostile_plist_bytes(plist);
         // The offset table lies directly before the 32-byte trailer, with one 4-byte entry per
         // object. With eight objects it starts 64 bytes before the end. Entry 3 is then set to
         // point at the table's own start.
         uint64_t table = body.size() - 32 - plist.objects.size() * 4;
         hostile_plist_put(body, static_cast<long>(table + 4 * 3), table, 4);
         return body;
     },
     "an object offset outside the object area"},
    {"OffsetIntoTheHeader",
     [] {
         HostilePlist plist = sender_dict();
         std::string body = hostile_plist_bytes(plist);
         // The first table entry, the offset of object 0, is set to 0, which lands inside the
         // eight header bytes.
         hostile_plist_put(body, static_cast<long>(body.size() - 32 - plist.objects.size() * 4), 0, 4);
         return body;
     },
     "an object offset outside the object area"},
    {"ZeroOffsetSize", patched(-26, 0, 1), "a trailer with a bad integer size"},
    {"NineByteReferences", patched(-25, 9, 1), "a trailer with a bad integer size"},
    {"ReferenceToTheParent",
     [] {
         HostilePlist plist;
         // Object 1 references object 0, its own parent, so following references would never end.
         plist.objects = {hostile_plist_array({1}), hostile_plist_array({0})};
         return hostile_plist_bytes(plist);
     },
     "an object that contains itself"},
    {"ReferenceToItself",
     [] {
         HostilePlist plist;
         plist.objects = {hostile_plist_dict({1}, {0}), hostile_plist_ascii("self")};
         return hostile_plist_bytes(plist);
     },
     "an object that contains itself"},
    {"ReferenceToAGrandparentDeepDown",
     [] {
         HostilePlist plist;
         // Objects 0 to 9 form a chain in which each array names the next. Object 10 points back
         // to object 3, so the cycle only appears eleven levels down.
         for (uint64_t i = 0; i < 10; ++i) plist.objects.push_back(hostile_plist_array({i + 1}));
         plist.objects.push_back(hostile_plist_array({3}));
         return hostile_plist_bytes(plist);
     },
     "an object that contains itself"},
    {"ReferencePastTheTable",
     [] {
         HostilePlist plist;
         // Only two objects exist, so reference 7 has no entry in the offset table.
         plist.objects = {hostile_plist_array({1, 7}), hostile_plist_int(1)};
         return hostile_plist_bytes(plist);
     },
     "a reference outside the offset table"},
    {"KeyThatIsNoText",
     [] {
         HostilePlist plist;
         // The dictionary's key and its value are both object 1, an integer, so the key is not
         // text.
         plist.objects = {hostile_plist_dict({1}, {1}), hostile_plist_int(1)};
         return hostile_plist_bytes(plist);
     },
     "a dictionary key that is no text"},
    {"DataLongerThanTheBody",
     [] {
         HostilePlist plist;
         plist.objects = {std::string("\x4F\x13\x00\x00\x00\x00\x00\x10\x00\x00", 10) + "abc"};
         return hostile_plist_bytes(plist);
     },
     "an object reaching past the object area"},
    {"CountPastEightBytes",
     [] {
         HostilePlist plist;
         plist.objects = {std::string("\x4F\x14", 2) + std::string(16, '\xff')};
         return hostile_plist_bytes(plist);
     },
     "a bad length"},
    {"ContainerWithMoreReferencesThanBytes",
     [] {
         HostilePlist plist;
         plist.objects = {std::string("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10), hostile_plist_int(1)};
         return hostile_plist_bytes(plist);
     },
     "an object reaching past the object area"},
    {"UnknownMarker",
     [] {
         HostilePlist plist;
         plist.objects = {hostile_plist_array({1}), std::string("\x70", 1)};
         return hostile_plist_bytes(plist);
     },
     "an unknown object marker"},
    {"OtherHeader", [] { return "bplist01" + sender_body().substr(8); }, "no binary property list header"},
    {"TruncatedInTheTrailer", [] { return sender_body().substr(0, sender_body().size() - 5); }, "*"},
    {"TruncatedToHalf", [] { return sender_body().substr(0, sender_body().size() / 2); }, "*"},
    {"HeaderOnly", [] { return std::string("bplist00"); }, "shorter than a header and a trailer"},
};

// gtest prints a parameter through this overload, which shows the case name rather than its
// fields.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class PlistGuard : public ::testing::TestWithParam<Case> {};

// Each case either must be refused, with the exact reason unless it is "*", or must pass the check
// and then parse into a tree.
TEST_P(PlistGuard, RefusesWhatLibplistMustNotReadAndPassesTheRest)
{
    const Case& c = GetParam();
    std::string body = c.body();
    // The guard reads raw bytes, so the string's data is viewed as unsigned char.
    const char* why = plist_guard_check(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    if (c.refusal) {
        ASSERT_NE(why, nullptr);
        // "*" marks truncated bodies, where any refusal is accepted because the exact reason
        // depends on where the cut falls.
        if (std::string(c.refusal) != "*") {
            EXPECT_STREQ(why, c.refusal);
        }
        return;
    }
    // On failure the refusal text is streamed out, which shows why a passing body was refused.
    ASSERT_EQ(why, nullptr) << why;
    // What passes reads in full.
    plist_t plist = plist_guard_parse(nullptr, "a test", body.data(), body.size());
    ASSERT_NE(plist, nullptr);
    plist_free(plist);
}

// Test names are taken from Case.name, so a failure reads as, for example,
// Bodies/PlistGuard.RefusesWhatLibplistMustNotReadAndPassesTheRest/ZeroObjects.
INSTANTIATE_TEST_SUITE_P(Bodies, PlistGuard, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The mirror stream's streaming info takes the same door: with and without the trailer some
// senders add, a deep list is refused and logged, a sender's list is shown.
TEST(PlistGuardStreamingInfo, DeepListsAreRefusedAndSendersListsShown)
{
    logger_t* logger = logger_init();
    ASSERT_NE(logger, nullptr);
    // The callback's context is this vector, and it collects one (level, message) pair per logged
    // line.
    std::vector<std::pair<int, std::string>> lines;
    logger_set_level(logger, LOGGER_INFO);
    logger_set_callback(
        logger,
        [](void* context, int level, const char* message) {
            static_cast<std::vector<std::pair<int, std::string>>*>(context)->emplace_back(level, message);
        },
        &lines);
    // A trailer of 0 bytes and one of 25000 filler bytes: the list must be found and judged the
    // same either way.
    for (size_t trailer : {size_t{0}, size_t{25000}}) {
        for (const std::string& list :
             {hostile_plist_nested_arrays(100000), hostile_plist_nested_arrays(DEPTH_MAX + 1), sender_body()}) {
            std::string payload = list + std::string(trailer, 't');
            // Lines are cleared for each payload, so the size check below counts only this call's
            // output.
            lines.clear();
            mirror_streaming_info_log(logger, true, reinterpret_cast<const unsigned char*>(payload.data()),
                                      static_cast<uint32_t>(payload.size()));
            // Every payload yields exactly one line, either the shown list or the refusal.
            ASSERT_EQ(lines.size(), 1u);
            if (list == sender_body()) {
                EXPECT_EQ(lines[0].first, LOGGER_INFO);
                EXPECT_NE(lines[0].second.find("<key>audioMode</key>"), std::string::npos) << lines[0].second;
            } else {
                EXPECT_EQ(lines[0].first, LOGGER_ERR);
                // rfind with start 0 matches only at position 0, so this is a prefix test.
                EXPECT_EQ(lines[0].second.rfind("Refused the property list of the streaming info: ", 0), 0u)
                    << lines[0].second;
            }
        }
    }
    logger_destroy(logger);
}

// The body of 100,000 nested arrays once killed the receiver on its server thread; it and a
// body just past the nesting limit are now refused like any unreadable body, and the server
// goes on answering.
TEST(PlistGuardReceiver, DeepBodiesAreRefusedAndTheServerKeepsServing)
{
    RecordingHost host;
    unsigned short port = 0;
    raop_t* raop = start_test_receiver(&host, ReceiverOptions{}, &port);
    ASSERT_NE(raop, nullptr);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    const TestHeaders binary = {{"Content-Type", "application/x-apple-binary-plist"}};
    // 100000 levels exceed the object limit first, while DEPTH_MAX + 1 stays within the object
    // limit but exceeds the nesting limit, so the two bodies produce the two different logged
    // reasons checked below.
    for (int depth : {100000, DEPTH_MAX + 1}) {
        auto answer = client.request("POST", "/audioMode", binary, hostile_plist_nested_arrays(depth));
        ASSERT_TRUE(answer) << depth;
        // audioMode answers an unreadable body as it answers any other.
        EXPECT_EQ(answer->status, 200) << depth;
    }
    // TEARDOWN parses its body through the same guard, and its log line names the URL.
    auto teardown = client.request("TEARDOWN", "rtsp://x/1", binary, hostile_plist_nested_arrays(100000));
    ASSERT_TRUE(teardown);
    EXPECT_EQ(teardown->status, 200);
    // A plain OPTIONS after the hostile bodies shows the connection and server are still
    // answering.
    auto options = client.request("OPTIONS", "*");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200);
    // The receiver is destroyed before the events are read, so no further log events can arrive
    // while they are counted.
    raop_destroy(raop);
    std::lock_guard guard(host.lock);
    // Each refusal is logged exactly once, which also shows it was not logged again on a retry or
    // by another path.
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(),
                         "log:Refused the property list of /audioMode: more objects than any sender's"),
              1);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(),
                         "log:Refused the property list of /audioMode: nesting deeper than any sender's"),
              1);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(),
                         "log:Refused the property list of rtsp://x/1: more objects than any sender's"),
              1);
}

}  // namespace
