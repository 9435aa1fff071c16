/*
 * Drives a receiver started by the fixture over loopback sockets with TestClient. It checks status
 * lines, headers and property-list bodies of RTSP and HTTP requests, and the host events that
 * RecordingHost records. It also checks the rules for which connections the receiver keeps:
 * pairing, holding, nohold, idle eviction, expiry and destruction. The Receiver fixture starts a
 * receiver through start(); TearDown destroys it and only then marks the host gone, so any
 * callback that arrives later counts as a late call. The ReceiverSetup and ReceiverExpiry tests
 * build receivers by hand to check init refusals, option ranges and connection ageing on an
 * injected clock.
 */
#include "airplay/raop.h"
#include "airplay/raop_internal.h"
#include "airplay/raop_ntp.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets libplist trees live in a unique_ptr, so plist_free runs on every exit path, including a
// failed ASSERT.
struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// The result is empty when plist_from_bin leaves plist null, so callers test it like a bool.
Plist parse_plist(const std::string& body)
{
    plist_t plist = nullptr;
    plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &plist);
    return Plist(plist);
}

class Receiver : public ::testing::Test {
protected:
    void start(ReceiverOptions options = {})
    {
        raop = start_test_receiver(&host, options, &port);
        ASSERT_NE(raop, nullptr);
    }
    void TearDown() override
    {
        // raop may be null here, because tests that destroy it themselves reset it to null, and
        // destroying null is accepted. The host is marked gone only after destroy returns, so a
        // callback that runs during destroy is not counted as late.
        raop_destroy(raop);
        host.receiver_gone = true;
        EXPECT_EQ(host.late_calls, 0);
    }
    RecordingHost host;
    raop_t* raop = nullptr;
    unsigned short port = 0;
};

TEST(ReceiverSetup, InitRefusesATableLackingARequiredSlot)
{
    RecordingHost host;
    // The table is copied into 37 pointer-sized slots, the slot with the given index is nulled,
    // and the result is copied back. This names slots by position without naming their members.
    auto without = [](raop_host_callbacks_t cb, size_t slot) {
        void* slots[37];
        std::memcpy(slots, &cb, sizeof cb);
        slots[slot] = nullptr;
        std::memcpy(&cb, slots, sizeof cb);
        return cb;
    };
    // raop_init must return null when any one of these slots is missing.
    const size_t required[] = {1, 2, 3, 4, 5, 7, 8, 13};
    for (size_t slot : required) {
        raop_host_callbacks_t cb = without(recording_callbacks(&host), slot);
        EXPECT_EQ(raop_init(&cb), nullptr) << "slot " << slot;
    }
    // Streaming mode is taken whatever slots are set: its handlers test each one they call.
    raop_host_callbacks_t streaming = recording_callbacks(&host);
    streaming.hls_play = [](void*, const char*, float) {};
    streaming.hls_scrub = [](void*, float) {};
    streaming.hls_rate = [](void*, float) {};
    streaming.hls_stop = [](void*) {};
    streaming.hls_playback_info = [](void*, playback_info_s*, void*, void*) {};
    streaming.hls_resume_position = [](void*) { return 0.0; };
    for (bool with_reset : {false, true}) {
        // Even without slot 6, a table with the streaming slots set is accepted, and it still
        // takes "hls".
        raop_host_callbacks_t cb = with_reset ? streaming : without(streaming, 6);
        raop_t* raop = raop_init(&cb);
        ASSERT_NE(raop, nullptr) << with_reset;
        EXPECT_EQ(raop_set_plist(raop, "hls", 1), 0);
        raop_destroy(raop);
    }
    raop_host_callbacks_t cb = recording_callbacks(&host);
    raop_t* raop = raop_init(&cb);
    EXPECT_NE(raop, nullptr);
    // The callback context returned is exactly the cb.host set in the table.
    EXPECT_EQ(raop_get_callback_cls(raop), &host);
    raop_destroy(raop);
    raop_destroy(nullptr);
}

