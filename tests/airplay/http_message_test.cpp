/*
 * Drives the request parser the way a socket would, in pieces of various sizes, and checks both
 * where each limit starts to reject and that results do not depend on how the input is split. The
 * feed helper stops at the first error, so a limit crossed in the middle of a stream is caught
 * when it happens. Later tests cover how much of a buffer one message uses, the separate event
 * buffer used after an upgrade, and the response builder's Content-Length rules.
 */
#include "airplay/http_request.h"
#include "airplay/http_response.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Parsed {
    // `complete` is read only once every piece went in without error, so it stays false whenever
    // `error` is set.
    bool error = false;
    bool complete = false;
};

// Feeds the text in pieces of `chunk` bytes, as separate reads would deliver it.
Parsed feed(http_request_t* request, const std::string& text, size_t chunk)
{
    Parsed result;
    for (size_t at = 0; at < text.size(); at += chunk) {
        std::string piece = text.substr(at, chunk);
        // The error is checked after every piece, so a limit crossed partway stops the feeding.
        http_request_add_data(request, piece.data(), static_cast<int>(piece.size()));
        if (http_request_has_error(request)) {
            result.error = true;
            return result;
        }
    }
    result.complete = http_request_is_complete(request);
    return result;
}

std::string with_headers(int count)
{
    // Adds headers H0, H1, … and so on up to `count` header lines; 20 are accepted and 21 are
    // refused.
    std::string text = "OPTIONS * RTSP/1.0\r\n";
    for (int i = 0; i < count; ++i) {
        text += 'H';
        text += std::to_string(i);
        text += ": v\r\n";
    }
    text += "\r\n";
    return text;
}

TEST(HttpRequest, LimitsHoldAtTheirEdgeAlsoWhenSplitAcrossReads)
{
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Each limit is tried exactly at its edge and one past it: 20 headers, names of 64, values of
    // 1024, a URL of 2048 ("/" plus 2047), and a body of 8388608 bytes (8 × 1024 × 1024). A
    // Content-Length one over the limit is refused from the header alone, without a body.
    const Case cases[] = {
        {"20 headers", with_headers(20), true},
        {"21 headers", with_headers(21), false},
        {"name of 64", "OPTIONS * RTSP/1.0\r\n" + std::string(64, 'n') + ": v\r\n\r\n", true},
        {"name of 65", "OPTIONS * RTSP/1.0\r\n" + std::string(65, 'n') + ": v\r\n\r\n", false},
        {"value of 1024", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1024, 'v') + "\r\n\r\n", true},
        {"value of 1025", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1025, 'v') + "\r\n\r\n", false},
        {"URL of 2048", "GET /" + std::string(2047, 'u') + " RTSP/1.0\r\n\r\n", true},
        {"URL of 2049", "GET /" + std::string(2048, 'u') + " RTSP/1.0\r\n\r\n", false},
        {"body limit", "POST /x RTSP/1.0\r\nContent-Length: 8388608\r\n\r\n" + std::string(8388608, 'b'), true},
        {"declared body over limit", "POST /x RTSP/1.0\r\nContent-Length: 8388609\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{1024}, size_t{7}}) {
            // Seven-byte pieces of the 8 MiB body would take over a million calls, so large cases
            // run with 1024-byte pieces only.
            if (chunk == 7 && c.text.size() > 100000) continue;
            http_request_t* request = http_request_init();
            Parsed parsed = feed(request, c.text, chunk);
            EXPECT_EQ(!parsed.error && parsed.complete, c.accepted) << c.what << " in pieces of " << chunk;
            http_request_destroy(request);
        }
    }
}

