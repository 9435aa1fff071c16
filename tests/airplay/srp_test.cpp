// SRP-6a against RFC 5054's appendix values and libcrypto's copy of its groups, and the
// PIN-pairing steps of a pairing session against the client written in the tests.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "airplay/pairing.h"
#include "airplay/srp.h"
#include "tests/airplay/pairing_session_fixture.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/test_files.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/srp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// RFC 5054, Appendix A (1024-bit group) and Appendix B (test vectors).
constexpr char N_1024[] =
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0E0D5D8E250B98BE4"
    "8E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC68EDBC3C05726CC02FD4CBF4976EAA9A"
    "FD5138FE8376435B9FC61D2FC0EB06E3";
// RFC 5054 Appendix B values for USER and PASSWORD below, turned into bytes with srp_hex where
// used.
constexpr char RFC_SALT[] = "BEB25379D1A8581EB5A727673A2441EE";
constexpr char RFC_V[] =
    "7E273DE8696FFC4F4E337D05B4B375BEB0DDE1569E8FA00A9886D8129BADA1F1822223CA1A605B530E379BA4729FDC59F105B4787E5186F5"
    "C671085A1447B52A48CF1970B4FB6F8400BBF4CEBFBB168152E08AB5EA53D15C1AFF87B2B9DA6E04E058AD51CC72BFC9033B564E26480D78"
    "E955A5E29E7AB245DB2BE315E2099AFB";
constexpr char RFC_A_PRIVATE[] = "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393";
constexpr char RFC_B_PRIVATE[] = "E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20";
constexpr char RFC_A[] =
    "61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44352E8903211C04692272D8B2D1A5358A2CF1B6E0BFCF99F921530EC"
    "8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E1327F44BE087EF06530E69F66615261EEF54073CA11CF5858F0EDFDFE15EFEA"
    "B349EF5D76988A3672FAC47B0769447B";
constexpr char RFC_B[] =
    "BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964DC46A0670DD125B95A981652236F99D9B681CBF87837EC99"
    "6C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA37089E6F9C6059F388838E7A00030B331EB76840910440B1B27AAEAE"
    "EB4012B7D7665238A8E3FB004B117B58";
constexpr char RFC_PREMASTER[] =
    "B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E359B48220F7C4693C9AE12B0A6F67809F0876E2D013800D6C"
    "41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3499B200210DCC1F10EB33943CD67FC88A2F39A4BE5BEC4EC0A3212D"
    "C346D7E474B29EDE8A469FFECA686E5A";
constexpr char USER[] = "alice";
constexpr char PASSWORD[] = "password123";

// Copies a buffer returned by the library and frees it; a null pointer yields an empty vector
// whatever length says.
SrpBytes take(unsigned char* data, int length)
{
    SrpBytes out(data, data + (data ? length : 0));
    std::free(data);
    return out;
}

// K = SHA1(S | 0) | SHA1(S | 1).
SrpBytes session_key_from(const SrpBytes& S)
{
    // Derived here with EVP_Digest apart from SrpClient::compute, so the verifier's key is checked
    // against a second derivation; the counter is appended as four big-endian bytes, 0 and then 1.
    SrpBytes key;
    for (uint8_t counter = 0; counter < 2; ++counter) {
        SrpBytes input = S;
        input.insert(input.end(), {0, 0, 0, counter});
        SrpBytes digest(20);
        EVP_Digest(input.data(), input.size(), digest.data(), nullptr, EVP_sha1(), nullptr);
        key.insert(key.end(), digest.begin(), digest.end());
    }
    return key;
}

// new_ng's 2048-bit modulus must equal byte for byte the group libcrypto ships under "2048", whose
// generator must be 2.
TEST(Srp, GroupIsRfc5054s2048BitGroup)
{
    srp_ng_t* ng = new_ng(SRP_NG_2048, nullptr, nullptr);
    ASSERT_NE(ng, nullptr);
    int length = 0;
    unsigned char* modulus = srp_ng_modulus(ng, &length);
    SrpBytes ours = take(modulus, length);
    delete_ng(ng);
    SRP_gN* reference = SRP_get_default_gN("2048");
    ASSERT_NE(reference, nullptr);
    SrpBytes theirs(static_cast<size_t>(BN_num_bytes(reference->N)));
    BN_bn2bin(reference->N, theirs.data());
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(BN_is_word(reference->g, 2));
}