TEST(ReceiverSetup, NamedOptionsReportRangeAndUnknownNames)
{
    RecordingHost host;
    raop_host_callbacks_t cb = recording_callbacks(&host);
    raop_t* raop = raop_init(&cb);
    struct Case {
        const char* name;
        unsigned value;
        int result;
    };
    // A result of 0 means the value was taken, 1 means it was out of range, and -1 means the name
    // is unknown. Names match case-sensitively, so "Width" is unknown. For example, width accepts
    // 65535 but not 70000, and maxFPS refuses 256 while refreshRate takes 255.
    const Case cases[] = {
        {"width", 65535, 0},
        {"width", 70000, 1},
        {"height", 2160, 0},
        {"maxFPS", 120, 0},
        {"maxFPS", 256, 1},
        {"refreshRate", 255, 0},
        {"overscanned", 1, 0},
        {"overscanned", 2, 1},
        {"clientFPSdata", 0, 0},
        {"audio_delay_micros", 10000000, 0},
        {"audio_delay_micros", 10000001, 1},
        {"pin", 1234, 0},
        {"hls", 0, 0},
        {"hls", 1, 0},
        {"hls", 0xFFFFFFFFu, 0},
        {"foo", 1, -1},
        {"Width", 1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(raop_set_plist(raop, c.name, c.value), c.result) << c.name << " " << c.value;
    const char* const codecs[] = {"AVC", "HEVC", "VP9", "AV1"};
    for (unsigned i = 0; i < 4; ++i) EXPECT_STREQ(get_codec_string(i), codecs[i]);
    // Index 4 is past the four known codecs, so it yields null.
    EXPECT_EQ(get_codec_string(4), nullptr);
    // The host-facing clock is the timing code's own (a wall clock, so only near it).
    int64_t apart = static_cast<int64_t>(get_local_time() - raop_ntp_get_local_time());
    // Both clocks read the wall clock at slightly different moments, so only a gap under 60 s is
    // required.
    EXPECT_LT(apart < 0 ? -apart : apart, 60000000000LL);
    raop_destroy(raop);
}

TEST(ReceiverSetup, EmptyKeyFilePathIsRefused)
{
    RecordingHost host;
    raop_host_callbacks_t cb = recording_callbacks(&host);
    raop_t* raop = raop_init(&cb);
    // An empty key path fails init2 with -1, and the server then refuses to start on the
    // half-initialized receiver.
    EXPECT_EQ(raop_init2(raop, 0, "0A:1B:2C:3D:4E:5F", ""), -1);
    unsigned short port = 0;
    EXPECT_EQ(raop_start_httpd(raop, &port), -1);
    raop_destroy(raop);
}

TEST_F(Receiver, OptionsCarriesTheCommonHeaders)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto response = client.request("OPTIONS", "*");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(*response->header("Public"), "SETUP, RECORD, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER");
    EXPECT_EQ(*response->header("Server"), "AirTunes/220.68");
    EXPECT_EQ(*response->header("CSeq"), "1");
    EXPECT_EQ(*response->header("Audio-Jack-Status"), "connected; type=digital");
    EXPECT_EQ(raop_is_running(raop), 1);
}

TEST_F(Receiver, PipelinedRequestsAreAllAnswered)
{
    // A short stall limit: line ends after a request must not start one that stalls.
    ReceiverOptions options;
    // A 200 ms stall limit with 20 ms polling makes any wrongly started request visible well
    // within the 600 ms wait below.
    options.timeouts.pending_request_ns = 200000000ULL;
    options.timeouts.poll_timeout_ms = 20;
    start(options);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    // Each request is followed by an extra blank line, which must not be taken as the start of a
    // new request.
    ASSERT_TRUE(client.send_raw("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 8\r\n\r\n\r\n"));
    for (const char* cseq : {"7", "8"}) {
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(*response->header("CSeq"), cseq);
    }
    // The connection must survive past the stall limit, proving that no stalled half-request was
    // opened by the extra line ends.
    EXPECT_FALSE(client.wait_closed(600));
    auto later = client.request("OPTIONS", "*");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200);
}

// The keys of a dictionary in their order.
std::vector<std::string> dict_keys(plist_t dict)
{
    // libplist's iterator yields a null key once the items run out. Each key it hands back is
    // freed here, and the iterator itself is released with free.
    std::vector<std::string> keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!key) break;
        keys.emplace_back(key);
        free(key);
    }
    free(iter);
    return keys;
}

// A value as "type:value" text; data shows its length.
std::string describe(plist_t node)
{
    // A missing node is "missing" and an unhandled type is "other", so a wrong or absent value
    // fails with readable text.
    if (!node) return "missing";
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return std::string("bool:") + (value ? "true" : "false");
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return "uint:" + std::to_string(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            char text[32];
            // Six decimals make 1/120 read "real:0.008333".
            std::snprintf(text, sizeof text, "real:%.6f", value);
            return text;
        }
        case PLIST_STRING: {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            std::string text = std::string("string:") + (value ? value : "");
            free(value);
            return text;
        }
        case PLIST_DATA: {
            char* value = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &value, &length);
            free(value);
            return "data:" + std::to_string(length);
        }
        default:
            return "other";
    }
}