TEST(HttpRequest, ExposesMethodUrlProtocolHeadersAndBody)
{
    const std::pair<std::string, std::string> cases[] = {
        {"GET_PARAMETER rtsp://x/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 8\r\n\r\nvolume\r\n", "RTSP/1.0"},
        {"POST /play HTTP/1.1\r\nCSeq: 3\r\nContent-Length: 8\r\n\r\nvolume\r\n", "HTTP/1.1"},
    };
    for (const auto& [text, protocol] : cases) {
        http_request_t* request = http_request_init();
        ASSERT_FALSE(feed(request, text, 3).error);
        ASSERT_TRUE(http_request_is_complete(request));
        EXPECT_STREQ(http_request_get_protocol(request), protocol.c_str());
        EXPECT_STREQ(http_request_get_header(request, "CSeq"), "3");
        // Header lookup is case-sensitive.
        EXPECT_EQ(http_request_get_header(request, "cseq"), nullptr);
        int length = 0;
        EXPECT_EQ(std::string(http_request_get_data(request, &length)), "volume\r\n");
        EXPECT_EQ(length, 8);
        http_request_destroy(request);
    }
    http_request_t* request = http_request_init();
    feed(request, "GET_PARAMETER rtsp://x/1 RTSP/1.0\r\n\r\n", 1024);
    EXPECT_STREQ(http_request_get_method(request), "GET_PARAMETER");
    EXPECT_STREQ(http_request_get_url(request), "rtsp://x/1");
    http_request_destroy(request);
}

TEST(HttpRequest, UnknownRtspMethodsKeepTheirNameAndUnknownHttpMethodsFail)
{
    // Over RTSP an unknown method keeps its own name; over HTTP the same request line is an error.
    const std::pair<std::string, bool> cases[] = {
        {"FROBNICATE * RTSP/1.0\r\nCSeq: 1\r\n\r\n", true},
        {"FROBNICATE * HTTP/1.1\r\nCSeq: 1\r\n\r\n", false},
    };
    for (const auto& [text, accepted] : cases) {
        for (size_t chunk : {size_t{1024}, size_t{3}}) {
            http_request_t* request = http_request_init();
            Parsed parsed = feed(request, text, chunk);
            EXPECT_EQ(!parsed.error && parsed.complete, accepted) << text;
            if (accepted) {
                EXPECT_STREQ(http_request_get_method(request), "FROBNICATE");
            }
            http_request_destroy(request);
        }
    }
}

TEST(HttpRequest, UpgradeRequestsAreHandledLikeAnyOther)
{
    std::string upgrade =
        "POST /reverse HTTP/1.1\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\n"
        "X-Apple-Purpose: event\r\nContent-Length: 0\r\n\r\n";
    std::string text = upgrade + "EVENT/1.0";
    http_request_t* request = http_request_init();
    http_request_add_data(request, text.data(), static_cast<int>(text.size()));
    EXPECT_FALSE(http_request_has_error(request));
    EXPECT_TRUE(http_request_is_complete(request));
    // The parser stops after the upgrade request, leaving "EVENT/1.0" unused for whatever reads
    // the connection next.
    EXPECT_EQ(http_request_get_consumed(request), static_cast<int>(upgrade.size()));
    EXPECT_STREQ(http_request_get_header(request, "Upgrade"), "PTTH/1.0");
    http_request_destroy(request);
}

TEST(HttpRequest, StopsAtTheEndOfOneMessageAndReportsWhatItUsed)
{
    // Line ends before a request (left over after an earlier body) belong to no request.
    for (std::string lead : {"", "\r\n", "\r\n\n\r\n"}) {
        std::string first = lead + "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        std::string both = first + "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
        // Parsing must stop at the first message whether it arrives all at once or byte by byte.
        // In byte mode the loop ends as soon as the message is complete, so the second request is
        // never fed.
        for (size_t chunk : {both.size(), size_t{1}}) {
            http_request_t* request = http_request_init();
            int used = 0;
            for (size_t at = 0; at < both.size() && !http_request_is_complete(request); at += chunk) {
                std::string piece = both.substr(at, chunk);
                http_request_add_data(request, piece.data(), static_cast<int>(piece.size()));
                // Consumed counts within the last piece, so adding the piece's start gives the
                // total. Leading line ends count as used, so `used` must equal first.size()
                // including the lead.
                used = static_cast<int>(at) + http_request_get_consumed(request);
            }
            EXPECT_TRUE(http_request_is_complete(request)) << lead.size() << " " << chunk;
            EXPECT_FALSE(http_request_has_error(request));
            EXPECT_EQ(used, static_cast<int>(first.size()));
            EXPECT_STREQ(http_request_get_protocol(request), "RTSP/1.0");
            EXPECT_STREQ(http_request_get_header(request, "CSeq"), "1");
            http_request_destroy(request);
        }
    }
}