// Walks the appendix vectors through the custom-group path with the 1024-bit modulus: v from salt
// and password, B from the fixed b, the client's A and S, then the verifier's session key and both
// proofs.
TEST(Srp, AppendixBVectorsThroughTheCustomGroup)
{
    SrpBytes salt = srp_hex(RFC_SALT);
    SrpBytes password(PASSWORD, PASSWORD + sizeof PASSWORD - 1);
    unsigned char* data = nullptr;
    int length = 0;
    ASSERT_EQ(
        srp_create_verification_key(SRP_SHA1, SRP_NG_CUSTOM, USER, password.data(), static_cast<int>(password.size()),
                                    salt.data(), static_cast<int>(salt.size()), &data, &length, N_1024, "2"),
        0);
    SrpBytes v = take(data, length);
    EXPECT_EQ(v, srp_hex(RFC_V));

    SrpBytes b = srp_hex(RFC_B_PRIVATE);
    ASSERT_EQ(srp_create_server_ephemeral_key(SRP_SHA1, SRP_NG_CUSTOM, v.data(), static_cast<int>(v.size()), b.data(),
                                              static_cast<int>(b.size()), &data, &length, N_1024, "2", 1),
              0);
    EXPECT_EQ(take(data, length), srp_hex(RFC_B));

    // The test's client reaches the same premaster secret from the other side.
    SrpClient client(USER, PASSWORD, srp_hex(RFC_A_PRIVATE), N_1024, "2");
    // Fixing a to the RFC's private value makes A and S deterministic, so both can be compared
    // with the appendix.
    ASSERT_TRUE(client.compute(salt, srp_hex(RFC_B)));
    EXPECT_EQ(client.A(), srp_hex(RFC_A));
    EXPECT_EQ(client.premaster(), srp_hex(RFC_PREMASTER));

    SrpBytes A = srp_hex(RFC_A);
    // The salt length 16 is RFC_SALT's 32 hex digits as bytes; the verifier computes B again into
    // data, which must match the appendix once more.
    srp_verifier_t* verifier = srp_verifier_new(SRP_SHA1, SRP_NG_CUSTOM, USER, salt.data(), 16, v.data(),
                                                static_cast<int>(v.size()), A.data(), static_cast<int>(A.size()),
                                                b.data(), static_cast<int>(b.size()), &data, &length, N_1024, "2", 1);
    ASSERT_NE(verifier, nullptr);
    EXPECT_EQ(take(data, length), srp_hex(RFC_B));
    int key_length = 0;
    const unsigned char* key = srp_verifier_get_session_key(verifier, &key_length);
    // Two SHA-1 digests of S, so 40 bytes.
    EXPECT_EQ(SrpBytes(key, key + key_length), session_key_from(srp_hex(RFC_PREMASTER)));
    EXPECT_EQ(srp_verifier_get_session_key_length(verifier), 40);
    EXPECT_STREQ(srp_verifier_get_username(verifier), USER);

    // Authentication follows only from a matching client proof, so it must be false before
    // verify_session and true after.
    EXPECT_FALSE(srp_verifier_is_authenticated(verifier));
    const unsigned char* server_proof = srp_verifier_verify_session(verifier, client.proof().data());
    ASSERT_NE(server_proof, nullptr);
    // The server proof is a 20-byte SHA-1 digest and must equal the M2 the client predicted.
    EXPECT_EQ(SrpBytes(server_proof, server_proof + 20), client.expected_server_proof());
    EXPECT_TRUE(srp_verifier_is_authenticated(verifier));
    srp_verifier_delete(verifier);
}

// Flips the low bit of the first, a middle and the last byte of the 20-byte proof; a new verifier
// per position keeps each rejection apart from the previous one.
TEST(Srp, ProofMustMatchEveryByte)
{
    SrpBytes salt = srp_hex(RFC_SALT), v = srp_hex(RFC_V), A = srp_hex(RFC_A), b = srp_hex(RFC_B_PRIVATE);
    SrpClient client(USER, PASSWORD, srp_hex(RFC_A_PRIVATE), N_1024, "2");
    ASSERT_TRUE(client.compute(salt, srp_hex(RFC_B)));
    for (int position : {0, 7, 19}) {
        srp_verifier_t* verifier =
            srp_verifier_new(SRP_SHA1, SRP_NG_CUSTOM, USER, salt.data(), 16, v.data(), static_cast<int>(v.size()),
                             A.data(), static_cast<int>(A.size()), b.data(), 32, nullptr, nullptr, N_1024, "2", 1);
        ASSERT_NE(verifier, nullptr);
        SrpBytes wrong = client.proof();
        wrong[position] ^= 0x01;
        // A rejected proof must give no server proof and leave the verifier unauthenticated.
        EXPECT_EQ(srp_verifier_verify_session(verifier, wrong.data()), nullptr) << position;
        EXPECT_FALSE(srp_verifier_is_authenticated(verifier)) << position;
        srp_verifier_delete(verifier);
    }
}