TEST_F(Receiver, InfoCarriesIdentityAndDisplay)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto response = client.request("GET", "/info");
    ASSERT_TRUE(response);
    EXPECT_EQ(*response->header("Content-Type"), "application/x-apple-binary-plist");
    Plist info = parse_plist(response->body);
    ASSERT_TRUE(info);
    // The key order is part of the expectation, because the whole vectors are compared.
    const std::vector<std::string> top = {"deviceID",
                                          "macAddress",
                                          "pk",
                                          "features",
                                          "name",
                                          "pi",
                                          "vv",
                                          "statusFlags",
                                          "keepAliveLowPower",
                                          "sourceVersion",
                                          "keepAliveSendStatsAsBody",
                                          "model",
                                          "initialVolume",
                                          "audioLatencies",
                                          "audioFormats",
                                          "displays"};
    EXPECT_EQ(dict_keys(info.get()), top);

    plist_t root = info.get();
    plist_t latencies = plist_dict_get_item(root, "audioLatencies");
    plist_t formats = plist_dict_get_item(root, "audioFormats");
    plist_t displays = plist_dict_get_item(root, "displays");
    ASSERT_EQ(plist_array_get_size(latencies), 2u);
    ASSERT_EQ(plist_array_get_size(formats), 2u);
    ASSERT_EQ(plist_array_get_size(displays), 1u);
    plist_t display = plist_array_get_item(displays, 0);
    EXPECT_EQ(dict_keys(plist_array_get_item(latencies, 0)),
              (std::vector<std::string>{"type", "inputLatencyMicros", "audioType", "outputLatencyMicros"}));
    EXPECT_EQ(dict_keys(plist_array_get_item(latencies, 1)),
              (std::vector<std::string>{"type", "audioType", "inputLatencyMicros", "outputLatencyMicros"}));
    EXPECT_EQ(dict_keys(plist_array_get_item(formats, 0)),
              (std::vector<std::string>{"audioOutputFormats", "type", "audioInputFormats"}));
    EXPECT_EQ(dict_keys(display), (std::vector<std::string>{"uuid", "widthPhysical", "heightPhysical", "width",
                                                            "height", "widthPixels", "heightPixels", "rotation",
                                                            "refreshRate", "maxFPS", "overscanned", "features"}));

    // Each entry names a dictionary, a key and the expected describe() text. The identity entries
    // follow from the fixture: deviceID from the hardware address passed to raop_init2, name and
    // pi from the advertisement, width, height and maxFPS from raop_set_plist, and initialVolume
    // from the volume callback.
    const std::pair<plist_t, std::pair<const char*, const char*>> values[] = {
        {root, {"deviceID", "string:0a:1b:2c:3d:4e:5f"}},
        {root, {"macAddress", "string:0a:1b:2c:3d:4e:5f"}},
        {root, {"pk", "data:32"}},
        {root, {"features", "uint:4399564848870"}},  // 0x4005A7FFEE6
        {root, {"name", "string:Corvane"}},
        {root, {"pi", "string:2e388006-13ba-4041-9a67-0a1b2c3d4e5f"}},
        {root, {"vv", "uint:2"}},
        {root, {"statusFlags", "uint:68"}},
        {root, {"keepAliveLowPower", "bool:true"}},
        {root, {"sourceVersion", "string:220.68"}},
        {root, {"keepAliveSendStatsAsBody", "bool:true"}},
        {root, {"model", "string:AppleTV3,2"}},
        {root, {"initialVolume", "real:-144.000000"}},
        {plist_array_get_item(latencies, 0), {"type", "uint:100"}},
        {plist_array_get_item(latencies, 0), {"inputLatencyMicros", "uint:0"}},
        {plist_array_get_item(latencies, 0), {"audioType", "string:default"}},
        {plist_array_get_item(latencies, 0), {"outputLatencyMicros", "bool:false"}},
        {plist_array_get_item(latencies, 1), {"type", "uint:101"}},
        {plist_array_get_item(latencies, 1), {"outputLatencyMicros", "bool:false"}},
        {plist_array_get_item(formats, 0), {"audioOutputFormats", "uint:67108860"}},
        {plist_array_get_item(formats, 0), {"type", "uint:100"}},
        {plist_array_get_item(formats, 1), {"type", "uint:101"}},
        {plist_array_get_item(formats, 1), {"audioInputFormats", "uint:67108860"}},
        {display, {"uuid", "string:e0ff8a27-6738-3d56-8a16-cc53aacee925"}},
        {display, {"widthPhysical", "uint:0"}},
        {display, {"heightPhysical", "uint:0"}},
        {display, {"width", "uint:3840"}},
        {display, {"height", "uint:2160"}},
        {display, {"widthPixels", "uint:3840"}},
        {display, {"heightPixels", "uint:2160"}},
        {display, {"rotation", "bool:false"}},
        {display, {"refreshRate", "real:0.008333"}},
        {display, {"maxFPS", "uint:120"}},
        {display, {"overscanned", "bool:false"}},
        {display, {"features", "uint:14"}},
    };
    for (const auto& [dict, entry] : values)
        EXPECT_EQ(describe(plist_dict_get_item(dict, entry.first)), entry.second) << entry.first;

    // The public key is the identity that pair-setup hands out.
    char* pk = nullptr;
    uint64_t pk_length = 0;
    plist_get_data_val(plist_dict_get_item(root, "pk"), &pk, &pk_length);
    // The 32-byte body of pair-setup must equal the "pk" data from /info.
    auto setup = client.pair_setup();
    ASSERT_TRUE(setup);
    EXPECT_EQ(std::string(pk, pk_length), setup->body);
    free(pk);
}

TEST_F(Receiver, InfoTxtRecordsFollowTheQuestion)
{
    start();
    struct Case {
        const char* what;
        std::string url;
        TestHeaders headers;
        std::string body;
        bool cseq;
        bool airplay, raop_txt, basic, session;
    };
    // Each case gives the URL, headers, body and whether a CSeq is sent, and then which of
    // txtAirPlay, txtRAOP, model and displays the answer must hold. A probe with a malformed body
    // or an unusable qualifier still gets a readable dictionary, just without those items.
    const Case cases[] = {
        {"beacon probe", "/info?txtAirPlay&txtRAOP", {}, "", false, true, true, true, false},
        {"qualifier",
         "/info",
         {{"Content-Type", "application/x-apple-binary-plist"}},
         test_plist_bin_from_xml("<key>qualifier</key><array><string>txtAirPlay</string></array>"),
         true,
         true,
         false,
         false,
         false},
        {"other content type", "/info", {{"Content-Type", "text/plain"}}, "", true, false, false, false, false},
        {"malformed property list",
         "/info",
         {{"Content-Type", "application/x-apple-binary-plist"}},
         "bplist00\xd1\x01\x02garbage",
         true,
         false,
         false,
         false,
         false},
        {"qualifier that is no array",
         "/info",
         {{"Content-Type", "application/x-apple-binary-plist"}},
         test_plist_bin_from_xml("<key>qualifier</key><string>txtAirPlay</string>"),
         true,
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        auto response = client.request("GET", c.url, c.headers, c.body, c.cseq);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->has_header("CSeq"), c.cseq) << c.what;
        Plist info = parse_plist(response->body);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(plist_dict_get_item(info.get(), "txtAirPlay") != nullptr, c.airplay) << c.what;
        EXPECT_EQ(plist_dict_get_item(info.get(), "txtRAOP") != nullptr, c.raop_txt) << c.what;
        EXPECT_EQ(plist_dict_get_item(info.get(), "model") != nullptr, c.basic) << c.what;
        EXPECT_EQ(plist_dict_get_item(info.get(), "displays") != nullptr, c.session) << c.what;
    }
}

// A beacon probe with a "Host" header asks for a playlist: there is none while casting is
// off, and none under that URL while it is on.
TEST_F(Receiver, BeaconProbeWithAHostFindsNoPlaylist)
{
    // Each round starts its own receiver and destroys it at the end. raop is reset to null so that
    // the next start() and TearDown see a clean state.
    for (bool hls : {false, true}) {
        ReceiverOptions options;
        options.hls = hls;
        start(options);
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        // The final false sends the request without a CSeq, as a beacon probe does.
        auto response = client.request("GET", "/info?txtAirPlay", {{"Host", "127.0.0.1"}}, "", false);
        ASSERT_TRUE(response) << hls;
        EXPECT_EQ(response->status, 404) << hls;
        EXPECT_EQ(response->reason, "Not Found") << hls;
        EXPECT_TRUE(response->body.empty()) << hls;
        client.close();
        raop_destroy(raop);
        raop = nullptr;
    }
}

