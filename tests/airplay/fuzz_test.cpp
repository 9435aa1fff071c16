// Bounded random mutation of what the network delivers, run under the sanitizers. A fixed
// seed keeps every run the same; CORVANE_FUZZ_ITERATIONS asks for a longer run and
// CORVANE_FUZZ_SEED for other inputs than the usual ones.

#include "airplay/airplay_video.h"
#include "airplay/hls_playlist.h"
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/pairing.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/fuzzed_receiver.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The value is read with atoi, so text that is not a number yields 0 and the test runs no
// iterations.
int iterations(int fallback)
{
    const char* text = std::getenv("CORVANE_FUZZ_ITERATIONS");
    return text ? std::atoi(text) : fallback;
}

// The usual seed of a test, moved by CORVANE_FUZZ_SEED when set.
std::mt19937 generator(unsigned usual)
{
    const char* text = std::getenv("CORVANE_FUZZ_SEED");
    // The environment number is added to each test's own seed, so tests keep distinct streams for
    // any given value. When the variable is unset the seed is the usual one.
    return std::mt19937(usual + (text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0u));
}

// Applies 1 to 8 random edits. at is drawn before the edit kind, from 0 to size-1, so every insert
// position is valid, and erase and substr clamp at the end of the string.
std::string mutate(std::string text, std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 5), byte(0, 255);
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        size_t at = text.empty() ? 0 : rng() % text.size();
        // Kinds: 0 overwrites a byte, 1 inserts a byte, 2 erases 1 to 16 bytes, 3 duplicates up to
        // 63 bytes in place, 4 inserts a decimal number that may be negative, and 5 inserts CRLF
        // to cut lines short.
        switch (kind(rng)) {
            case 0:
                if (!text.empty()) text[at] = static_cast<char>(byte(rng));
                break;
            case 1:
                text.insert(at, 1, static_cast<char>(byte(rng)));
                break;
            case 2:
                if (!text.empty()) text.erase(at, 1 + rng() % 16);
                break;
            case 3:
                text.insert(at, text.substr(at, rng() % 64));
                break;
            case 4:
                text.insert(at, std::to_string(static_cast<int>(rng())));
                break;
            default:
                text.insert(at, "\r\n");
                break;
        }
    }
    return text;
}

// Requests as a head (request line and headers) and a body; Content-Length joins them.
struct Seed {
    std::string head;
    std::string body;
};

// Without a body the head just gets its closing blank line. With a body, a Content-Length equal to
// the body's size is added, so a body mutated before joining still arrives complete.
std::string with_body(const Seed& seed)
{
    if (seed.body.empty()) return seed.head + "\r\n";
    return seed.head + "Content-Length: " + std::to_string(seed.body.size()) + "\r\n\r\n" + seed.body;
}

std::vector<Seed> seed_parts()
{
    // Binary property lists built from XML, so these seeds reach the handlers that parse property
    // lists.
    std::string teardown = test_plist_bin_from_xml(
        "<key>streams</key><array><dict><key>type</key><integer>110</integer></dict>"
        "<dict><key>type</key><integer>96</integer></dict></array>");
    std::string qualifier = test_plist_bin_from_xml("<key>qualifier</key><array><string>txtAirPlay</string></array>");
    std::string audio_mode = test_plist_bin_from_xml("<key>audioMode</key><string>default</string>");
    // One seed per handler family. The FLUSH seq value is larger than any 32-bit number, and the
    // last two seeds use a query string and the HTTP protocol.
    return {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", ""},
        {"TEARDOWN rtsp://x/1 RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/x-apple-binary-plist\r\n", teardown},
        {"GET /info RTSP/1.0\r\nCSeq: 3\r\nContent-Type: application/x-apple-binary-plist\r\n", qualifier},
        {"POST /audioMode RTSP/1.0\r\nCSeq: 4\r\n", audio_mode},
        {"GET_PARAMETER rtsp://x/1 RTSP/1.0\r\nCSeq: 5\r\nContent-Type: text/parameters\r\n", "volume\r\nfoo\r\n"},
        {"SET_PARAMETER rtsp://x/1 RTSP/1.0\r\nCSeq: 6\r\nContent-Type: text/parameters\r\n", "volume: -3.5\r\n"},
        {"POST /pair-verify RTSP/1.0\r\nCSeq: 7\r\n", std::string("\x01\x00\x00\x00", 4) + std::string(64, 'k')},
        {"POST /fp-setup RTSP/1.0\r\nCSeq: 8\r\n",
         std::string("FPLY\x03\x01\x02\x00\x00\x00\x00\x04\x02\x00\x00\x00", 16)},
        {"FLUSH rtsp://x/1 RTSP/1.0\r\nCSeq: 9\r\nRTP-Info: seq=4294967297\r\n", ""},
        {"GET /info?txtRAOP RTSP/1.0\r\nHost: a\r\n", ""},
        {"POST /play HTTP/1.1\r\nX-Apple-Session-ID: s\r\n", ""},
    };
}

