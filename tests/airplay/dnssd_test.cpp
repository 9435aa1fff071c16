// The DNS-SD description: creation errors, names, feature bits and byte-exact TXT records.

#include "airplay/dnssd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Six bytes, the address length dnssd_init accepts. The pairing id checked below ends with these
// bytes written as hex.
const char HW[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
// 64 characters, so "pk=" plus the key stays under the 255-byte limit of one TXT entry.
const char PK[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Builds TXT record bytes as they appear on the wire: each entry is preceded by one byte holding
// its length, so {"ch=2"} gives the byte 4 followed by "ch=2".
std::string txt(std::initializer_list<std::string> entries)
{
    std::string out;
    for (const auto& entry : entries) out += static_cast<char>(entry.size()) + entry;
    return out;
}

TEST(Dnssd, CreationErrors)
{
    // stored is the name dnssd_get_name should report, or null when dnssd_init must return null.
    struct Case {
        const char* name;
        std::string text;
        int length;
        int hw_length;
        int error;
        const char* stored;
    } cases[] = {
        {"plain name", "Corvane", 7, 6, 0, "Corvane"},
        {"name with .local", "Corvane.local", 13, 6, 0, "Corvane"},
        {"only .local", ".local", 6, 6, 6, nullptr},
        {"length disagrees", std::string("ab\0cd", 5), 5, 6, 6, nullptr},
        {"five-byte address", "Corvane", 7, 5, 1, nullptr},
        {"instance name too long", std::string(250, 'n'), 250, 6, 1, nullptr},
    };
    for (const auto& c : cases) {
        int error = -1;
        // The name is passed with an explicit length. Two cases fail with error 6: a length that
        // disagrees with the string (5 against an embedded NUL at index 2) and a name that is only
        // ".local". Two cases fail with error 1: a 5-byte address and a 250-character name.
        dnssd_t* d = dnssd_init(c.text.c_str(), c.length, HW, c.hw_length, 0, &error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(d != nullptr, c.stored != nullptr) << c.name;
        if (d) {
            int length = 0;
            EXPECT_EQ(std::string(dnssd_get_name(d, &length)), c.stored) << c.name;
            EXPECT_EQ(length, static_cast<int>(std::string(c.stored).size())) << c.name;
        }
        dnssd_destroy(d);
    }
    // Both calls take null, and the test passes only if neither call crashes.
    dnssd_destroy(nullptr);
    dnssd_set_available(nullptr, false);
}

TEST(Dnssd, HostNameConversion)
{
    struct Case {
        const char* system;
        const char* host;
    } cases[] = {
        {"my_pc.corp", "my-pc.local"},
        {"studio-2", "studio-2.local"},
        {"", "Vantrel.local"},
        {"a b+c.d.e", "a-b-c.local"},
    };
    for (const auto& c : cases) {
        char out[256];
        // Characters not allowed in a host label become '-', the name stops at its first '.', and
        // ".local" is appended. An empty system name gets a fixed default.
        dnssd_host_name_from(c.system, out, sizeof out);
        EXPECT_STREQ(out, c.host) << c.system;
    }
}

TEST(Dnssd, FeatureBits)
{
    // The error output may be null when the caller does not need the code.
    dnssd_t* d = dnssd_init("Corvane", 7, HW, 6, 0, nullptr);
    // With the default mask, the low 32 bits are 0x5A7FFEE6 and the high 32 bits are 0.
    EXPECT_EQ(dnssd_get_airplay_features(d), 0x5A7FFEE6ULL);
    // Bits 0, 4 and 8 are already clear in 0x...EE6, so clearing them changes nothing. Bit 42 adds
    // 0x400 << 32, giving 0x4005A7FFEE6. Bit 64, value 2 and bit -1 leave the mask unchanged, as
    // the check below shows.
    dnssd_set_airplay_features(d, 0, 0);
    dnssd_set_airplay_features(d, 4, 0);
    dnssd_set_airplay_features(d, 8, 0);
    dnssd_set_airplay_features(d, 42, 1);
    dnssd_set_airplay_features(d, 64, 1);
    dnssd_set_airplay_features(d, 1, 2);
    dnssd_set_airplay_features(d, -1, 1);
    EXPECT_EQ(dnssd_get_airplay_features(d), 0x4005A7FFEE6ULL);
    // Bit 1 is set in 0xE6, so clearing it leaves 0xE4.
    dnssd_set_airplay_features(d, 1, 0);
    EXPECT_EQ(dnssd_get_airplay_features(d), 0x4005A7FFEE4ULL);
    // The last twelve hex digits are the six hardware-address bytes.
    EXPECT_STREQ(dnssd_get_pairing_id(d), "2e388006-13ba-4041-9a67-0a1b2c3d4e5f");
    dnssd_destroy(d);
}

TEST(Dnssd, TxtRecordsByteForByte)
{
    // For each password mode, the expected pw value in each record and the sf flags in the raop
    // record.
    struct Case {
        int password_mode;
        const char* raop_pw;
        const char* sf;
        const char* airplay_pw;
    } cases[] = {
        {0, "false", "0x4", "false"}, {1, "true", "0x8c", "true"}, {2, "true", "0x84", "true"},
        {3, "true", "0x84", "true"},  {4, "false", "0x4", "true"},
    };
    for (const auto& c : cases) {
        dnssd_t* d = dnssd_init("Corvane", 7, HW, 6, c.password_mode, nullptr);
        dnssd_set_pk(d, PK);
        // Sets bit 42, so the second feature word reads 0x400 in both records.
        dnssd_set_airplay_features(d, 42, 1);
        // Builds both records from the current key, features and mode; 0 means both fit.
        ASSERT_EQ(dnssd_build_txt_records(d), 0);
        std::string pk = PK;
        std::string raop =
            txt({"ch=2", "cn=0,1,2,3", "da=true", "et=0,3,5", "vv=2", "ft=0x5A7FFEE6,0x400", "am=AppleTV3,2",
                 "md=0,1,2", "rhd=5.6.0.0", std::string("pw=") + c.raop_pw, "sr=44100", "ss=16", "sv=false", "tp=UDP",
                 "txtvers=1", std::string("sf=") + c.sf, "vs=220.68", "vn=65537", "pk=" + pk});
        std::string airplay = txt({"deviceid=0a:1b:2c:3d:4e:5f", "features=0x5A7FFEE6,0x400",
                                   std::string("pw=") + c.airplay_pw, "flags=0x4", "model=AppleTV3,2", "pk=" + pk,
                                   "pi=2e388006-13ba-4041-9a67-0a1b2c3d4e5f", "srcvers=220.68", "vv=2"});
        int length = 0;
        const char* data = dnssd_get_raop_txt(d, &length);
        // Compared as whole byte strings, so entry order and every length byte must match.
        EXPECT_EQ(std::string(data, static_cast<size_t>(length)), raop) << c.password_mode;
        data = dnssd_get_airplay_txt(d, &length);
        EXPECT_EQ(std::string(data, static_cast<size_t>(length)), airplay) << c.password_mode;
        dnssd_destroy(d);
    }
}

// The records follow the key and the features as they are set, so they are whole before
// the receiver's server starts; a record that cannot be built keeps the one before it.
TEST(Dnssd, TxtRecordsFollowTheKeyAndFeaturesAsTheyAreSet)
{
    dnssd_t* d = dnssd_init("Corvane", 7, HW, 6, 0, nullptr);
    // Reads a record through either getter into a string of the reported length, since the data
    // holds length bytes and need not end in a NUL.
    auto entries = [](const char* (*get)(dnssd_t*, int*), dnssd_t* dnssd) {
        int length = 0;
        const char* data = get(dnssd, &length);
        return std::string(data, static_cast<size_t>(length));
    };
    dnssd_set_pk(d, PK);
    std::string raop = entries(dnssd_get_raop_txt, d);
    EXPECT_NE(raop.find(std::string("pk=") + PK), std::string::npos);
    // No explicit build was run: setting the key alone rebuilt the records, with the second
    // feature word still 0.
    EXPECT_NE(raop.find("ft=0x5A7FFEE6,0x0"), std::string::npos);
    EXPECT_NE(entries(dnssd_get_airplay_txt, d).find(std::string("pk=") + PK), std::string::npos);

    dnssd_set_airplay_features(d, 42, 1);
    EXPECT_NE(entries(dnssd_get_raop_txt, d).find("ft=0x5A7FFEE6,0x400"), std::string::npos);
    EXPECT_NE(entries(dnssd_get_airplay_txt, d).find("features=0x5A7FFEE6,0x400"), std::string::npos);

    const std::string before = entries(dnssd_get_raop_txt, d);
    std::string long_key(300, 'k');
    // "pk=" plus 300 characters is 303 bytes, more than one length byte can hold. The rebuild
    // fails and the earlier record stays in place.
    dnssd_set_pk(d, long_key.c_str());
    EXPECT_EQ(entries(dnssd_get_raop_txt, d), before);
    EXPECT_EQ(dnssd_build_txt_records(d), -1);
    dnssd_destroy(d);
}

TEST(Dnssd, OversizedTxtEntryFailsTheRecord)
{
    dnssd_t* d = dnssd_init("Corvane", 7, HW, 6, 0, nullptr);
    std::string long_key(300, 'k');
    // The same 303-byte entry makes both registrations fail before the responder is started.
    dnssd_set_pk(d, long_key.c_str());
    // Refused before the responder starts: nothing is sent.
    EXPECT_EQ(dnssd_register_raop(d, 7000), -1);
    EXPECT_EQ(dnssd_register_airplay(d, 7000), -1);
    EXPECT_FALSE(dnssd_responder_running(d));
    dnssd_destroy(d);
}

}  // namespace