// An A that is a multiple of N makes S zero whatever the password.
TEST(Srp, MultiplesOfTheModulusAreRefusedAsA)
{
    // N2 is 2N by a one-bit left shift; with zero in one and in three bytes and N itself, every
    // case is congruent to 0 mod N.
    SrpBytes N = srp_hex(N_1024);
    BIGNUM* twice = BN_bin2bn(N.data(), static_cast<int>(N.size()), nullptr);
    BN_lshift1(twice, twice);
    SrpBytes N2(static_cast<size_t>(BN_num_bytes(twice)));
    BN_bn2bin(twice, N2.data());
    BN_free(twice);
    SrpBytes salt = srp_hex(RFC_SALT), v = srp_hex(RFC_V), b = srp_hex(RFC_B_PRIVATE);
    const SrpBytes cases[] = {{0}, {0, 0, 0}, N, N2};
    for (const SrpBytes& A : cases) {
        srp_verifier_t* verifier =
            srp_verifier_new(SRP_SHA1, SRP_NG_CUSTOM, USER, salt.data(), 16, v.data(), static_cast<int>(v.size()),
                             A.data(), static_cast<int>(A.size()), b.data(), 32, nullptr, nullptr, N_1024, "2", 1);
        // Each such A must be refused when the verifier is built; the size in the message tells
        // which case failed.
        EXPECT_EQ(verifier, nullptr) << A.size();
        srp_verifier_delete(verifier);
    }
}

// Drives the PIN steps against the fixture's session and pairing.
class PinSession : public PairingSessionFixture {
protected:
    PinSession() : PairingSessionFixture("srp.key") {}
    // Step 1 for the user with the PIN "4711"; the client computes with its own PIN.
    void start(const char* user, SrpClient& client)
    {
        const unsigned char* salt = nullptr;
        unsigned char* B = nullptr;
        int salt_length = 0, B_length = 0;
        // The receiver's side of step 1 registers user with PIN 4711 and hands back salt and B; B
        // is freed through take while salt is only copied.
        ASSERT_EQ(srp_new_user(session, pairing, user, "4711", &salt, &salt_length, &B, &B_length), 0);
        SrpBytes salt_bytes(salt, salt + salt_length);
        // A fatal assertion in a helper leaves only the helper, so the test body goes on after a
        // failed step 1.
        ASSERT_TRUE(client.compute(salt_bytes, take(B, B_length)));
    }
    // Step 2 with the client's A and proof; the proof buffer is passed mutable and copied out
    // after the call, and RightPinProvesAndExchangesKeys expects it then to hold the server's
    // proof.
    int prove(const SrpClient& client, SrpBytes* server_proof = nullptr)
    {
        SrpBytes proof = client.proof();
        int result = srp_validate_proof(session, pairing, client.A().data(), static_cast<int>(client.A().size()),
                                        proof.data(), static_cast<int>(proof.size()));
        if (server_proof) *server_proof = proof;
        return result;
    }
};

TEST_F(PinSession, UserNamesUpTo24Characters)
{
    // 24 characters is the longest user name accepted and 25 is refused with -1; an empty name is
    // accepted.
    const std::pair<std::string, int> cases[] = {{std::string(24, 'u'), 0}, {std::string(25, 'u'), -1}, {"", 0}};
    for (const auto& [user, expected] : cases) {
        const unsigned char* salt = nullptr;
        unsigned char* B = nullptr;
        int salt_length = 0, B_length = 0;
        EXPECT_EQ(srp_new_user(session, pairing, user.c_str(), "0042", &salt, &salt_length, &B, &B_length), expected)
            << user.size();
        if (expected == 0) {
            EXPECT_GT(salt_length, 0);
            // Salt of at most 16 bytes and B of at most 256, the size of a 2048-bit number.
            EXPECT_LE(salt_length, 16);
            EXPECT_GT(B_length, 0);
            EXPECT_LE(B_length, 256);
        }
        // B starts null and free does nothing on null, so the refused case needs no branch.
        std::free(B);
    }
}