// Completes pair-verify on the client's connection; false when a step fails.
bool complete_pairing(TestClient& client)
{
    // Pair-setup, verify step 1 and verify step 2 are run in that order, and the chain stops at
    // the first non-200 answer.
    auto setup = client.pair_setup();
    if (!setup || setup->status != 200) return false;
    auto step1 = client.pair_verify_step1();
    if (!step1 || step1->status != 200) return false;
    auto step2 = client.pair_verify_step2();
    return step2 && step2->status == 200;
}

TEST_F(Receiver, SecondClientIsRefusedWhileAPairedOneIsConnected)
{
    start();
    TestClient first, second;
    ASSERT_TRUE(first.connect(port));
    // This first request types the connection as RAOP, and completed pairing then makes it hold
    // the receiver.
    ASSERT_EQ(first.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(complete_pairing(first));
    ASSERT_TRUE(second.connect(port));
    auto refused = second.request("OPTIONS", "*");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->reason, "Conflict: Server is connected to another client");
    // Even a refusal echoes the request's CSeq and carries the Server header.
    EXPECT_EQ(*refused->header("CSeq"), "1");
    EXPECT_TRUE(refused->has_header("Server"));
    EXPECT_EQ(first.request("OPTIONS", "*")->status, 200);
}

// One request from anyone types a connection RAOP; until it has completed pair-verify it
// holds nothing, and the next client takes its place as with nohold.
TEST_F(Receiver, UnpairedClientsDoNotBlockTheNextAndTheFirstToPairHolds)
{
    start();
    TestClient first, second, third;
    // The first client comes from another loopback address, so it counts as a different host from
    // the second.
    ASSERT_TRUE(first.connect(port, "127.0.0.2"));
    ASSERT_EQ(first.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(first.pair_setup());
    ASSERT_EQ(first.pair_verify_step1()->status, 200) << "half a pair-verify holds nothing either";
    ASSERT_TRUE(second.connect(port));
    EXPECT_EQ(second.request("OPTIONS", "*")->status, 200);
    // Neither displaces the other while both are unpaired.
    ASSERT_TRUE(second.pair_setup());
    ASSERT_EQ(second.pair_verify_step1()->status, 200);
    // A client part-way through its handshake must still be answered when another unpaired client
    // arrives.
    auto still = first.request("OPTIONS", "*");
    ASSERT_TRUE(still) << "an unpaired newcomer cut the first client's handshake short";
    EXPECT_EQ(still->status, 200);
    // The newcomer pairs first and from then on holds the receiver: the other goes.
    ASSERT_EQ(second.pair_verify_step2()->status, 200);
    EXPECT_TRUE(first.wait_closed());
    // No "video_reset:0" is recorded, since the displaced client never had a stream.
    EXPECT_EQ(host.count("video_reset:0"), 0) << "no stream was displaced";
    // The third client shares the first one's address, yet it is refused, because the paired
    // second client now holds the receiver.
    ASSERT_TRUE(third.connect(port, "127.0.0.2"));
    EXPECT_EQ(third.request("OPTIONS", "*")->status, 409);
    EXPECT_EQ(second.request("OPTIONS", "*")->status, 200);
}

// The host hides the receiver from other phones while one is connected: a request alone
// must not do that, only a sender that completed pair-verify.
TEST_F(Receiver, OnlyAPairedSenderIsReportedConnected)
{
    start();
    TestClient probe, sender;
    ASSERT_TRUE(probe.connect(port, "127.0.0.2"));
    ASSERT_EQ(probe.request("OPTIONS", "*")->status, 200);
    ASSERT_EQ(probe.pair_verify_step1()->status, 200);
    // Callbacks of a request run before its answer is sent.
    EXPECT_EQ(host.count("connected"), 0);
    ASSERT_TRUE(sender.connect(port));
    ASSERT_EQ(sender.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(complete_pairing(sender));
    // The probe is closed once the sender pairs, but it was never reported as connected, so only
    // one "connected" event is expected.
    EXPECT_TRUE(probe.wait_closed());
    EXPECT_EQ(host.count("connected"), 1);
    EXPECT_EQ(host.count("disconnected"), 0) << "the probe that gave way was never connected";
    sender.close();
    EXPECT_TRUE(host.wait_for("disconnected"));
    EXPECT_EQ(host.count("connected"), 1);
}

TEST_F(Receiver, NoholdReplacesTheConnectedClient)
{
    ReceiverOptions options;
    options.nohold = 1;
    start(options);
    TestClient first, second;
    ASSERT_TRUE(first.connect(port));
    ASSERT_EQ(first.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(second.connect(port));
    EXPECT_EQ(second.request("OPTIONS", "*")->status, 200);
    // With nohold, the newcomer's first request displaces the held client, closing it and
    // recording "video_reset:0".
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(host.wait_for("video_reset:0"));
    EXPECT_EQ(second.request("OPTIONS", "*")->status, 200);
}

TEST_F(Receiver, UnknownMethodsAndBadSequenceNumbers)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto announce = client.request("ANNOUNCE", "rtsp://x/1");
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->status, 501);
    EXPECT_EQ(announce->reason, "Not Implemented");
    EXPECT_TRUE(announce->has_header("Server"));
    EXPECT_EQ(*announce->header("CSeq"), "1");

    // A request with a bad CSeq gets no answer; the next one is answered on the same connection.
    for (const char* bad : {"-1", "abc", "99999999999", ""}) {
        // The bad CSeq values are negative, not a number, too large and empty. Each request with
        // one gets no answer, so the only answer read is the one carrying CSeq 5.
        std::string text =
            std::string("OPTIONS * RTSP/1.0\r\nCSeq: ") + bad + "\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n";
        ASSERT_TRUE(client.send_raw(text));
        auto response = client.read_response();
        ASSERT_TRUE(response) << bad;
        EXPECT_EQ(*response->header("CSeq"), "5") << bad;
    }

    // A method the HTTP parser does not know is answered like any unknown method.
    auto unknown = client.request("FROBNICATE", "*");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 501);
    EXPECT_TRUE(unknown->has_header("CSeq"));

    // A request line that is not RTSP or HTTP closes the connection.
    ASSERT_TRUE(client.send_raw("frob * XYZ/1.0\r\nCSeq: 9\r\n\r\n"));
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(Receiver, HttpRequestsWithoutSequenceNumberAreIgnoredWhileStreamingIsOff)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    // The GET without a CSeq gets no answer, so the first answer read belongs to the OPTIONS that
    // follows.
    ASSERT_TRUE(client.send_raw("GET /server-info HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto answered = client.request("OPTIONS", "*");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered->header("CSeq"), "1");
}

TEST_F(Receiver, RecordAndTeardownAnswers)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto record = client.request("RECORD", "rtsp://x/1");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->header("Audio-Latency"), "11025");
    EXPECT_EQ(*record->header("Audio-Jack-Status"), "connected; type=analog");
    int jack_headers = 0;
    // The header is counted by hand because header() returns only one; RECORD must not add a
    // second Audio-Jack-Status.
    for (const auto& h : record->headers) jack_headers += h.first == "Audio-Jack-Status";
    EXPECT_EQ(jack_headers, 1);

    struct Case {
        const char* streams;
        int mirror_resets;
    };
    // mirror_resets is how many "video_reset:1" events each TEARDOWN adds, and expected
    // accumulates it. Only a streams array whose sole entry is a dictionary of type 110 adds one,
    // so after all five cases the count is 1.
    const Case cases[] = {
        {"<key>streams</key><array><dict><key>type</key><integer>96</integer></dict>"
         "<dict><key>type</key><integer>110</integer></dict></array>",
         0},
        {"<key>streams</key><array><dict><key>type</key><integer>110</integer></dict></array>", 1},
        {"<key>streams</key><array/>", 0},
        {"<key>streams</key><string>110</string>", 0},
        {"<key>streams</key><array><string>110</string><dict><key>type</key><string>110</string></dict></array>", 0},
    };
    int expected = 0;
    for (const Case& c : cases) {
        auto teardown = client.request("TEARDOWN", "rtsp://x/1", {{"Content-Type", "application/x-apple-binary-plist"}},
                                       test_plist_bin_from_xml(c.streams));
        ASSERT_TRUE(teardown);
        EXPECT_EQ(teardown->status, 200);
        EXPECT_EQ(*teardown->header("Connection"), "close");
        expected += c.mirror_resets;
        EXPECT_EQ(host.count("video_reset:1"), expected) << c.streams;
    }
    // A body that is no property list counts as one without streams.
    auto garbage = client.request("TEARDOWN", "rtsp://x/1", {{"Content-Type", "application/x-apple-binary-plist"}},
                                  "bplist00\xff\xff");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 200);
    EXPECT_EQ(host.count("video_reset:1"), expected);
}

