/*
 * Tests the shared support code: the logger's truncation and level filter, integer parsing,
 * hardware and IP address texts, and NTP time stamp conversion and formatting. They also cover the
 * shortening of plist data for logs, per-thread error and date texts, and a socket bound to a
 * system-chosen port. Each test calls the library directly and checks exact outputs, so a change
 * to any format shows up as a changed string or length.
 */
#include "airplay/byteutils.h"
#include "airplay/logger.h"
#include "airplay/netutils.h"
#include "airplay/utils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Captured {
    std::vector<std::pair<int, std::string>> messages;
};

// This logger callback records each level and message into the Captured object passed as context.
void capture(void* context, int level, const char* message)
{
    static_cast<Captured*>(context)->messages.emplace_back(level, message);
}

TEST(Logger, LongMessagesAreCutWithANoticeAtTheSameLevel)
{
    struct Case {
        int length;
        size_t messages;
        std::string notice;
    };
    // A message keeps at most 4095 characters. At 4096 or more it is cut, and a second message
    // follows at the same level with a notice naming the original length.
    const Case cases[] = {
        {4095, 1, ""},
        {4096, 2, "---logger message is truncated from 4096 to 4095 chars---\n"},
        {5000, 2, "---logger message is truncated from 5000 to 4095 chars---\n"},
    };
    for (const Case& c : cases) {
        logger_t* logger = logger_init();
        Captured captured;
        logger_set_callback(logger, capture, &captured);
        std::string text(static_cast<size_t>(c.length), 'x');
        logger_log(logger, LOGGER_WARNING, "%s", text.c_str());
        ASSERT_EQ(captured.messages.size(), c.messages) << c.length;
        // The first message holds at most 4095 characters, so 5000 'x' arrive as 4095.
        EXPECT_EQ(captured.messages[0].second.size(), std::min<size_t>(text.size(), 4095));
        if (c.messages == 2) {
            EXPECT_EQ(captured.messages[1].first, LOGGER_WARNING);
            EXPECT_EQ(captured.messages[1].second, c.notice);
        }
        logger_destroy(logger);
    }
}

TEST(Logger, LevelFiltersMessages)
{
    logger_t* logger = logger_init();
    Captured captured;
    logger_set_callback(logger, capture, &captured);
    // A fresh logger filters out INFO; lowering the level to DEBUG lets it through.
    logger_log(logger, LOGGER_INFO, "hidden");
    EXPECT_TRUE(captured.messages.empty());
    logger_set_level(logger, LOGGER_DEBUG);
    logger_log(logger, LOGGER_INFO, "shown");
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0].second, "shown");
    logger_destroy(logger);
}