TEST(HttpRequest, EventBufferGivesOneMessagePerCall)
{
    http_request_t* request = http_request_init();
    // The event buffer is added to only after this switch.
    ASSERT_EQ(http_request_upgrade_data(request), 0);
    // Leading CRLFs are skipped, the first message has a 3-byte body, the second has none, and
    // "POST /ev" is an unfinished header left over.
    std::string events = "\r\n\r\nEVENT/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1 200 OK\r\n\r\nPOST /ev";
    ASSERT_EQ(http_request_add_event_data(request, events.data(), static_cast<int>(events.size())), 0);

    char *header = nullptr, *body = nullptr;
    int header_length = 0, body_length = 0;
    ASSERT_EQ(http_request_parse_event_data(request, &header, &header_length, &body, &body_length), 1);
    EXPECT_EQ(std::string(header), "EVENT/1.0 200 OK\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(std::string(body, static_cast<size_t>(body_length)), "abc");
    std::free(header);
    std::free(body);

    ASSERT_EQ(http_request_parse_event_data(request, &header, &header_length, &body, &body_length), 1);
    EXPECT_EQ(std::string(header), "HTTP/1.1 200 OK\r\n\r\n");
    // A message without Content-Length comes back with a null body.
    EXPECT_EQ(body, nullptr);
    std::free(header);

    // Half a header stays until the rest arrives.
    EXPECT_EQ(http_request_parse_event_data(request, &header, &header_length, &body, &body_length), 0);
    std::string rest = " HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n";
    ASSERT_EQ(http_request_add_event_data(request, rest.data(), static_cast<int>(rest.size())), 0);
    // Even with its header complete, a message whose Content-Length is a number this large is not
    // returned.
    EXPECT_EQ(http_request_parse_event_data(request, &header, &header_length, &body, &body_length), 0);
    http_request_destroy(request);
}

TEST(HttpRequest, EventBufferRefusesMoreThan4095Bytes)
{
    http_request_t* request = http_request_init();
    ASSERT_EQ(http_request_upgrade_data(request), 0);
    std::string bytes(4095, 'x');
    // 4095 bytes fit, and one more byte is refused with -1.
    EXPECT_EQ(http_request_add_event_data(request, bytes.data(), 4095), 0);
    EXPECT_EQ(http_request_add_event_data(request, "y", 1), -1);
    http_request_destroy(request);
}

TEST(HttpResponse, FinishAddsLengthsAsTheContentNeeds)
{
    struct Case {
        bool content_type;
        std::string body;
        std::string expected;
    };
    // Content-Length is written only when a Content-Type header was added, even for an empty body;
    // an empty body is passed as nullptr.
    const Case cases[] = {
        {false, "", "RTSP/1.0 200 OK\r\nServer: s\r\n\r\n"},
        {true, "", "RTSP/1.0 200 OK\r\nServer: s\r\nContent-Type: a/b\r\nContent-Length: 0\r\n\r\n"},
        {true, "xyz", "RTSP/1.0 200 OK\r\nServer: s\r\nContent-Type: a/b\r\nContent-Length: 3\r\n\r\nxyz"},
    };
    for (const Case& c : cases) {
        http_response_t* response = http_response_create();
        http_response_init(response, "RTSP/1.0", 200, "OK");
        http_response_add_header(response, "Server", "s");
        if (c.content_type) http_response_add_header(response, "Content-Type", "a/b");
        http_response_finish(response, c.body.empty() ? nullptr : c.body.data(), static_cast<int>(c.body.size()));
        int length = 0;
        const char* data = http_response_get_data(response, &length);
        EXPECT_EQ(std::string(data, static_cast<size_t>(length)), c.expected);
        http_response_destroy(response);
    }
}

TEST(HttpResponse, GrowsForLargeBodies)
{
    http_response_t* response = http_response_create();
    http_response_init(response, "RTSP/1.0", 200, "OK");
    std::string body(100000, 'z');
    http_response_finish(response, body.data(), static_cast<int>(body.size()));
    int length = 0;
    const char* data = http_response_get_data(response, &length);
    // The body is compared at the end of the output, after headers whose length is not fixed here.
    EXPECT_EQ(std::string(data + length - body.size(), body.size()), body);
    http_response_destroy(response);
}

}  // namespace
