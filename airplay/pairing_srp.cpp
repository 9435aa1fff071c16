// PIN pairing on a connection's pairing session: the SRP-6a steps and the key exchange
// that follows them.

#include "airplay/pairing.h"
#include "airplay/pairing_session.h"
#include "airplay/srp.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Each label is hashed with the SRP session key to give the AES key or the counter block; sizeof
// minus one leaves out the terminating NUL.
constexpr char AES_KEY_LABEL[] = "Pair-Setup-AES-Key";
constexpr char AES_IV_LABEL[] = "Pair-Setup-AES-IV";

// Holds a buffer the SRP library hands back and frees it with std::free when the scope ends, so
// every return path of srp_new_user releases it.
struct Buffer {
    unsigned char* data = nullptr;
    int length = 0;
    ~Buffer() { std::free(data); }
};

// Copies a minimal big-endian number right-aligned into its field; false when too long.
bool store_right_aligned(uint8_t* field, int field_size, const unsigned char* bytes, int length)
{
    // Example: a 14-byte salt in a 16-byte field lands at offsets 2..15, with offsets 0 and 1
    // zeroed.
    if (length < 0 || length > field_size) return false;
    std::memset(field, 0, static_cast<size_t>(field_size));
    std::memcpy(field + (field_size - length), bytes, static_cast<size_t>(length));
    return true;
}

void setup_keys(const uint8_t session_key[SRP_KEY_SIZE], uint8_t key[16], uint8_t iv[16])
{
    uint8_t digest[SHA512_DIGEST_SIZE];
    // Each value is the first 16 bytes of SHA-512 over the label followed by the 40-byte session
    // key; the digest is wiped afterwards.
    sha512_digest(digest, reinterpret_cast<const uint8_t*>(AES_KEY_LABEL), sizeof AES_KEY_LABEL - 1, session_key,
                  SRP_KEY_SIZE);
    std::memcpy(key, digest, 16);
    sha512_digest(digest, reinterpret_cast<const uint8_t*>(AES_IV_LABEL), sizeof AES_IV_LABEL - 1, session_key,
                  SRP_KEY_SIZE);
    std::memcpy(iv, digest, 16);
    OPENSSL_cleanse(digest, sizeof digest);
}

}  // namespace

void srp_state_discard(pairing_session_t* session)
{
    if (!session->srp) return;
    // Wiped before delete so b, the verifier and the session key do not linger in freed memory.
    OPENSSL_cleanse(session->srp, sizeof *session->srp);
    delete session->srp;
    session->srp = nullptr;
}

int random_pin()
{
    // 65536 is not a multiple of 10000: values from 60000 on would favour the low PINs.
    for (;;) {
        uint8_t bytes[2];
        if (get_random_bytes(bytes, sizeof bytes) != 1) return -1;
        unsigned value = static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
        // Accepting only 0..59999 keeps the remainder uniform, since each of 0..9999 comes from
        // exactly six values; a zero draws again, so 1..9999 stay equally likely. Example: bytes
        // 0xEA, 0x60 give 60000 and are redrawn.
        if (value >= 60000) continue;
        value %= 10000;
        if (value != 0) return static_cast<int>(value);
    }
}

int srp_new_user(pairing_session_t* session, const pairing_t*, const char* username, const char* pin,
                 const unsigned char** salt, int* salt_length, unsigned char** B, int* B_length)
{
    // The length is checked before the copy, so the snprintf below never truncates into the
    // 25-byte field.
    if (!username || std::strlen(username) > SRP_USERNAME_MAX) return -1;
    std::snprintf(session->username, sizeof session->username, "%s", username);
    // A new step 1 replaces any earlier state, a proven one included, so step 3 can only follow a
    // proof made against this salt and B.
    srp_state_discard(session);
    // The parentheses value-initialise the state: every field zero and proven false.
    session->srp = new (std::nothrow) srp_state_t();
    if (!session->srp) return -2;
    srp_state_t* state = session->srp;
    if (get_random_bytes(state->b, SRP_PRIVATE_SIZE) != 1) {
        srp_state_discard(session);
        return -2;
    }
    Buffer salt_out, verifier;
    if (srp_create_salted_verification_key(SRP_SHA1, SRP_NG_2048, username, reinterpret_cast<const unsigned char*>(pin),
                                           static_cast<int>(std::strlen(pin)), &salt_out.data, &salt_out.length,
                                           &verifier.data, &verifier.length, nullptr, nullptr) != 0) {
        srp_state_discard(session);
        return -2;
    }
    // Stored right-aligned in fixed-size fields; salt_length records how much of the salt field is
    // the salt as sent.
    if (!store_right_aligned(state->salt, SRP_SALT_SIZE, salt_out.data, salt_out.length) ||
        !store_right_aligned(state->verifier, SRP_VERIFIER_SIZE, verifier.data, verifier.length)) {
        srp_state_discard(session);
        return -3;
    }
    state->salt_length = salt_out.length;
    // B comes from the stored verifier and the b drawn above, and srp_validate_proof reuses that
    // b; the salt pointer handed back points into the state and is valid only until the state is
    // discarded.
    if (srp_create_server_ephemeral_key(SRP_SHA1, SRP_NG_2048, state->verifier, SRP_VERIFIER_SIZE, state->b,
                                        SRP_PRIVATE_SIZE, B, B_length, nullptr, nullptr, 1) != 0) {
        srp_state_discard(session);
        return -2;
    }
    *salt = state->salt + (SRP_SALT_SIZE - state->salt_length);
    *salt_length = state->salt_length;
    return 0;
}

