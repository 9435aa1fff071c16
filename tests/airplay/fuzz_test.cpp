// Bounded random mutation of what the network delivers, run under the sanitizers. A fixed
// seed keeps every run the same; CORVANE_FUZZ_ITERATIONS asks for a longer run and
// CORVANE_FUZZ_SEED for other inputs than the usual ones.

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/test_client.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

int iterations(int fallback)
{
    const char* text = std::getenv("CORVANE_FUZZ_ITERATIONS");
    return text ? std::atoi(text) : fallback;
}

// The usual seed of a test, moved by CORVANE_FUZZ_SEED when set.
std::mt19937 generator(unsigned usual)
{
    const char* text = std::getenv("CORVANE_FUZZ_SEED");
    return std::mt19937(usual + (text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0u));
}

std::string mutate(std::string text, std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 5), byte(0, 255);
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        size_t at = text.empty() ? 0 : rng() % text.size();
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

std::string with_body(const Seed& seed)
{
    if (seed.body.empty()) return seed.head + "\r\n";
    return seed.head + "Content-Length: " + std::to_string(seed.body.size()) + "\r\n\r\n" + seed.body;
}

std::vector<Seed> seed_parts()
{
    std::string teardown = test_plist_bin_from_xml(
        "<key>streams</key><array><dict><key>type</key><integer>110</integer></dict>"
        "<dict><key>type</key><integer>96</integer></dict></array>");
    std::string qualifier = test_plist_bin_from_xml("<key>qualifier</key><array><string>txtAirPlay</string></array>");
    std::string audio_mode = test_plist_bin_from_xml("<key>audioMode</key><string>default</string>");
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
    http_request_t* request = http_request_init();
    size_t at = 0;
    while (at < text.size() && !http_request_has_error(request) && !http_request_is_complete(request)) {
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
        std::string text = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
        http_request_t* request = parse_mutated(text, rng);
        if (http_request_is_complete(request) && !http_request_has_error(request)) {
            const char* protocol = http_request_get_protocol(request);
            ASSERT_NE(protocol, nullptr);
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
        ASSERT_EQ(http_request_upgrade_data(request), 0);
        for (int round = 0; round < 4; ++round) {
            std::string text = mutate(seeds[rng() % 3] + seeds[rng() % 3], rng);
            http_request_add_event_data(request, text.data(), static_cast<int>(text.size()));
            char *header = nullptr, *body = nullptr;
            int header_length = 0, body_length = 0;
            while (http_request_parse_event_data(request, &header, &header_length, &body, &body_length) == 1) {
                ASSERT_GE(header_length, 4);
                EXPECT_EQ(std::memcmp(header + header_length - 4, "\r\n\r\n", 4), 0);
                EXPECT_LT(header_length + body_length, 4096);
                std::free(header);
                std::free(body);
            }
        }
        http_request_destroy(request);
    }
}

TEST(Fuzz, HandlersSurviveMalformedRequests)
{
    RecordingHost host;
    raop_host_callbacks_t cb = recording_callbacks(&host);
    raop_t* raop = raop_init(&cb);
    ASSERT_NE(raop, nullptr);
    ASSERT_EQ(raop_init2(raop, 0, "0A:1B:2C:3D:4E:5F", test_scratch_file("fuzz.key").c_str()), 0);
    raop_set_advertisement(raop, test_advertisement());
    raop_set_fairplay_module(raop, fairplay_test_module());

    std::mt19937 rng = generator(13);
    auto parts = seed_parts();
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 2};
    int n = iterations(3000);
    for (int i = 0; i < n; ++i) {
        void* conn = conn_init(raop, local, 4, remote, 4, 0);
        ASSERT_NE(conn, nullptr);
        for (int round = 0; round < 3; ++round) {
            // Half the requests carry a mutated body under a matching length, so that the
            // property-list and binary handlers see it; the others are mutated whole.
            const Seed& seed = parts[rng() % parts.size()];
            std::string text = rng() % 2 && !seed.body.empty() ? with_body({seed.head, mutate(seed.body, rng)})
                                                               : mutate(with_body(seed), rng);
            http_request_t* request = parse_mutated(text, rng);
            if (http_request_is_complete(request) && !http_request_has_error(request)) {
                http_response_t* response = nullptr;
                conn_request(conn, request, &response);
                if (response) {
                    int length = 0;
                    EXPECT_NE(http_response_get_data(response, &length), nullptr);
                    EXPECT_TRUE(http_response_is_finished(response));
                }
                http_response_destroy(response);
            }
            http_request_destroy(request);
        }
        conn_destroy(conn);
    }
    raop_destroy(raop);
}

}  // namespace