std::vector<std::string> request_seeds()
{
    std::vector<std::string> seeds;
    for (const Seed& seed : seed_parts()) seeds.push_back(with_body(seed));
    return seeds;
}

// Feeds mutated text in random pieces; returns the request when one completed.
http_request_t* parse_mutated(const std::string& text, std::mt19937& rng)
{
    // The returned request belongs to the caller, who destroys it.
    http_request_t* request = http_request_init();
    size_t at = 0;
    // Stops at the first error or completion, so bytes after a finished request are never fed.
    while (at < text.size() && !http_request_has_error(request) && !http_request_is_complete(request)) {
        // Pieces of 1 to 300 bytes make the parser resume mid-token at random points.
        size_t piece = 1 + rng() % 300;
        std::string chunk = text.substr(at, piece);
        http_request_add_data(request, chunk.data(), static_cast<int>(chunk.size()));
        at += chunk.size();
    }
    return request;
}

TEST(Fuzz, RequestParserHoldsItsLimits)
{
    std::mt19937 rng = generator(7);
    auto seeds = request_seeds();
    int n = iterations(4000);
    for (int i = 0; i < n; ++i) {
        // Seeds are taken in turn, so each gets an equal share of the iterations.
        std::string text = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
        http_request_t* request = parse_mutated(text, rng);
        if (http_request_is_complete(request) && !http_request_has_error(request)) {
            const char* protocol = http_request_get_protocol(request);
            ASSERT_NE(protocol, nullptr);
            // Only requests the parser accepted are checked, against the limits it must keep:
            // protocol length, URL length, header count, and header name and value sizes.
            EXPECT_LE(std::strlen(protocol), 8u);
            EXPECT_LE(std::strlen(http_request_get_url(request)), 2048u);
            int count = 0, name = 0, value = 0;
            http_request_header_get_size(request, &count, &name, &value);
            EXPECT_LE(count, 20);
            EXPECT_LE(name, 64);
            EXPECT_LE(value, 1024);
        }
        http_request_destroy(request);
    }
}

TEST(Fuzz, EventBufferParserKeepsWithinItsBuffer)
{
    std::mt19937 rng = generator(11);
    const std::string seeds[] = {"EVENT/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc",
                                 "\r\nHTTP/1.1 200 OK\r\ncontent-length:0\r\n\r\n", "POST /event HTTP/1.1\r\n\r\n"};
    int n = iterations(4000);
    for (int i = 0; i < n; ++i) {
        http_request_t* request = http_request_init();
        // The request must be upgraded before it takes event data, and 0 marks success.
        ASSERT_EQ(http_request_upgrade_data(request), 0);
        for (int round = 0; round < 4; ++round) {
            // Two seeds are joined before mutation, so one buffer may hold several messages or
            // part of a message that the next round completes.
            std::string text = mutate(seeds[rng() % 3] + seeds[rng() % 3], rng);
            http_request_add_event_data(request, text.data(), static_cast<int>(text.size()));
            char *header = nullptr, *body = nullptr;
            int header_length = 0, body_length = 0;
            // Returns 1 for each complete message. header and body are fresh heap copies and are
            // freed below.
            while (http_request_parse_event_data(request, &header, &header_length, &body, &body_length) == 1) {
                ASSERT_GE(header_length, 4);
                EXPECT_EQ(std::memcmp(header + header_length - 4, "\r\n\r\n", 4), 0);
                // A parsed message must end its header with a blank line, and header and body
                // together must fit within the 4096-byte buffer.
                EXPECT_LT(header_length + body_length, 4096);
                std::free(header);
                std::free(body);
            }
        }
        http_request_destroy(request);
    }
}

