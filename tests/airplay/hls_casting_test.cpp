// A casting session over loopback while streaming mode is on: play, FCUP requests on the
// reverse channel, the sender's answers, and the playlists served to the host's player;
// and the same requests left unanswered while it is off.

#include "airplay/airplay_video.h"
#include "airplay/raop.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char SESSION[] = "5F4A1B2C-0000-4000-8000-00000000CAFE";
constexpr char LOCATION[] = "mlhls://localhost/itag/master.m3u8";

// Turns dict into a binary plist and frees dict, so the caller hands over ownership. If no buffer
// comes back, the result is an empty string.
std::string plist_bin(plist_t dict)
{
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    std::string out(bin ? bin : "", length);
    plist_to_bin_free(bin);
    plist_free(dict);
    return out;
}

// Body of a /play request. The uuid names the item, and Start-Position-Seconds becomes the number
// after the @ in the host's hls_play event: 12.5 gives @12.5.
std::string play_body(const char* uuid, const char* location, double start)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "uuid", plist_new_string(uuid));
    plist_dict_set_item(dict, "Content-Location", plist_new_string(location));
    plist_dict_set_item(dict, "Start-Position-Seconds", plist_new_real(start));
    plist_dict_set_item(dict, "clientProcName", plist_new_string("YouTube"));
    return plist_bin(dict);
}

// The body a sender posts to /action to answer an FCUP request. The URL says which requested
// playlist the data is for, and the playlist text goes as a data item inside params.
std::string fcup_answer(const std::string& url, const std::string& playlist)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "type", plist_new_string("unhandledURLResponse"));
    plist_t params = plist_new_dict();
    plist_dict_set_item(params, "FCUP_Response_URL", plist_new_string(url.c_str()));
    plist_dict_set_item(params, "FCUP_Response_Data", plist_new_data(playlist.data(), playlist.size()));
    plist_dict_set_item(dict, "params", params);
    return plist_bin(dict);
}

// The URL and request id of an FCUP request body (XML).
std::pair<std::string, uint64_t> fcup_fields(const std::string& xml)
{
    // dict stays null when the XML does not parse. Any missing level then leaves the URL empty and
    // the id zero, which callers see as a mismatch rather than a crash.
    plist_t dict = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &dict);
    std::pair<std::string, uint64_t> out;
    plist_t request = dict ? plist_dict_get_item(dict, "request") : nullptr;
    plist_t url = request ? plist_dict_get_item(request, "FCUP_Response_URL") : nullptr;
    plist_t id = request ? plist_dict_get_item(request, "FCUP_Response_RequestID") : nullptr;
    if (url) {
        char* text = nullptr;
        plist_get_string_val(url, &text);
        out.first = text ? text : "";
        std::free(text);
    }
    if (id) plist_get_uint_val(id, &out.second);
    plist_free(dict);
    return out;
}