TEST_F(PinSession, RightPinProvesAndExchangesKeys)
{
    // Client and receiver share PIN 4711, so the proof must pass and the returned proof must equal
    // M2.
    SrpClient client("device", "4711");
    start("device", client);
    SrpBytes server_proof;
    ASSERT_EQ(prove(client, &server_proof), 0);
    EXPECT_EQ(server_proof, client.expected_server_proof());

    SrpBytes own_key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    SrpBytes epk, tag;
    // Sealed with increment 1; confirm returns 32, and the test then treats epk and tag as holding
    // the receiver's encrypted reply, which open decrypts with increment 2 to the receiver's
    // public key.
    SrpClient::seal(client.session_key(), own_key, 1, epk, tag);
    ASSERT_EQ(srp_confirm_pair_setup(session, pairing, epk.data(), tag.data()), 32);
    uint8_t receiver_key[32];
    pairing_get_public_key(pairing, receiver_key);
    EXPECT_EQ(SrpClient::open(client.session_key(), epk, tag), SrpBytes(receiver_key, receiver_key + 32));
    char *user = nullptr, *pk = nullptr;
    // The stored client key must be own_key in base64 and the user the one from step 1.
    get_pairing_session_client_data(session, &user, &pk);
    char* expected = nullptr;
    ed25519_pk_to_base64(own_key.data(), &expected);
    ASSERT_NE(pk, nullptr);
    EXPECT_STREQ(pk, expected);
    EXPECT_STREQ(user, "device");
    std::free(pk);
    std::free(expected);
    // The state went with the exchange: a second step 3 has nothing to work with.
    SrpClient::seal(client.session_key(), own_key, 1, epk, tag);
    EXPECT_EQ(srp_confirm_pair_setup(session, pairing, epk.data(), tag.data()), -1);
}

// Each row breaks the exchange at one point; nothing may reach the stored client key.
TEST_F(PinSession, BrokenExchangesStoreNoClientKey)
{
    // Each case fails at one step, and the session is rebuilt per case so no state carries over.
    // Step 2 counts as passed only for UnincrementedIv and for NoProofBeforeKeys, where it is
    // skipped and step2 stays 0; step 3 must fail every time.
    enum Break { WrongPin, ShortProof, LongA, EmptyA, ReplayedProof, NoProofBeforeKeys, UnincrementedIv, NoStep1 };
    const Break cases[] = {WrongPin,      ShortProof,        LongA,           EmptyA,
                           ReplayedProof, NoProofBeforeKeys, UnincrementedIv, NoStep1};
    for (Break broken : cases) {
        pairing_session_destroy(session);
        session = pairing_session_init(pairing);
        SrpClient client("device", broken == WrongPin ? "4712" : "4711");
        // NoStep1 never runs compute, so the client's proof, A and session key are all empty
        // vectors.
        if (broken != NoStep1) start("device", client);
        SrpBytes proof = client.proof(), A = client.A();
        int step2 = 0;
        switch (broken) {
            case ShortProof:
                // One byte short of the 20-byte SHA-1 proof.
                step2 = srp_validate_proof(session, pairing, A.data(), static_cast<int>(A.size()), proof.data(), 19);
                break;
            case LongA: {
                // 257 bytes, one more than a 2048-bit number takes.
                SrpBytes long_a(257, 1);
                step2 = srp_validate_proof(session, pairing, long_a.data(), 257, proof.data(), 20);
                break;
            }
            case EmptyA:
                step2 = srp_validate_proof(session, pairing, A.data(), 0, proof.data(), 20);
                break;
            // The first proof passes; sending it again must fail, and step 3 after it must fail as
            // well.
            case ReplayedProof:
                ASSERT_EQ(prove(client), 0);
                step2 = prove(client);
                break;
            case NoProofBeforeKeys:
                break;
            default:
                step2 = prove(client);
        }
        SrpBytes epk, tag, own_key(32, 7);
        // Without a proof the only key an intruder knows is the zero one.
        SrpBytes key = broken == NoProofBeforeKeys ? SrpBytes(40, 0) : client.session_key();
        // UnincrementedIv seals with increment 0 instead of 1, so the receiver's tag check must
        // fail.
        SrpClient::seal(key, own_key, broken == UnincrementedIv ? 0 : 1, epk, tag);
        int step3 = srp_confirm_pair_setup(session, pairing, epk.data(), tag.data());
        bool expect_step2_ok = broken == UnincrementedIv || broken == NoProofBeforeKeys;
        EXPECT_EQ(step2 == 0, expect_step2_ok) << broken;
        EXPECT_EQ(step3, -1) << broken;
        char *user = nullptr, *pk = nullptr;
        get_pairing_session_client_data(session, &user, &pk);
        // Whatever broke, no client key may be stored.
        EXPECT_EQ(pk, nullptr) << broken;
        std::free(pk);
    }
}

// 2000 draws of random_pin must all fall in 1..9999.
TEST(Srp, RandomPinsStayInRange)
{
    for (int i = 0; i < 2000; ++i) {
        int pin = random_pin();
        ASSERT_GE(pin, 1);
        ASSERT_LE(pin, 9999);
    }
}

}  // namespace