// Parses `text` with mutated chunking and, when it makes a whole request, hands it to the
// connection; `check` sees the response (null when the handler gave none).
template <class Check>
void exchange(void* conn, const std::string& text, std::mt19937& rng, Check check)
{
    // Incomplete or failed parses are dropped without reaching the connection.
    http_request_t* request = parse_mutated(text, rng);
    if (http_request_is_complete(request) && !http_request_has_error(request)) {
        http_response_t* response = nullptr;
        // Runs the request through the connection's handler directly, with no socket in between.
        conn_request(conn, request, &response);
        check(response);
        http_response_destroy(response);
    }
    http_request_destroy(request);
}

// The first 12 bytes of a response, empty when it has none.
std::string status_of(http_response_t* response)
{
    // 12 bytes is exactly the length of "RTSP/1.0 200", so comparing this prefix tells a success
    // status from any other.
    int length = 0;
    const char* data = response ? http_response_get_data(response, &length) : nullptr;
    return data ? std::string(data, 12) : std::string();
}

TEST(Fuzz, HandlersSurviveMalformedRequests)
{
    FuzzedReceiver receiver("fuzz.key");
    ASSERT_NE(receiver.raop(), nullptr);
    raop_set_advertisement(receiver.raop(), test_advertisement());

    std::mt19937 rng = generator(13);
    auto parts = seed_parts();
    int n = iterations(3000);
    for (int i = 0; i < n; ++i) {
        // A new connection for each iteration, so state from one batch of three requests cannot
        // carry into the next.
        void* conn = receiver.connect();
        ASSERT_NE(conn, nullptr);
        for (int round = 0; round < 3; ++round) {
            // Half the requests carry a mutated body under a matching length, so that the
            // property-list and binary handlers see it; the others are mutated whole.
            const Seed& seed = parts[rng() % parts.size()];
            std::string text = rng() % 2 && !seed.body.empty() ? with_body({seed.head, mutate(seed.body, rng)})
                                                               : mutate(with_body(seed), rng);
            exchange(conn, text, rng, [](http_response_t* response) {
                if (!response) return;
                int length = 0;
                // Any response the handler produced must have data and be finished.
                EXPECT_NE(http_response_get_data(response, &length), nullptr);
                EXPECT_TRUE(http_response_is_finished(response));
            });
        }
        conn_destroy(conn);
    }
}