TEST(Support, ParseIntAcceptsOnlyWholeNonNegativeDecimalsThatFit)
{
    // Only plain digits that fit an int pass. A sign, a leading space, trailing letters, empty
    // text and 2147483648 (one above INT_MAX) all give -1.
    const std::pair<const char*, int> cases[] = {
        {"", -1},           {"0", 0},
        {"42", 42},         {"12a", -1},
        {"-3", -1},         {" 5", -1},
        {"+5", -1},         {"2147483647", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_int(text), expected) << '"' << text << '"';
}

TEST(Support, HardwareAddressTextsNeedRoomForTheirTerminator)
{
    const char hw[6] = {'\xaa', '\xbb', '\xcc', '\xdd', '\xee', '\xff'};
    char text[32];
    // The call returns the written size including the terminator, or -1 when the text won't fit.
    // Twelve hex digits need 13 bytes, and the 17-character colon form needs 18.
    EXPECT_EQ(utils_hwaddr_raop(text, 12, hw, 6), -1);
    EXPECT_EQ(utils_hwaddr_raop(text, 13, hw, 6), 13);
    EXPECT_STREQ(text, "AABBCCDDEEFF");
    EXPECT_EQ(utils_hwaddr_airplay(text, 17, hw, 6), -1);
    EXPECT_EQ(utils_hwaddr_airplay(text, 18, hw, 6), 18);
    EXPECT_STREQ(text, "aa:bb:cc:dd:ee:ff");
    // With no address bytes, a single byte is enough to hold the empty text.
    EXPECT_EQ(utils_hwaddr_raop(text, 1, hw, 0), 1);
    EXPECT_STREQ(text, "");
}

TEST(Support, NtpTimestampsConvertBothWays)
{
    struct Case {
        uint64_t ns;
        uint32_t seconds;
        uint32_t fraction;
    };
    // Seconds count from 1900, hence the 2208988800 offset for 1970. The fraction is nanoseconds
    // scaled to 2^32, so half a second is 0x80000000 and a quarter second is 0x40000000.
    const Case cases[] = {
        {0, 2208988800u, 0},
        {500000000, 2208988800u, 0x80000000u},
        {1700000000250000000ULL, static_cast<uint32_t>(1700000000ULL + 2208988800ULL), 0x40000000u},
    };
    for (const Case& c : cases) {
        unsigned char bytes[8];
        byteutils_put_ntp_timestamp(bytes, 0, c.ns);
        EXPECT_EQ(byteutils_get_int_be(bytes, 0), c.seconds) << c.ns;
        EXPECT_EQ(byteutils_get_int_be(bytes, 4), c.fraction) << c.ns;
        EXPECT_EQ(byteutils_get_ntp_timestamp(bytes, 0), c.ns);
    }
}

TEST(Support, TimeTextsHaveTheirFixedLengths)
{
    char time[30], seconds[13];
    ntp_timestamp_to_time(1700000000123456789ULL, time, sizeof time);
    ntp_timestamp_to_seconds(1700000000123456789ULL, seconds, sizeof seconds);
    // The full time is 29 characters, with nine fractional digits starting at index 20, and the
    // seconds text is 12 characters; each buffer is one byte larger for the terminator.
    EXPECT_EQ(std::string(time).size(), 29u);
    EXPECT_EQ(std::string(seconds).size(), 12u);
    EXPECT_EQ(std::string(time).substr(20), "123456789");
}

TEST(Support, AddressesAsText)
{
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:192.168.1.20", &mapped.sin6_addr);
    int length = 0;
    // The zone starts non-zero to show the call overwrites it: an IPv4-mapped IPv6 address comes
    // back as 4 bytes with zone 0.
    unsigned zone = 7;
    unsigned char* bytes = netutils_get_address(&mapped, &length, &zone);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(zone, 0u);
    char text[40];
    EXPECT_GT(utils_ipaddress_to_string(length, bytes, zone, text, sizeof text), 0);
    EXPECT_STREQ(text, "192.168.1.20");

    unsigned char link_local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // A link-local address keeps its zone as a % suffix after the groups.
    utils_ipaddress_to_string(16, link_local, 3, text, sizeof text);
    EXPECT_STREQ(text, "fe80::0102:0304:0506:0708%3");
    // A global address given a zone is refused: the result is 0 and the text is empty.
    unsigned char global[16] = {0x20, 0x01, 0x0d, 0xb8};
    EXPECT_EQ(utils_ipaddress_to_string(16, global, 3, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(Support, LongPlistDataIsShortenedForTheLog)
{
    std::string xml = "<dict>\n<data>\nAAAA\nBBBB\nCCCC\n</data>\n<data>\nDDDD\n</data>\n</dict>\n";
    char* shortened = utils_strip_data_from_plist_xml(xml.c_str());
    ASSERT_NE(shortened, nullptr);
    // The data element with three lines is replaced by a notice, while the one-line element stays.
    // Text with no data element gives nullptr, and a non-null result must be freed by the caller.
    EXPECT_EQ(
        std::string(shortened),
        "<dict>\n<data>\n        (3 lines data omitted, 64 chars/line)\n</data>\n<data>\nDDDD\n</data>\n</dict>\n");
    std::free(shortened);
    EXPECT_EQ(utils_strip_data_from_plist_xml("<dict/>"), nullptr);
}

TEST(Support, ErrorAndDateTextsBelongToTheCallingThread)
{
    const char* main_error = wsa_strerror(NET_CONNECTION_RESET);
    const char* main_date = gmt_time_string();
    const char* other_error = nullptr;
    const char* other_date = nullptr;
    std::thread other([&] {
        other_error = wsa_strerror(NET_TIMED_OUT);
        other_date = gmt_time_string();
    });
    other.join();
    // Different pointers show that each thread gets its own buffer for these texts.
    EXPECT_NE(main_error, other_error);
    EXPECT_NE(main_date, other_date);
    EXPECT_NE(std::string(main_date).find(" GMT"), std::string::npos);
}

TEST(Support, BoundSocketReportsTheChosenPort)
{
    for (int ipv6 : {0, 1}) {
        unsigned short port = 0;
        // Port 0 asks the system for a free port, which the call writes back; this holds for IPv4
        // and IPv6 alike.
        net_socket_t s = netutils_init_socket(&port, ipv6, 0);
        ASSERT_NE(s, NET_INVALID_SOCKET);
        EXPECT_NE(port, 0);
        net_socket_close(s);
    }
}

}  // namespace