int srp_validate_proof(pairing_session_t* session, const pairing_t*, const unsigned char* A, int A_length,
                       unsigned char* proof, int proof_length)
{
    srp_state_t* state = session->srp;
    // The proof buffer must be exactly SRP_SHA1_LENGTH bytes because it also receives the server
    // proof; these early failures leave the state in place.
    if (!state || !A || A_length < 1 || A_length > SRP_VERIFIER_SIZE || proof_length != SRP_SHA1_LENGTH) return -1;
    // One proof per step 1: a second one, right or wrong, is a replay.
    if (state->proven) {
        srp_state_discard(session);
        return -1;
    }
    srp_verifier_t* verifier = srp_verifier_new(SRP_SHA1, SRP_NG_2048, session->username, state->salt, SRP_SALT_SIZE,
                                                state->verifier, SRP_VERIFIER_SIZE, A, A_length, state->b,
                                                SRP_PRIVATE_SIZE, nullptr, nullptr, nullptr, nullptr, 1);
    // A null verifier takes the same path as a wrong proof; dropping the state means each guess
    // needs a new step 1 with a fresh salt and b.
    const unsigned char* server_proof = verifier ? srp_verifier_verify_session(verifier, proof) : nullptr;
    if (!server_proof) {
        srp_verifier_delete(verifier);
        srp_state_discard(session);
        return -1;
    }
    int key_length = 0;
    const unsigned char* key = srp_verifier_get_session_key(verifier, &key_length);
    if (key_length != SRP_KEY_SIZE) {
        srp_verifier_delete(verifier);
        srp_state_discard(session);
        return -2;
    }
    // The key is copied while the verifier still exists; proven is set only after both copies, so
    // a failing step 2 never unlocks step 3.
    std::memcpy(state->session_key, key, SRP_KEY_SIZE);
    std::memcpy(proof, server_proof, SRP_SHA1_LENGTH);
    state->proven = true;
    srp_verifier_delete(verifier);
    return 0;
}

int srp_confirm_pair_setup(pairing_session_t* session, const pairing_t* pairing, unsigned char epk[32],
                           unsigned char tag[16])
{
    srp_state_t* state = session->srp;
    // Without a proven step 2 the key would be all zeros: anyone could finish the exchange.
    if (!state || !state->proven) {
        srp_state_discard(session);
        return -1;
    }
    uint8_t key[16], iv[16];
    // The state goes as soon as the keys are derived, so a second step 3 finds none and fails.
    setup_keys(state->session_key, key, iv);
    srp_state_discard(session);

    // The counter block's last byte is bumped once before decrypting and again before encrypting,
    // so the two messages never share one; a last byte of 0x41 gives 0x42, then 0x43, wrapping at
    // 256.
    iv[15]++;
    uint8_t client_key[ED25519_KEY_SIZE];
    if (gcm_decrypt(epk, ED25519_KEY_SIZE, client_key, key, iv, tag) != ED25519_KEY_SIZE) {
        OPENSSL_cleanse(key, sizeof key);
        return -1;
    }
    // The client's key is kept only after its tag verified.
    std::memcpy(session->client_pk, client_key, ED25519_KEY_SIZE);
    session->client_pk_stored = true;

    iv[15]++;
    uint8_t own_key[ED25519_KEY_SIZE];
    pairing_get_public_key(pairing, own_key);
    int written = gcm_encrypt(own_key, ED25519_KEY_SIZE, epk, key, iv, tag);
    OPENSSL_cleanse(key, sizeof key);
    // The receiver's key is public, so only the AES key is wiped; any write count other than 32 is
    // reported as -1.
    return written == ED25519_KEY_SIZE ? written : -1;
}