// Master and media playlists as a sender could return them, through every step the
// casting store takes with them; nothing produced may pass the playlist limit.
TEST(Fuzz, PlaylistProcessingHoldsItsLimits)
{
    const std::string seeds[] = {
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,URI=\"p/a.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,LANGUAGE=\"fr-CA\",DEFAULT=NO,AUTOSELECT=NO,URI=\"p/s.m3u8\"\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,CODECS=\"avc1.64002A,mp4a.40.2\",FRAME-RATE=60\np/v.m3u8\n",
        "#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"https://h/vp\",PARAMS=\"sq,rn,x\",PREFIX=\"seg/\"\n"
        "#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:9\n#EXTINF:5.005,\nseg/1/10/a\n#EXTINF:4,\nseg/2/20/"
        "b\n#EXT-X-ENDLIST\n",
        "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:-1e308,\nx.ts\n#EXTINF:nan,\n",
    };
    airplay_video_t* video = airplay_video_init(nullptr, 7000, "en:fr", "de", "fr-CA-x-private:en");
    ASSERT_NE(video, nullptr);
    logger_t* logger = logger_init();
    std::mt19937 rng = generator(17);
    int n = iterations(3000);
    for (int i = 0; i < n; ++i) {
        std::string text = mutate(seeds[static_cast<size_t>(i) % 3], rng);
        // Mutations can insert a zero byte, so the text is cut there; each playlist call below
        // reads it as a C string.
        text = text.substr(0, std::strlen(text.c_str()));
        float duration = 0;
        bool endlist = false;
        // The chunk count must never be negative, whatever the text. The duration and endlist flag
        // are passed on to the store below.
        int chunks = analyze_media_playlist(text.c_str(), &duration, &endlist);
        EXPECT_GE(chunks, 0);
        // A null result is allowed, but any output must fit within HLS_PLAYLIST_MAX.
        char* expanded = adjust_yt_condensed_playlist(text.c_str(), chunks);
        if (expanded) {
            EXPECT_LE(std::strlen(expanded), static_cast<size_t>(HLS_PLAYLIST_MAX));
        }
        std::free(expanded);
        // A heap copy, because the filter and language steps may replace it through the pointer.
        char* master = strdup(text.c_str());
        // Alternates between two codec-filter profiles, so the filter runs under both.
        filter_master_playlist(&master, rng() % 2 ? "AVC:1080,720;HEVC:x;VP9:" : "AV1:0", logger);
        // The result is assigned back because the selection may return a different buffer.
        // Whichever buffer it is gets freed at the end of the iteration.
        master = select_master_playlist_language(video, master);
        char** table = nullptr;
        int count = 0;
        int length = static_cast<int>(std::strlen(master));
        // The URI table is built only when the master playlist parses, and its count must stay
        // within HLS_MEDIA_URI_MAX.
        if (create_media_uri_table("p/", master, length, &table, &count) == 0) {
            EXPECT_LE(count, HLS_MEDIA_URI_MAX);
            char* local = adjust_master_playlist(master, length, "p/", "http://127.0.0.1:7000/");
            std::free(local);
            ASSERT_EQ(create_media_data_store(video, table, count), 0);
            for (int e = 0; e < count; ++e)
                store_media_playlist(video, strdup(text.c_str()), chunks, duration, endlist, e);
            int got_chunks = 0;
            float got_duration = 0;
            // Looks up one fixed name, whether stored or not, so the search runs over whatever was
            // stored.
            get_media_playlist(video, &got_chunks, &got_duration, "a.m3u8");
        }
        std::free(master);
    }
    logger_destroy(logger);
    airplay_video_destroy(video);
}

// The three PIN-pairing steps with mutated bodies: whatever they hold, no step 3 succeeds
// for a client that never ran SRP with the shown PIN.
TEST(Fuzz, PinPairingBodiesNeverPairWithoutThePin)
{
    FuzzedReceiver receiver("fuzz-pin.key");
    ASSERT_NE(receiver.raop(), nullptr);
    // Past every limit on PIN draws and guesses at each reading, so that every round draws a
    // PIN and every proof is checked.
    static uint64_t now = 0;
    // now is static so the lambda, which captures nothing, can still advance it on every reading.
    receiver.raop()->clock_ns = [] { return now += PIN_THROTTLE_MAX_NS; };
    // Bodies for steps 1 to 3, built from fixed byte patterns rather than from an SRP exchange
    // with the drawn PIN.
    const std::string bodies[] = {pin_step1_body("AA:BB:CC:DD:EE:FF"),
                                  pin_step2_body(SrpBytes(256, 0x5a), SrpBytes(20, 1)),
                                  pin_step3_body(SrpBytes(32, 2), SrpBytes(16, 3))};
    std::mt19937 rng = generator(19);
    int n = iterations(400);
    for (int i = 0; i < n; ++i) {
        void* conn = receiver.connect();
        ASSERT_NE(conn, nullptr);
        // Step 0 starts PIN pairing with no body; steps 1 to 3 post to /pair-setup-pin.
        for (int step = 0; step < 4; ++step) {
            std::string head = step == 0 ? "POST /pair-pin-start RTSP/1.0\r\nCSeq: 1\r\n"
                                         : "POST /pair-setup-pin RTSP/1.0\r\nCSeq: 2\r\nContent-Type: "
                                           "application/x-apple-binary-plist\r\n";
            std::string body = step == 0 ? "" : bodies[static_cast<size_t>(step - 1)];
            // Three rounds in four mutate the body, and the rest send it as built, so the
            // unmutated path is tried too.
            if (step > 0 && rng() % 4) body = mutate(body, rng);
            exchange(conn, with_body({head, body}), rng, [&](http_response_t* response) {
                // Only step 3 completes pairing, so only its status is checked against success.
                if (step == 3) {
                    EXPECT_NE(status_of(response), "RTSP/1.0 200") << i;
                }
            });
        }
        conn_destroy(conn);
    }
}

