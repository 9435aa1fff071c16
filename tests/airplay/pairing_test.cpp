/*
 * Tests the pairing module on its own: digest checks against a fixed header with the right and a
 * miscased password, then one fixture session for nonce lengths, the shared secret before any
 * handshake, and handshake steps called out of order.
 */
#include "airplay/pairing.h"
#include "tests/airplay/pairing_session_fixture.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Pairing, DigestCheckMatchesRfc2617Example)
{
    const char* header =
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
        "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    const std::pair<const char*, bool> cases[] = {{"Circle Of Life", true}, {"circle of life", false}};
    // Only the exact password passes; a case change alone fails.
    for (const auto& [password, expected] : cases)
        EXPECT_EQ(pairing_digest_verify("GET", header, password), expected) << password;
    // A header with only a username, lacking nonce and response, fails.
    EXPECT_FALSE(pairing_digest_verify("GET", "Digest username=\"Mufasa\"", "Circle Of Life"));
}

class PairingSession : public PairingSessionFixture {
protected:
    PairingSession() : PairingSessionFixture("pairing.key") {}
};

TEST_F(PairingSession, NonceLengthsAreChecked)
{
    uint64_t now = 123;
    unsigned char nonce[64];
    // Expected: 65 → -1 (over the 64-byte buffer), 0 or -1 → -2, 64 and 16 → 0.
    const std::pair<int, int> cases[] = {{65, -1}, {0, -2}, {-1, -2}, {64, 0}, {16, 0}};
    for (const auto& [length, expected] : cases)
        EXPECT_EQ(pairing_session_make_nonce(session, &now, "rtsp://x", nonce, length), expected) << length;
}

TEST_F(PairingSession, SecretIsZeroUntilAHandshake)
{
    uint8_t secret[32];
    EXPECT_EQ(pairing_get_ecdh_secret_key(session, secret), 0);
    pairing_session_set_setup_status(session);
    // Filling with 0xee shows that the later all-zero result was written by the call.
    std::fill(secret, secret + 32, 0xee);
    EXPECT_EQ(pairing_get_ecdh_secret_key(session, secret), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(secret), 32), std::string(32, '\0'));
}

TEST_F(PairingSession, StepsOutOfOrderFail)
{
    uint8_t out[64] = {};
    EXPECT_EQ(pairing_session_get_public_key(session, out), -1);
    EXPECT_EQ(pairing_session_get_signature(session, out), -1);
    EXPECT_EQ(pairing_session_finish(session, out), -1);
    // The three refused steps leave the session's status unchanged.
    EXPECT_EQ(pairing_session_get_status(session), PAIRING_STATUS_INITIAL);
}

}  // namespace