TEST_F(Receiver, ParametersAndFeedback)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    // The answer reports the host's -144.0 volume in %f form.
    auto volume = client.request("GET_PARAMETER", "rtsp://x/1", {{"Content-Type", "text/parameters"}}, "volume\r\n");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->body, "volume: -144.000000\r\n");
    EXPECT_EQ(*volume->header("Content-Type"), "text/parameters");
    // Without the text/parameters content type, both GET_PARAMETER and SET_PARAMETER get 451.
    EXPECT_EQ(client.request("GET_PARAMETER", "rtsp://x/1", {}, "volume\r\n")->status, 451);
    EXPECT_EQ(client.request("SET_PARAMETER", "rtsp://x/1", {}, "volume: -20\r\n")->status, 451);
    // A volume that is not a finite number is no volume: the host never sees it.
    for (const char* body : {"volume: nan\r\n", "volume: -inf\r\n"})
        EXPECT_EQ(client.request("SET_PARAMETER", "rtsp://x/1", {{"Content-Type", "text/parameters"}}, body)->status,
                  200);
    EXPECT_EQ(client.request("SET_PARAMETER", "rtsp://x/1", {{"Content-Type", "text/parameters"}}, "volume: -20.5\r\n")
                  ->status,
              200);
    EXPECT_TRUE(host.wait_for("volume_changed:-20"));
    {
        std::lock_guard guard(host.lock);
        // Only one volume_changed event exists at this point: the NaN and -inf requests were
        // answered with 200 but never reached the host, and -20.5 is the one recorded.
        EXPECT_EQ(std::count_if(host.events.begin(), host.events.end(),
                                [](const std::string& e) { return e.rfind("volume_changed:", 0) == 0; }),
                  1);
    }
    // Without an audio session the value goes to the host as sent, however far out of range.
    EXPECT_EQ(client.request("SET_PARAMETER", "rtsp://x/1", {{"Content-Type", "text/parameters"}}, "volume: -3e11\r\n")
                  ->status,
              200);
    EXPECT_TRUE(host.wait_for("volume_changed:out of range"));
    EXPECT_EQ(client.request("FLUSH", "rtsp://x/1", {{"RTP-Info", "seq=12345"}})->status, 200);
    // An audio mode whose text holds a NUL byte is answered like any other.
    std::string mode = test_plist_bin_from_xml("<key>audioMode</key><string>default\u00e9</string>");
    test_plist_put_nul(mode, "de");
    EXPECT_EQ(
        client.request("POST", "/audioMode", {{"Content-Type", "application/x-apple-binary-plist"}}, mode)->status,
        200);
    EXPECT_EQ(client.request("POST", "/feedback")->status, 200);
    EXPECT_TRUE(host.wait_for("feedback"));
    // A SETUP with no body is answered 400.
    EXPECT_EQ(client.request("SETUP", "rtsp://x/1")->status, 400);
}