// A sender's reverse channel on the receiver's running server: what comes over it (the
// FCUP requests of plays) is read and dropped on a thread of its own until it goes.
class DrainedEventChannel {
public:
    // Starts the receiver's HTTP server, connects, and upgrades a POST /reverse into the reverse
    // channel. Any failure returns early with open_ false and no thread.
    explicit DrainedEventChannel(raop_t* raop)
    {
        unsigned short port = 0;
        if (raop_start_httpd(raop, &port) != 1 || !client_.connect(port)) return;
        auto reverse = client_.request("POST", "/reverse", {{"X-Apple-Session-ID", "s1"}, {"Upgrade", "PTTH/1.0"}}, {},
                                       false, "HTTP/1.1");
        // 101 is the switching-protocols status; any other status leaves the channel closed.
        if (!reverse || reverse->status != 101) return;
        open_ = true;
        // Each read waits at most 100, so the loop sees stop_ again soon after it is set.
        drain_ = std::thread([this] {
            while (!stop_) client_.read_response(100);
        });
    }
    // stop_ is set before the join, and the join finishes before client_ is destroyed, so the
    // thread never reads from a destroyed client.
    ~DrainedEventChannel()
    {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
    }
    DrainedEventChannel(const DrainedEventChannel&) = delete;
    DrainedEventChannel& operator=(const DrainedEventChannel&) = delete;