// Puts one end of a socket pair in place of descriptor 0 while it lives, so that the test
// sees what is written there, and puts back what was there before.
class WatchedDescriptorZero {
public:
    WatchedDescriptorZero()
    {
        // dup(0) fails with EBADF only when descriptor 0 was closed. was_open_ records that, so
        // the destructor closes 0 again rather than leaving the socket end there.
        saved_ = dup(0);
        was_open_ = saved_ >= 0 || errno != EBADF;
        // dup2 onto 0 does not carry SOCK_CLOEXEC over, so descriptor 0 stays open across exec
        // while pair_[0] does not. ok_ is false if either step fails.
        ok_ = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) == 0 && dup2(pair_[0], 0) == 0;
    }
    ~WatchedDescriptorZero()
    {
        // Restoring with dup2 first closes the socket end sitting on 0. If 0 was closed at the
        // start, closing it now puts the process back in that state.
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        } else if (!was_open_) {
            close(0);
        }
        for (int fd : pair_)
            if (fd >= 0) close(fd);
    }
    WatchedDescriptorZero(const WatchedDescriptorZero&) = delete;
    WatchedDescriptorZero& operator=(const WatchedDescriptorZero&) = delete;

    bool ok() const { return ok_; }
    // Everything written to descriptor 0 so far.
    std::string written()
    {
        std::string out;
        char buffer[4096];
        ssize_t got = 0;
        // MSG_DONTWAIT makes each call return what has arrived so far instead of blocking. The
        // loop ends on end of stream or on EAGAIN once the socket is drained, and an unopened pair
        // yields an empty string.
        while ((got = recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            out.append(buffer, static_cast<size_t>(got));
        return out;
    }

private:
    int saved_ = -1;
    bool was_open_ = true;
    bool ok_ = false;
    int pair_[2] = {-1, -1};
};

// Headers for /play and /action bodies; every connection in a test sends this same session id.
const TestHeaders binary_plist = {{"X-Apple-Session-ID", SESSION},
                                  {"Content-Type", "application/x-apple-binary-plist"}};

class HlsCasting : public ::testing::Test {
protected:
    // options.hls turns streaming mode on or off. The English language choice is what the first
    // test relies on when the French audio rendition is dropped from its master playlist.
    void start(bool hls)
    {
        ReceiverOptions options;
        options.hls = hls;
        options.languages[0] = "en";
        raop = start_test_receiver(&host, options, &port);
        ASSERT_NE(raop, nullptr);
    }
    // receiver_gone is set only after raop_destroy returns, and the test expects the host to have
    // recorded no late calls.
    void TearDown() override
    {
        raop_destroy(raop);
        host.receiver_gone = true;
        EXPECT_EQ(host.late_calls, 0);
    }
    std::optional<TestResponse> http(TestClient& client, const std::string& method, const std::string& url,
                                     const TestHeaders& headers = {}, const std::string& body = {})
    {
        return client.request(method, url, headers, body, false, "HTTP/1.1");
    }
    // Opens the reverse channel on `events`.
    void open_events(TestClient& events)
    {
        // After the 101 answer the connection carries requests from the receiver to the test;
        // next_fcup reads them from here.
        ASSERT_TRUE(events.connect(port));
        auto reverse = http(events, "POST", "/reverse",
                            {{"X-Apple-Session-ID", SESSION},
                             {"Upgrade", "PTTH/1.0"},
                             {"Connection", "Upgrade"},
                             {"X-Apple-Purpose", "event"}});
        ASSERT_TRUE(reverse);
        EXPECT_EQ(reverse->status, 101);
        ASSERT_TRUE(reverse->header("Upgrade"));
        EXPECT_EQ(*reverse->header("Upgrade"), "PTTH/1.0");
    }
    // The next FCUP request on the reverse channel.
    std::pair<std::string, uint64_t> next_fcup(TestClient& events)
    {
        auto request = events.read_response();
        if (!request) return {};
        // The reverse channel carries requests, so the parsed start line holds the method where a
        // response's protocol would be, and the HTTP version where its reason would be.
        EXPECT_EQ(request->protocol, "POST");
        EXPECT_EQ(request->reason, "HTTP/1.1");
        return fcup_fields(request->body);
    }
    RecordingHost host;
    raop_t* raop = nullptr;
    unsigned short port = 0;
};

TEST_F(HlsCasting, PlayFetchesEveryPlaylistThroughTheSenderAndServesThem)
{
    start(true);
    TestClient events, control, player;
    open_events(events);
    ASSERT_TRUE(control.connect(port));
    auto info = http(control, "GET", "/server-info", {{"X-Apple-Session-ID", SESSION}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_NE(info->body.find("<integer>639</integer>"), std::string::npos);
    // The MAC address shows up in lower case in the server info.
    EXPECT_NE(info->body.find("<string>0a:1b:2c:3d:4e:5f</string>"), std::string::npos);

    auto play = http(control, "POST", "/play", binary_plist, play_body("uuid-1", LOCATION, 12.5));
    ASSERT_TRUE(play);
    EXPECT_EQ(play->status, 200);
    // The play is answered before any playlist arrives. The receiver then asks for the master
    // through the reverse channel with request id 1.
    auto [master_url, first_id] = next_fcup(events);
    EXPECT_EQ(master_url, LOCATION);
    EXPECT_EQ(first_id, 1u);

    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"mlhls://localhost/itag/a-en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"fr\",DEFAULT=NO,URI=\"mlhls://localhost/itag/a-fr.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280x720,CODECS=\"avc1.64001F\"\n"
        "mlhls://localhost/itag/v720.m3u8\n";
    auto answer = http(control, "POST", "/action", binary_plist, fcup_answer(LOCATION, master));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // The French audio went with the language choice: two media playlists remain.
    const std::vector<std::pair<std::string, std::string>> media = {
        {"mlhls://localhost/itag/a-en.m3u8", "#EXTM3U\n#EXTINF:6,\naudio0.ts\n#EXT-X-ENDLIST\n"},
        {"mlhls://localhost/itag/v720.m3u8", "#EXTM3U\n#EXTINF:6,\nvideo0.ts\n#EXTINF:4,\nvideo1.ts\n"}};
    // Ids continue from the master's 1: a-en is asked for with 2 and v720 with 3, in that order.
    uint64_t expected_id = 2;
    for (const auto& [url, playlist] : media) {
        auto [requested, id] = next_fcup(events);
        EXPECT_EQ(requested, url);
        EXPECT_EQ(id, expected_id++);
        // The host is not told to play while any media playlist is still missing.
        EXPECT_EQ(host.count("hls_play:http://127.0.0.1:" + std::to_string(port) + "/master.m3u8@12.5"), 0);
        auto stored = http(control, "POST", "/action", binary_plist, fcup_answer(url, playlist));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, 200);
    }
    const std::string local = "http://127.0.0.1:" + std::to_string(port);
    // Once the last playlist is stored, the host gets an hls_play event pointing at the receiver's
    // own server, with the start position from the play body.
    EXPECT_TRUE(host.wait_for("hls_play:" + local + "/master.m3u8@12.5"));

    ASSERT_TRUE(player.connect(port));
    auto served = http(player, "GET", "/master.m3u8", {{"Host", "127.0.0.1"}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // In the served master, each mlhls URL is rewritten to the local server, and the French
    // rendition is absent.
    EXPECT_NE(served->body.find(local + "/v720.m3u8"), std::string::npos);
    EXPECT_NE(served->body.find(local + "/a-en.m3u8"), std::string::npos);
    EXPECT_EQ(served->body.find("a-fr"), std::string::npos);
    EXPECT_EQ(served->body.find("mlhls://"), std::string::npos);
    ASSERT_TRUE(served->header("Content-Type"));
    EXPECT_EQ(*served->header("Content-Type"), "application/x-mpegURL; charset=utf-8");
    ASSERT_TRUE(served->header("Access-Control-Allow-Origin"));
    // Served playlists carry a CORS header but no Server header.
    EXPECT_FALSE(served->has_header("Server"));
    auto video = http(player, "GET", "/v720.m3u8", {{"Host", "127.0.0.1"}});
    ASSERT_TRUE(video);
    // A media playlist comes back byte for byte as the sender posted it.
    EXPECT_EQ(video->body, media[1].second);
    // Only stored playlist names are served; anything else gets 404, and without the CORS header.
    auto missing = http(player, "GET", "/other.m3u8", {{"Host", "127.0.0.1"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->has_header("Access-Control-Allow-Origin"));

    // A second reverse channel is refused with a plain 200; FCUP requests stay on the first.
    TestClient second;
    ASSERT_TRUE(second.connect(port));
    auto refused = http(second, "POST", "/reverse", {{"X-Apple-Session-ID", SESSION}, {"Upgrade", "PTTH/1.0"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);

    // Playing the same uuid again resumes it without fetching anything.
    auto again = http(control, "POST", "/play", binary_plist, play_body("uuid-1", LOCATION, 3.0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(host.count("hls_play:" + local + "/master.m3u8@12.5"), 2);
}

// The host's variant filter is its own text (here a string it keeps): the receiver filters
// with it and leaves it alone, for every master playlist.
TEST_F(HlsCasting, HostsFilterTextIsUsedAndLeftToTheHost)
{
    // The filter is set on the host before the receiver starts.
    host.playlist_filter = "AVC:480";
    start(true);
    TestClient events, control;
    open_events(events);
    ASSERT_TRUE(control.connect(port));
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1920x1080,CODECS=\"avc1.640028\",FRAME-RATE=30\n"
        "mlhls://localhost/itag/v1080.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360,CODECS=\"avc1.4D401E\",FRAME-RATE=30\n"
        "mlhls://localhost/itag/v360.m3u8\n";
    // Each uuid is a new item, so the master is fetched and filtered once for each, and both
    // passes must keep the same variant.
    for (const char* uuid : {"uuid-1", "uuid-2"}) {
        auto play = http(control, "POST", "/play", binary_plist, play_body(uuid, LOCATION, 0));
        ASSERT_TRUE(play);
        ASSERT_EQ(play->status, 200);
        EXPECT_EQ(next_fcup(events).first, LOCATION);
        auto answer = http(control, "POST", "/action", binary_plist, fcup_answer(LOCATION, master));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        // The 1080-line variant went with the filter: only the 360-line one is fetched.
        EXPECT_EQ(next_fcup(events).first, "mlhls://localhost/itag/v360.m3u8") << uuid;
        auto media = http(control, "POST", "/action", binary_plist,
                          fcup_answer("mlhls://localhost/itag/v360.m3u8", "#EXTM3U\n#EXTINF:6,\nv0.ts\n"));
        ASSERT_TRUE(media);
        EXPECT_EQ(media->status, 200);
    }
    // The filter text is unchanged after two filtering passes.
    EXPECT_EQ(host.playlist_filter, "AVC:480");
}

// One sender cannot make the receiver hold more playlist bytes than the store's total: the
// playlist that would pass it is refused as an over-size playlist is.
TEST_F(HlsCasting, PlaylistStorageHasATotalCap)
{
    start(true);
    TestClient events, control;
    open_events(events);
    ASSERT_TRUE(control.connect(port));
    auto play = http(control, "POST", "/play", binary_plist, play_body("uuid-1", LOCATION, 0));
    ASSERT_TRUE(play);
    ASSERT_EQ(play->status, 200);
    EXPECT_EQ(next_fcup(events).first, LOCATION);
    // Integer division. For example, if the total were four times the per-playlist limit, fitting
    // is 4. The master then lists v0 to v6, v0 to v3 are stored, and v4 is refused with 400.
    const int fitting = static_cast<int>(HLS_STORE_TOTAL_MAX / HLS_PLAYLIST_MAX);
    std::string master = "#EXTM3U\n";
    // Lists fitting + 3 variants, more than can be stored, so the store's total, not the end of
    // the list, stops the storing.
    for (int i = 0; i <= fitting + 2; ++i)
        master += "#EXT-X-STREAM-INF:BANDWIDTH=1\nmlhls://localhost/itag/v" + std::to_string(i) + ".m3u8\n";
    auto answer = http(control, "POST", "/action", binary_plist, fcup_answer(LOCATION, master));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    // Each just under the per-playlist limit, so that `fitting` of them and the master fit.
    std::string media = "#EXTM3U\n";
    while (media.size() < static_cast<size_t>(HLS_PLAYLIST_MAX) - 65536) media += "#EXTINF:6,\nsegment.ts\n";
    // Only fitting + 1 requests are read; the last is the one refused. Any further requests are
    // left unread.
    for (int i = 0; i <= fitting; ++i) {
        std::string url = next_fcup(events).first;
        ASSERT_EQ(url, "mlhls://localhost/itag/v" + std::to_string(i) + ".m3u8");
        auto stored = http(control, "POST", "/action", binary_plist, fcup_answer(url, media));
        ASSERT_TRUE(stored) << i;
        EXPECT_EQ(stored->status, i < fitting ? 200 : 400) << i;
    }
    // The refusal log names the size of the refused playlist in bytes.
    EXPECT_TRUE(host.wait_for("log:playlist of " + std::to_string(media.size()) +
                              " bytes would pass the playlist store's total: refused"));
}

TEST_F(HlsCasting, PlaybackControlReachesTheHost)
{
    start(true);
    TestClient control;
    ASSERT_TRUE(control.connect(port));
    // A null event means only the status is checked.
    struct Case {
        const char* method;
        const char* url;
        int status;
        const char* event;
    };
    // A missing or unparsable rate or position reaches the host as 0, and fp-setup2 is answered
    // 421 in streaming mode.
    const Case cases[] = {
        {"POST", "/rate?value=1.5", 200, "hls_rate:1.5"},
        {"POST", "/rate?", 200, "hls_rate:0"},
        {"POST", "/scrub?position=42.25", 200, "hls_scrub:42.25"},
        {"POST", "/scrub?position=abc", 200, "hls_scrub:0"},
        {"POST", "/stop", 200, "hls_stop"},
        {"GET", "/playback-info", 200, "hls_playback_info"},
        {"PUT", "/setProperty?forwardEndTime", 200, nullptr},
        {"POST", "/getProperty?playbackAccessLog", 200, nullptr},
        {"POST", "/fp-setup2", 421, nullptr},
    };
    for (const Case& c : cases) {
        auto response = http(control, c.method, c.url, {{"X-Apple-Session-ID", SESSION}});
        ASSERT_TRUE(response) << c.url;
        EXPECT_EQ(response->status, c.status) << c.url;
        if (c.event) {
            EXPECT_TRUE(host.wait_for(c.event)) << c.url;
        }
    }
    auto info = http(control, "GET", "/playback-info", {{"X-Apple-Session-ID", SESSION}});
    ASSERT_TRUE(info);
    // The playback info carries the host's loaded ranges.
    EXPECT_NE(info->body.find("<key>loadedTimeRanges</key>"), std::string::npos);
    EXPECT_NE(info->body.find("<real>90"), std::string::npos);  // duration - position
    // fp-setup2 bodies too short to hold the version byte are answered without reading past them.
    for (int length = 0; length <= 5; ++length) {
        auto response = http(control, "POST", "/fp-setup2", {{"X-Apple-Session-ID", SESSION}},
                             std::string(static_cast<size_t>(length), '\x03'));
        ASSERT_TRUE(response) << length;
        EXPECT_EQ(response->status, 421) << length;
    }
    // A host whose playback is finishing ends the connection with reason 2.
    host.playback_duration = -1.0;
    auto finishing = http(control, "GET", "/playback-info", {{"X-Apple-Session-ID", SESSION}});
    ASSERT_TRUE(finishing);
    EXPECT_EQ(finishing->status, 200);
    EXPECT_TRUE(finishing->body.empty());
    EXPECT_TRUE(control.wait_closed());
    EXPECT_TRUE(host.wait_for("video_reset:2"));
}

TEST_F(HlsCasting, BadPlayAndActionRequestsAreAnswered400)
{
    start(true);
    TestClient control;
    ASSERT_TRUE(control.connect(port));
    // No session yet: an action has nothing to act on.
    auto early = http(control, "POST", "/action", binary_plist, fcup_answer(LOCATION, "#EXTM3U\n"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 400);
    struct Case {
        const char* name;
        TestHeaders headers;
        std::string body;
    };
    // Each case uses its own connection, because every refused play ends the connection it came
    // on.
    const Case cases[] = {
        {"no session id", {{"Content-Type", "application/x-apple-binary-plist"}}, play_body("u", LOCATION, 0)},
        {"not a binary plist",
         {{"X-Apple-Session-ID", SESSION}, {"Content-Type", "text/plain"}},
         play_body("u", LOCATION, 0)},
        {"unsupported location", binary_plist, play_body("u", "mlhls://localhost/itag/index.m3u8", 0)},
        {"overlong location", binary_plist,
         play_body("u", ("mlhls://x/" + std::string(3000, 'a') + "/master.m3u8").c_str(), 0)},
    };
    for (const Case& c : cases) {
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        auto response = http(client, "POST", "/play", c.headers, c.body);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, 400) << c.name;
        EXPECT_TRUE(client.wait_closed()) << c.name;
    }
    // Four resets, one per refused play; the early 400 on /action did not end the control
    // connection.
    EXPECT_EQ(host.count("connection_reset:2"), 4);
}

// A play whose playlists must be fetched through the sender, from a sender that opened no
// reverse channel, is refused: nothing is sent anywhere (not to descriptor 0 either) and no
// session is kept, so the same play once the channel is open fetches its master playlist. A
// location the host plays directly needs no channel.
TEST_F(HlsCasting, PlayWithoutAReverseChannelIsRefused)
{
    start(true);
    // Descriptor 0 is watched only from after the receiver has started, so what it catches comes
    // from the requests below.
    WatchedDescriptorZero zero;
    ASSERT_TRUE(zero.ok());
    TestClient control;
    ASSERT_TRUE(control.connect(port));
    auto play = http(control, "POST", "/play", binary_plist, play_body("uuid-1", LOCATION, 0));
    ASSERT_TRUE(play);
    EXPECT_EQ(play->status, 400);
    EXPECT_TRUE(control.wait_closed());
    // The refused play wrote nothing to descriptor 0.
    EXPECT_EQ(zero.written(), "");
    // The refusal is logged once, naming the location.
    EXPECT_EQ(host.count("log:Play request for " + std::string(LOCATION) +
                         " refused: the sender opened no reverse channel to fetch its playlists through"),
              1);
    EXPECT_EQ(host.count("connection_reset:2"), 1);

    TestClient direct;
    ASSERT_TRUE(direct.connect(port));
    // A plain http location goes to the host as is, with no reverse channel; 4.0 shows up as @4.
    auto played = http(direct, "POST", "/play", binary_plist, play_body("uuid-2", "http://127.0.0.1/clip.mp4", 4.0));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->status, 200);
    EXPECT_TRUE(host.wait_for("hls_play:http://127.0.0.1/clip.mp4@4"));

    TestClient events, again;
    open_events(events);
    ASSERT_TRUE(again.connect(port));
    // A fresh connection, now that the channel is open, gets 200 and starts the master fetch.
    auto retried = http(again, "POST", "/play", binary_plist, play_body("uuid-1", LOCATION, 0));
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->status, 200);
    EXPECT_EQ(next_fcup(events).first, LOCATION) << "the refused play left a session behind";
    EXPECT_EQ(zero.written(), "");
}

TEST_F(HlsCasting, StreamingRequestsGetNoAnswerWhileCastingIsOff)
{
    // Streaming mode is off for this test.
    start(false);
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    // Sent back to back on one connection; only the final RTSP request may be answered.
    const std::vector<std::string> requests = {
        "GET /server-info HTTP/1.1\r\nX-Apple-Session-ID: s\r\n\r\n",
        "POST /reverse HTTP/1.1\r\nX-Apple-Session-ID: s\r\nUpgrade: PTTH/1.0\r\n\r\n",
        "POST /play HTTP/1.1\r\nCSeq: 1\r\nX-Apple-Session-ID: s\r\n\r\n",
        "POST /action HTTP/1.1\r\nX-Apple-Session-ID: s\r\n\r\n",
        "GET /master.m3u8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /fp-setup2 HTTP/1.1\r\nCSeq: 2\r\nContent-Length: 1\r\n\r\nx",
        "GET /playback-info HTTP/1.1\r\nCSeq: 3\r\n\r\n",
    };
    // None of these may be answered, so sending them without reading leaves any stray answer
    // queued ahead of the OPTIONS reply.
    for (const std::string& request : requests) ASSERT_TRUE(client.send_raw(request));
    // The first reply read must carry CSeq 77; an answer to any earlier request would arrive first
    // and fail this check.
    auto options = client.request("OPTIONS", "*", {{"CSeq", "77"}}, {}, false);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->protocol, "RTSP/1.0");
    ASSERT_TRUE(options->header("CSeq"));
    EXPECT_EQ(*options->header("CSeq"), "77");
    for (const char* event : {"hls_play", "hls_playback_info", "connection_reset:2"}) {
        std::lock_guard guard(host.lock);
        // rfind from position 0 is a prefix test: it returns 0 only when e starts with event.
        for (const auto& e : host.events) EXPECT_EQ(e.rfind(event, 0), std::string::npos) << e;
    }
}

}  // namespace