TEST_F(Receiver, PairVerifyProvesTheReceiversIdentity)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    auto setup = client.pair_setup();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
    EXPECT_EQ(*setup->header("Content-Type"), "application/octet-stream");
    ASSERT_EQ(setup->body.size(), 32u);

    auto first = client.pair_verify_step1();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // The first 32 bytes of the step-1 answer are the receiver's ephemeral key, which must change
    // when step 1 is repeated.
    auto first_key = first->body.substr(0, 32);
    // A repeated first step gives a new ephemeral key; the second step signs the latest.
    auto again = client.pair_verify_step1();
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.substr(0, 32), first_key);
    EXPECT_TRUE(client.receiver_signature_valid());
    auto finish = client.pair_verify_step2();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->status, 200);
    EXPECT_TRUE(finish->body.empty());
}

TEST_F(Receiver, InPinModeTheHostDecidesAboutClientsThatSkippedPairSetup)
{
    ReceiverOptions options;
    options.pin_mode = true;
    start(options);
    struct Case {
        bool pair_setup_first;
        bool known;
        int status;
        int checks;
    };
    // Each case gives whether pair-setup runs first, the host's answer, the expected status and
    // the running total of client_known checks. host.events is never cleared, so the totals are
    // cumulative. The third case staying at 2 shows that a client which ran pair-setup is not
    // checked at all.
    const Case cases[] = {{false, false, 470, 1}, {false, true, 200, 2}, {true, false, 200, 2}};
    for (const Case& c : cases) {
        host.client_known = c.known;
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        if (c.pair_setup_first) {
            ASSERT_TRUE(client.pair_setup());
        }
        auto response = client.pair_verify_step1();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        std::lock_guard guard(host.lock);
        int checks = 0;
        for (const auto& event : host.events) {
            if (event.rfind("client_known:", 0) == 0) {
                ++checks;
                // Each recorded key text must be exactly 44 characters long.
                EXPECT_EQ(event.size(), std::string("client_known:").size() + 44);
            }
        }
        EXPECT_EQ(checks, c.checks);
    }
}

TEST_F(Receiver, PairingFailuresCloseTheConnection)
{
    start();
    struct Case {
        const char* what;
        int status;
        const char* log;  // the error logged, or null for none
    };
    const Case cases[] = {
        {"step 2 before step 1", 470, "Incorrect pair-verify signature"},
        {"signature over keys in the wrong order", 470, "Incorrect pair-verify signature"},
        {"corrupted signature", 470, "Incorrect pair-verify signature"},
        {"three-byte body", 470, "Invalid pair-verify data"},
        {"step 1 of 67 bytes", 470, "Invalid pair-verify data"},
        {"unknown step flag", 470, nullptr},
        {"pair-setup of 31 bytes", 400, "Invalid pair-setup data"},
    };
    // Returns the receiver's log lines, without their "log:" prefix, in the order they were
    // recorded.
    auto errors = [this] {
        std::lock_guard guard(host.lock);
        std::vector<std::string> logged;
        for (const auto& event : host.events) {
            if (event.rfind("log:", 0) == 0) logged.push_back(event.substr(4));
        }
        return logged;
    };
    for (const Case& c : cases) {
        // The count taken before each case lets only that case's new log lines be compared.
        size_t logged_before = errors().size();
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        std::optional<TestResponse> response;
        std::string what = c.what;
        if (what == "step 2 before step 1") {
            response = client.pair_verify_step2();
        } else if (what == "signature over keys in the wrong order" || what == "corrupted signature") {
            client.pair_setup();
            client.pair_verify_step1();
            response = client.pair_verify_step2(what != "corrupted signature", what == "corrupted signature");
        } else if (what == "three-byte body") {
            response = client.request("POST", "/pair-verify", {}, std::string("\x01\x00\x00", 3));
        } else if (what == "step 1 of 67 bytes") {
            // One leading byte and 66 more make the 67-byte body the case names.
            response = client.request("POST", "/pair-verify", {}, std::string("\x01", 1) + std::string(66, 'k'));
        } else if (what == "unknown step flag") {
            response = client.request("POST", "/pair-verify", {}, std::string(68, '\x02'));
        } else {
            response = client.request("POST", "/pair-setup", {}, std::string(31, 'k'));
        }
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_EQ(response->reason, c.status == 470 ? "Client Authentication Failure" : "Bad Request") << c.what;
        EXPECT_TRUE(client.wait_closed()) << c.what;
        // The handler logs before it answers, so the line is there once the answer is.
        auto logged = errors();
        // Only the lines added by this case are compared, and for pairing failures there must be
        // exactly one (or none, for the unknown flag).
        std::vector<std::string> added(logged.begin() + static_cast<long>(logged_before), logged.end());
        if (c.log) {
            EXPECT_EQ(added, std::vector<std::string>{c.log}) << c.what;
        } else {
            EXPECT_TRUE(added.empty()) << c.what;
        }
    }
}

TEST_F(Receiver, FairPlaySetupAgainstTheTestModule)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    std::vector<unsigned char> setup = {0x46, 0x50, 0x4c, 0x59, 3, 1, 2, 0, 0, 0, 0, 4, 2, 0, 0, 0};
    auto reply = client.fp_setup(setup);
    ASSERT_TRUE(reply);
    // The expected replies come from the test module's own functions, so the receiver must pass
    // the bytes through unchanged.
    auto expected = fairplay_test_expected_setup(setup.data());
    EXPECT_EQ(reply->body, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(*reply->header("Content-Type"), "application/octet-stream");

    std::vector<unsigned char> handshake(164);
    // The handshake bytes are i * 7 truncated to a byte, giving 164 bytes that are known but not
    // all equal.
    for (size_t i = 0; i < handshake.size(); ++i) handshake[i] = static_cast<unsigned char>(i * 7);
    reply = client.fp_setup(handshake);
    ASSERT_TRUE(reply);
    expected = fairplay_test_expected_handshake(handshake.data());
    EXPECT_EQ(reply->body, std::string(expected.begin(), expected.end()));

    // Changing byte 4 of the otherwise accepted setup message makes it refused with 501.
    setup[4] = 2;
    EXPECT_EQ(client.fp_setup(setup)->status, 501);
    // A 20-byte message is answered with 200 and an empty body.
    reply = client.fp_setup(std::vector<unsigned char>(20, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.empty());
}

TEST_F(Receiver, WithoutFairPlayTheSetupReplyIsEmpty)
{
    ReceiverOptions options;
    options.fairplay = false;
    start(options);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    std::vector<unsigned char> setup = {0x46, 0x50, 0x4c, 0x59, 3, 1, 2, 0, 0, 0, 0, 4, 2, 0, 0, 0};
    auto reply = client.fp_setup(setup);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.empty());
    // Without a FairPlay module the reply still succeeds, with Content-Length 0.
    EXPECT_EQ(*reply->header("Content-Length"), "0");
}