    bool open() const { return open_; }

private:
    TestClient client_;
    bool open_ = false;
    // Atomic because the destructor writes it while the drain thread reads it.
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// HLS requests on a receiver with streaming on, mutated: play, FCUP answers, playlists,
// playback control. The sender has a reverse channel, so that plays go on to the answers.
TEST(Fuzz, StreamingHandlersSurviveMalformedRequests)
{
    FuzzedReceiver receiver("fuzz-hls.key");
    raop_t* raop = receiver.raop();
    ASSERT_NE(raop, nullptr);
    // Turns streaming on; the languages set next feed the playlist language choice.
    ASSERT_EQ(raop_set_plist(raop, "hls", 1), 0);
    raop_set_lang(raop, "en", "fr", const_cast<char*>("de"));
    DrainedEventChannel events(raop);
    // The test stops here if the upgrade failed, since the handlers below depend on the channel.
    ASSERT_TRUE(events.open());
    const char* session = "X-Apple-Session-ID: s1\r\nContent-Type: application/x-apple-binary-plist\r\n";
    std::string play = test_plist_bin_from_xml(
        "<key>uuid</key><string>u1</string><key>Content-Location</key><string>mlhls://h/p/master.m3u8</string>"
        "<key>Start-Position-Seconds</key><real>2.5</real>");
    std::string master = test_plist_bin_from_xml(
        "<key>type</key><string>unhandledURLResponse</string><key>params</key><dict>"
        "<key>FCUP_Response_URL</key><string>mlhls://h/p/master.m3u8</string><key>FCUP_Response_Data</key>"
        "<data>I0VYVE0zVQptbGhsczovL2gvcC9hLm0zdTgKbWxobHM6Ly9oL3AvYi5tM3U4Cg==</data></dict>");
    std::string media = test_plist_bin_from_xml(
        "<key>type</key><string>unhandledURLResponse</string><key>params</key><dict>"
        "<key>FCUP_Response_URL</key><string>mlhls://h/p/a.m3u8</string><key>FCUP_Response_Data</key>"
        "<data>I0VYVE0zVQojRVhUSU5GOjUsCnMwLnRzCg==</data></dict>");
    std::string remove = test_plist_bin_from_xml(
        "<key>type</key><string>playlistRemove</string><key>params</key><dict><key>item</key><dict>"
        "<key>uuid</key><string>u1</string></dict></dict>");
    // Ordered as a play session runs: play, master and media answers, removal, fetches, then
    // playback control.
    const std::vector<Seed> parts = {
        {std::string("POST /play HTTP/1.1\r\n") + session, play},
        {std::string("POST /action HTTP/1.1\r\n") + session, master},
        {std::string("POST /action HTTP/1.1\r\n") + session, media},
        {std::string("POST /action HTTP/1.1\r\n") + session, remove},
        {"GET /master.m3u8 HTTP/1.1\r\nHost: h\r\n", ""},
        {"GET /a.m3u8 HTTP/1.1\r\nHost: h\r\n", ""},
        {"POST /rate?value=1.5 HTTP/1.1\r\nX-Apple-Session-ID: s1\r\n", ""},
        {"GET /playback-info HTTP/1.1\r\nX-Apple-Session-ID: s1\r\n", ""},
        {"PUT /setProperty?forwardEndTime HTTP/1.1\r\nX-Apple-Session-ID: s1\r\n", "x"},
        {"POST /fp-setup2 HTTP/1.1\r\nX-Apple-Session-ID: s1\r\n", "FPLY"},
    };
    std::mt19937 rng = generator(23);
    int n = iterations(600);
    for (int i = 0; i < n; ++i) {
        void* conn = receiver.connect();
        ASSERT_NE(conn, nullptr);
        for (size_t k = 0; k < parts.size(); ++k) {
            // Two times in three the request follows the session order; otherwise a random one is
            // sent, so handlers also see requests out of order.
            const Seed& seed = rng() % 3 ? parts[k] : parts[rng() % parts.size()];
            std::string text = rng() % 2 && !seed.body.empty() ? with_body({seed.head, mutate(seed.body, rng)})
                                                               : mutate(with_body(seed), rng);
            exchange(conn, text, rng, [](http_response_t* response) {
                if (response) {
                    EXPECT_TRUE(http_response_is_finished(response));
                }
            });
        }
        // Each connection is destroyed before the next iteration, so session state starts over.
        conn_destroy(conn);
    }
}

// The Digest password step of a host that sets a password, with mutated answers.
TEST(Fuzz, DigestPasswordStepSurvivesMalformedAnswers)
{
    // ask_for_a_password makes the receiver demand a password, so SETUP goes through the Digest
    // check.
    FuzzedReceiver receiver("fuzz-digest.key", ask_for_a_password);
    ASSERT_NE(receiver.raop(), nullptr);
    std::string body = test_plist_bin_from_xml(
        "<key>deviceID</key><string>AA:BB:CC:DD:EE:FF</string><key>timingProtocol</key><string>NTP</string>"
        "<key>ekey</key><data>" +
        std::string(96, 'A') + "</data><key>eiv</key><data>AAAAAAAAAAAAAAAAAAAAAA==</data>");
    const std::string authorizations[] = {
        "Digest username=\"iPhone\", realm=\"raop\", nonce=\"00112233445566778899aabbccddeeff\", "
        "uri=\"rtsp://127.0.0.1/1\", response=\"0123456789abcdef0123456789abcdef\"",
        "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", qop=auth, nc=00000001, cnonce=\"c\", "
        "response=\"r\"",
        "Basic aVBob25lOnNlY3JldA=="};
    std::mt19937 rng = generator(29);
    int n = iterations(1500);
    for (int i = 0; i < n; ++i) {
        void* conn = receiver.connect();
        ASSERT_NE(conn, nullptr);
        std::string authorization = mutate(authorizations[rng() % 3], rng);
        // CR and LF become spaces, so a mutation cannot end the Authorization header early and
        // turn the rest into other headers.
        for (char& c : authorization)
            if (c == '\r' || c == '\n') c = ' ';
        std::string head =
            "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Type: "
            "application/x-apple-binary-plist\r\nAuthorization: " +
            authorization + "\r\n";
        // No mutated answer may pass, so the status must never be success.
        exchange(conn, with_body({head, body}), rng,
                 [&](http_response_t* response) { EXPECT_NE(status_of(response), "RTSP/1.0 200") << authorization; });
        // Also calls the verifier directly: no answer that still carries the seed's response value
        // may verify against "secret".
        EXPECT_FALSE(pairing_digest_verify("SETUP", authorization.c_str(), "secret") &&
                     authorization.find("0123456789abcdef0123456789abcdef") != std::string::npos);
        conn_destroy(conn);
    }
}

}  // namespace