// Silent clients of another host fill every slot; a sender still gets in at once, and a
// client that has paired keeps its connection however quiet it is.
TEST_F(Receiver, IdleClientsMakeRoomForNewOnes)
{
    start();
    TestClient sender;
    ASSERT_TRUE(sender.connect(port));
    ASSERT_EQ(sender.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(complete_pairing(sender));
    std::vector<std::unique_ptr<TestClient>> idlers;
    // The sender and these idlers together take every connection slot.
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS - 1; ++i) {
        idlers.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(idlers.back()->connect(port, "127.0.0.2"));
        // A trickled byte is no request: the client stays an idler.
        ASSERT_TRUE(idlers.back()->send_raw("O"));
    }
    // Twelve slots are taken; each newcomer replaces the longest-idle idler.
    std::vector<std::unique_ptr<TestClient>> newcomers;
    for (int round = 0; round < 2; ++round) {
        newcomers.push_back(std::make_unique<TestClient>());
        TestClient& newcomer = *newcomers.back();
        ASSERT_TRUE(newcomer.connect(port));
        auto answer = newcomer.request("OPTIONS", "*");
        ASSERT_TRUE(answer) << round;
        EXPECT_EQ(answer->status, 409) << round;
        // Each newcomer is refused with 409, because the sender holds the receiver. Still, round 0
        // closes idlers[0] and round 1 closes idlers[1], so the idlers go in the order they
        // connected.
        EXPECT_TRUE(idlers[static_cast<size_t>(round)]->wait_closed()) << round;
    }
    ASSERT_EQ(sender.request("OPTIONS", "*")->status, 200);
}

// While a sender's paired session lasts, none of its connections gives way when the slots
// fill from other hosts, however quiet: its reverse channel (quiet by nature) still carries
// the playlist requests of a play sent later on another of its connections. Once the paired
// connection is gone, the sender's other connections are ordinary again.
TEST_F(Receiver, PairedSendersOtherConnectionsKeepTheirSlots)
{
    ReceiverOptions options;
    options.hls = true;
    start(options);
    const TestHeaders session = {{"X-Apple-Session-ID", "5F4A1B2C-0000-4000-8000-00000000CAFE"}};
    TestClient sender, events;
    ASSERT_TRUE(sender.connect(port));
    ASSERT_EQ(sender.request("OPTIONS", "*")->status, 200);
    ASSERT_TRUE(complete_pairing(sender));
    ASSERT_TRUE(events.connect(port));
    TestHeaders upgrade = session;
    upgrade.emplace_back("Upgrade", "PTTH/1.0");
    // The reverse channel is an HTTP/1.1 upgrade that must answer 101, and it shares the sender's
    // session ID.
    auto reverse = events.request("POST", "/reverse", upgrade, {}, false, "HTTP/1.1");
    ASSERT_TRUE(reverse);
    ASSERT_EQ(reverse->status, 101);
    // Ten other hosts take the other slots, one connection each.
    std::vector<std::unique_ptr<TestClient>> others;
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS - 2; ++i) {
        others.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(others.back()->connect(port, ("127.0.0." + std::to_string(2 + i)).c_str()));
        ASSERT_EQ(others.back()->request("OPTIONS", "*")->status, 409) << i;
    }
    // Each newcomer from yet another host pushes out the quietest of the other hosts'.
    std::vector<std::unique_ptr<TestClient>> newcomers;
    // EXPECT is used here because a fatal ASSERT cannot return from a lambda that returns void.
    auto newcomer = [&](int host_number) {
        newcomers.push_back(std::make_unique<TestClient>());
        EXPECT_TRUE(newcomers.back()->connect(port, ("127.0.0." + std::to_string(host_number)).c_str()));
        EXPECT_TRUE(newcomers.back()->request("OPTIONS", "*"));
    };
    // Round 0 closes others[0] and round 1 closes others[1], while both of the sender's
    // connections stay open.
    for (size_t round = 0; round < 2; ++round) {
        newcomer(20 + static_cast<int>(round));
        EXPECT_TRUE(others[round]->wait_closed()) << round;
    }
    // The sender plays a video on a new connection of its own: the playlist request reaches it.
    TestClient control;
    ASSERT_TRUE(control.connect(port));
    const std::string play_body = test_plist_bin_from_xml(
        "<key>uuid</key><string>uuid-1</string>"
        "<key>Content-Location</key><string>mlhls://localhost/itag/master.m3u8</string>");
    TestHeaders play_headers = session;
    play_headers.emplace_back("Content-Type", "application/x-apple-binary-plist");
    auto played = control.request("POST", "/play", play_headers, play_body, false, "HTTP/1.1");
    ASSERT_TRUE(played);
    EXPECT_EQ(played->status, 200);
    EXPECT_TRUE(others[2]->wait_closed()) << "the sender's new connection took the place of another host's";
    // The next message on the reverse channel must be a POST that the receiver sends, which shows
    // the channel stayed open.
    auto fcup = events.read_response();
    ASSERT_TRUE(fcup) << "the reverse channel was closed";
    EXPECT_EQ(fcup->protocol, "POST");

    sender.close();
    ASSERT_TRUE(host.wait_for("disconnected"));
    // After the sender leaves, newcomer 30 takes the freed slot. Newcomer 31 then displaces the
    // reverse channel, because the sender's host still has the most connections (events and
    // control).
    newcomer(30);  // takes the slot the sender left
    newcomer(31);
    EXPECT_TRUE(events.wait_closed()) << "the sender's host, with the most connections, gives way now";
}

// Connection ages on an injected clock: a RAOP connection without mirror stream expires
// exactly at its lifetime, other types never.
TEST(ReceiverExpiry, RaopConnectionsExpireExactlyAtTheirLifetime)
{
    // The value is static so that the capture-less lambda given to clock_ns can read it.
    static std::atomic<uint64_t> now{5000000000ULL};
    RecordingHost host;
    ReceiverOptions options;
    options.timeouts.connection_lifetime_ns = 60000000000ULL;
    raop_host_callbacks_t cb = recording_callbacks(&host);
    raop_t* raop = raop_init(&cb);
    ASSERT_NE(raop, nullptr);
    ASSERT_EQ(raop_init2(raop, 0, "0A:1B:2C:3D:4E:5F", test_scratch_file("expiry.key").c_str()), 0);
    raop_set_fairplay_module(raop, fairplay_test_module());
    raop_set_timeouts(raop, &options.timeouts);
    raop->clock_ns = [] { return now.load(); };
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 1};
    struct Case {
        int type;
        uint64_t age_ns;
        bool expired;
    };
    // The limit is 60 s. A RAOP connection aged 59.999999999 s is still alive, while one aged
    // exactly 60 s or more has expired. Unknown, AirPlay and HLS connections never expire, even at
    // 600 s.
    const Case cases[] = {
        {CONNECTION_TYPE_RAOP, 0, false},
        {CONNECTION_TYPE_RAOP, 59999999999ULL, false},
        {CONNECTION_TYPE_RAOP, 60000000000ULL, true},
        {CONNECTION_TYPE_RAOP, 600000000000ULL, true},
        {CONNECTION_TYPE_UNKNOWN, 600000000000ULL, false},
        {CONNECTION_TYPE_AIRPLAY, 600000000000ULL, false},
        {CONNECTION_TYPE_HLS, 600000000000ULL, false},
    };
    for (const Case& c : cases) {
        // The clock is reset before each connection is made, so the age added afterwards is the
        // connection's exact age.
        now = 5000000000ULL;
        auto* conn = static_cast<raop_conn_t*>(conn_init(raop, local, 4, remote, 4, 0));
        ASSERT_NE(conn, nullptr);
        conn->connection_type = c.type;
        now += c.age_ns;
        EXPECT_EQ(conn_expired(conn), c.expired) << c.type << " " << c.age_ns;
        conn->connection_type = CONNECTION_TYPE_UNKNOWN;
        conn_destroy(conn);
    }
    raop_destroy(raop);
}

TEST_F(Receiver, SilentStalledAndExpiredConnectionsAreClosed)
{
    struct Case {
        const char* what;
        raop_timeouts_t timeouts;
        std::string send;
        bool typed;
    };
    const uint64_t long_ns = 60000000000ULL, short_ns = 200000000ULL;
    // Each case shortens just one of the three limits to 200 ms, polling every 20 ms: the first
    // for a silent client, the second for a half-sent request, the third for a RAOP connection's
    // lifetime.
    const Case cases[] = {
        {"silent", {short_ns, long_ns, long_ns, 20}, "", false},
        {"half a request", {long_ns, short_ns, long_ns, 20}, "OPTIONS * RTSP/1.0\r\nCSe", false},
        {"RAOP connection past its lifetime",
         {long_ns, long_ns, short_ns, 20},
         "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
         true},
    };
    for (const Case& c : cases) {
        RecordingHost case_host;
        ReceiverOptions options;
        options.timeouts = c.timeouts;
        unsigned short case_port = 0;
        raop_t* case_raop = start_test_receiver(&case_host, options, &case_port);
        ASSERT_NE(case_raop, nullptr);
        TestClient client;
        ASSERT_TRUE(client.connect(case_port));
        if (!c.send.empty()) {
            ASSERT_TRUE(client.send_raw(c.send));
        }
        EXPECT_TRUE(client.wait_closed()) << c.what;
        if (c.typed) {
            // Closing the expired RAOP connection reports connection_reset with reason 0. It was
            // never paired, so no "disconnected" follows.
            EXPECT_TRUE(case_host.wait_for("connection_reset:0")) << c.what;
            EXPECT_EQ(case_host.count("disconnected"), 0) << c.what << ": it never paired, so never was connected";
        }
        raop_destroy(case_raop);
    }
}

TEST_F(Receiver, HostCanAskToCloseTypedConnections)
{
    start();
    TestClient typed, unknown;
    ASSERT_TRUE(typed.connect(port));
    ASSERT_TRUE(typed.request("OPTIONS", "*"));
    ASSERT_TRUE(complete_pairing(typed));
    ASSERT_TRUE(unknown.connect(port));
    // Only the typed, paired connection is closed; the connection that sent nothing stays open and
    // is answered afterwards.
    raop_remove_known_connections(raop);
    EXPECT_TRUE(typed.wait_closed());
    EXPECT_TRUE(host.wait_for("disconnected"));
    EXPECT_EQ(unknown.request("OPTIONS", "*")->status, 200);
}

TEST_F(Receiver, DestroyClosesEveryConnectionBeforeItReturns)
{
    start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->connect(port));
        ASSERT_TRUE(clients.back()->request("OPTIONS", "*"));
        if (i == 0) {
            ASSERT_TRUE(complete_pairing(*clients.back()));
        }
    }
    raop_destroy(raop);
    raop = nullptr;
    host.receiver_gone = true;
    // Destroy reports streams_destroyed once for each of the three connections, but "disconnected"
    // only for the one that paired.
    EXPECT_EQ(host.count("streams_destroyed"), 3);
    EXPECT_EQ(host.count("disconnected"), 1);
    for (auto& client : clients) EXPECT_TRUE(client->wait_closed());
}

}  // namespace
