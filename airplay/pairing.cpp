/*
 * Runs receiver pairing. pairing_t holds the long-term Ed25519 key, and each pairing_session_t
 * takes its own copy of it. pairing_session_handshake stores the client's X25519 and Ed25519 keys,
 * makes an ephemeral X25519 key and derives the shared secret. pairing_session_get_public_key and
 * pairing_session_get_signature then answer the client, and pairing_session_finish checks the
 * client's signature, moving status from handshake to finished. Both signatures travel under
 * AES-CTR keyed from the secret. The file also builds nonces and checks digest authorization
 * headers.
 */
#include "airplay/pairing.h"

#include "airplay/pairing_session.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char AES_KEY_LABEL[] = "Pair-Verify-AES-Key";
constexpr char AES_IV_LABEL[] = "Pair-Verify-AES-IV";

// Each pointer is nulled after its key is destroyed, so a repeated handshake or the final destroy
// never frees a key twice.
void drop_handshake_keys(pairing_session_t* session)
{
    ed25519_key_destroy(session->ed_theirs);
    x25519_key_destroy(session->ecdh_ours);
    x25519_key_destroy(session->ecdh_theirs);
    session->ed_theirs = nullptr;
    session->ecdh_ours = nullptr;
    session->ecdh_theirs = nullptr;
}

// Runs the pair-verify key stream over 64 + n bytes: the first 64 are the receiver's
// signature, the next are the client's.
int verify_key_stream(const pairing_session_t* session, const uint8_t* in, uint8_t* out, bool client_part)
{
    uint8_t key[16], iv[16];
    // A fresh context per call restarts the key stream at its beginning, so the client's part must
    // skip the 64 bytes the receiver's signature used.
    pairing_verify_session_keys(session->ecdh_secret, key, iv);
    aes_ctx_t* ctx = aes_ctr_init(key, iv);
    if (!ctx) return -1;
    int result = 0;
    if (client_part) {
        // Encrypting 64 zero bytes into a throwaway buffer only advances the counter to where the
        // client's signature starts.
        uint8_t skip[ED25519_SIGNATURE_SIZE] = {};
        result = aes_ctr_encrypt(ctx, skip, skip, sizeof skip) < 0 ? -1 : 0;
    }
    if (result == 0 && aes_ctr_encrypt(ctx, in, out, ED25519_SIGNATURE_SIZE) < 0) result = -1;
    aes_ctr_destroy(ctx);
    return result;
}

// The text between the next two double quotes after `from`, moving `from` past it.
bool quoted_after(const std::string& text, size_t& from, const char* name, std::string& value)
{
    size_t at = text.find(name, from);
    if (at == std::string::npos) return false;
    size_t open = text.find('"', at + std::strlen(name));
    if (open == std::string::npos) return false;
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return false;
    // The name is found by plain substring search, and from moves past the closing quote, so each
    // field must follow the one before it.
    value = text.substr(open + 1, close - open - 1);
    from = close + 1;
    return true;
}

std::string md5_hex(const std::string& text)
{
    char* digest = get_md5(text.c_str());
    // A null digest becomes an empty string, which every caller here treats as failure.
    std::string result = digest ? digest : "";
    std::free(digest);
    return result;
}

}  // namespace

void pairing_verify_session_keys(const uint8_t ecdh_secret[X25519_KEY_SIZE], uint8_t key[16], uint8_t iv[16])
{
    uint8_t digest[SHA512_DIGEST_SIZE];
    // Key and counter block are the first 16 bytes of the keyed SHA-512 digest of each label with
    // the ECDH secret; the label's terminating NUL is left out.
    sha512_digest(digest, reinterpret_cast<const uint8_t*>(AES_KEY_LABEL), sizeof AES_KEY_LABEL - 1, ecdh_secret,
                  X25519_KEY_SIZE);
    std::memcpy(key, digest, 16);
    sha512_digest(digest, reinterpret_cast<const uint8_t*>(AES_IV_LABEL), sizeof AES_IV_LABEL - 1, ecdh_secret,
                  X25519_KEY_SIZE);
    std::memcpy(iv, digest, 16);
}

pairing_t* pairing_init_generate(const char* device_id, const char* keyfile, int* new_key)
{
    auto* pairing = new (std::nothrow) pairing_t();
    if (!pairing) return nullptr;
    // If no identity key is obtained, the pairing is freed and null is returned.
    pairing->ed = ed25519_key_generate(device_id, keyfile, new_key);
    if (!pairing->ed) {
        delete pairing;
        return nullptr;
    }
    return pairing;
}

void pairing_get_public_key(const pairing_t* pairing, uint8_t public_key[ED25519_KEY_SIZE])
{
    ed25519_key_get_raw(public_key, pairing->ed);
}

void pairing_destroy(pairing_t* pairing)
{
    if (!pairing) return;
    ed25519_key_destroy(pairing->ed);
    delete pairing;
}

pairing_session_t* pairing_session_init(const pairing_t* pairing)
{
    if (!pairing) return nullptr;
    auto* session = new (std::nothrow) pairing_session_t();
    if (!session) return nullptr;
    session->ed_ours = ed25519_key_copy(pairing->ed);
    if (!session->ed_ours) {
        delete session;
        return nullptr;
    }
    return session;
}

void pairing_session_set_setup_status(pairing_session_t* session)
{
    session->status = PAIRING_STATUS_SETUP;
}

int pairing_session_get_status(const pairing_session_t* session)
{
    return session ? session->status : PAIRING_STATUS_INITIAL;
}

int pairing_session_check_handshake_status(const pairing_session_t* session)
{
    return session->status == PAIRING_STATUS_SETUP || session->status == PAIRING_STATUS_HANDSHAKE ? 0 : -1;
}

int pairing_session_handshake(pairing_session_t* session, const uint8_t ecdh_key[X25519_KEY_SIZE],
                              const uint8_t ed_key[ED25519_KEY_SIZE])
{
    // A handshake may be repeated until finish succeeds: earlier keys are dropped first, and
    // status keeps its old value if this attempt fails.
    if (session->status == PAIRING_STATUS_FINISHED) return -1;
    drop_handshake_keys(session);
    session->ecdh_theirs = x25519_key_from_raw(ecdh_key);
    session->ed_theirs = ed25519_key_from_raw(ed_key);
    session->ecdh_ours = x25519_key_generate();
    if (!session->ecdh_theirs || !session->ed_theirs || !session->ecdh_ours ||
        x25519_derive_secret(session->ecdh_secret, session->ecdh_ours, session->ecdh_theirs) != 0) {
        // A half-made handshake must not leave a usable secret behind.
        drop_handshake_keys(session);
        std::memset(session->ecdh_secret, 0, sizeof session->ecdh_secret);
        return -1;
    }
    session->status = PAIRING_STATUS_HANDSHAKE;
    return 0;
}

int pairing_session_get_public_key(const pairing_session_t* session, uint8_t ecdh_key[X25519_KEY_SIZE])
{
    if (session->status != PAIRING_STATUS_HANDSHAKE) return -1;
    return x25519_key_get_raw(ecdh_key, session->ecdh_ours);
}

int pairing_session_get_signature(pairing_session_t* session, uint8_t signature[ED25519_SIGNATURE_SIZE])
{
    if (session->status != PAIRING_STATUS_HANDSHAKE) return -1;
    // The signed message is the receiver's ephemeral public key followed by the client's; finish
    // checks the client's signature over the same two keys in the reverse order.
    uint8_t message[2 * X25519_KEY_SIZE];
    if (x25519_key_get_raw(message, session->ecdh_ours) != 0 ||
        x25519_key_get_raw(message + X25519_KEY_SIZE, session->ecdh_theirs) != 0)
        return -1;
    uint8_t plain[ED25519_SIGNATURE_SIZE];
    if (ed25519_sign(plain, sizeof plain, message, sizeof message, session->ed_ours) != 0) return -1;
    // The plain signature is encrypted with the first 64 bytes of the key stream before it is
    // returned.
    return verify_key_stream(session, plain, signature, false);
}

int pairing_session_finish(pairing_session_t* session, const uint8_t signature[ED25519_SIGNATURE_SIZE])
{
    if (session->status != PAIRING_STATUS_HANDSHAKE) return -1;
    uint8_t plain[ED25519_SIGNATURE_SIZE];
    if (verify_key_stream(session, signature, plain, true) != 0) return -1;
    uint8_t message[2 * X25519_KEY_SIZE];
    if (x25519_key_get_raw(message, session->ecdh_theirs) != 0 ||
        x25519_key_get_raw(message + X25519_KEY_SIZE, session->ecdh_ours) != 0)
        return -1;
    // -2 marks a signature that decrypted but did not verify, apart from -1 for state or key
    // errors; status then stays at handshake.
    if (!ed25519_verify(plain, sizeof plain, message, sizeof message, session->ed_theirs)) return -2;
    session->status = PAIRING_STATUS_FINISHED;
    return 0;
}

void pairing_session_destroy(pairing_session_t* session)
{
    if (!session) return;
    drop_handshake_keys(session);
    ed25519_key_destroy(session->ed_ours);
    srp_state_discard(session);
    delete session;
}

int pairing_get_ecdh_secret_key(const pairing_session_t* session, uint8_t ecdh_secret[X25519_KEY_SIZE])
{
    // While status is initial, returns 0 and leaves ecdh_secret untouched; otherwise copies the
    // stored secret and returns 1.
    if (session->status == PAIRING_STATUS_INITIAL) return 0;
    std::memcpy(ecdh_secret, session->ecdh_secret, X25519_KEY_SIZE);
    return 1;
}

int pairing_session_make_nonce(const pairing_session_t* session, const uint64_t* local_time, const char* text,
                               unsigned char* nonce, int length)
{
    // Length is limited by the 64-byte digest it is cut from: -1 when too long, -2 for missing
    // arguments or any hashing failure.
    if (length > SHA512_DIGEST_SIZE) return -1;
    if (!session || !local_time || !text || !nonce || length <= 0) return -2;
    uint8_t public_key[ED25519_KEY_SIZE];
    if (ed25519_key_get_raw(public_key, session->ed_ours) != 0) return -2;
    sha_ctx_t* ctx = sha_init();
    if (!ctx) return -2;
    uint8_t digest[SHA512_DIGEST_SIZE];
    // The hash covers the eight bytes of local_time as stored in memory, then the text without its
    // NUL, then the session's Ed25519 public key.
    bool ok = sha_update(ctx, reinterpret_cast<const uint8_t*>(local_time), 8) == 0 &&
              sha_update(ctx, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text))) == 0 &&
              sha_update(ctx, public_key, sizeof public_key) == 0 && sha_final(ctx, digest, nullptr) == 0;
    sha_destroy(ctx);
    if (!ok) return -2;
    std::memcpy(nonce, digest, static_cast<size_t>(length));
    return 0;
}

bool pairing_digest_verify(const char* method, const char* authorization, const char* password)
{
    if (!method || !authorization || !password) return false;
    try {
        std::string header(authorization);
        size_t from = 0;
        std::string username, realm, nonce, uri, qop, nc, cnonce, response;
        // Fields must come in this order: username, realm, nonce, uri, then optionally qop, nc and
        // cnonce, then response.
        if (!quoted_after(header, from, "username", username) || !quoted_after(header, from, "realm", realm) ||
            !quoted_after(header, from, "nonce", nonce) || !quoted_after(header, from, "uri", uri))
            return false;
        bool with_qop = false;
        size_t qop_at = header.find("qop", from);
        if (qop_at != std::string::npos) {
            size_t equals = header.find('=', qop_at);
            size_t comma = equals == std::string::npos ? std::string::npos : header.find(',', equals);
            // qop and nc are read unquoted, from the equals sign to the next comma; a qop with no
            // comma after it is ignored and the plain form is used.
            if (comma != std::string::npos) {
                with_qop = true;
                qop = header.substr(equals + 1, comma - equals - 1);
                from = comma + 1;
                size_t nc_at = header.find("nc", from);
                size_t nc_equals = nc_at == std::string::npos ? nc_at : header.find('=', nc_at);
                size_t nc_comma = nc_equals == std::string::npos ? nc_equals : header.find(',', nc_equals);
                if (nc_comma == std::string::npos) return false;
                nc = header.substr(nc_equals + 1, nc_comma - nc_equals - 1);
                from = nc_comma + 1;
                if (!quoted_after(header, from, "cnonce", cnonce)) return false;
            }
        }
        if (!quoted_after(header, from, "response", response)) return false;
        std::string ha1 = md5_hex(username + ":" + realm + ":" + password);
        std::string ha2 = md5_hex(std::string(method) + ":" + uri);
        if (ha1.empty() || ha2.empty()) return false;
        // With qop the expected value is MD5 of HA1:nonce:nc:cnonce:qop:HA2, otherwise MD5 of
        // HA1:nonce:HA2, where HA1 hashes username:realm:password and HA2 hashes method:uri; the
        // hex texts must match exactly.
        std::string expected = with_qop ? md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2)
                                        : md5_hex(ha1 + ":" + nonce + ":" + ha2);
        return !expected.empty() && expected == response;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void ed25519_pk_to_base64(const uint8_t* pk, char** pk64)
{
    *pk64 = static_cast<char*>(std::malloc(45));
    // 45 bytes hold the 44 base64 characters of a 32-byte key plus the NUL; the caller frees the
    // text with free.
    if (*pk64) pk_to_base64(pk, ED25519_KEY_SIZE, *pk64, 45);
}

// username is handed out as the session's own pointer, and client_pk64 stays null unless a client
// key was stored.
void get_pairing_session_client_data(pairing_session_t* session, char** username, char** client_pk64)
{
    *username = session->username;
    *client_pk64 = nullptr;
    if (session->client_pk_stored) ed25519_pk_to_base64(session->client_pk, client_pk64);
}

char* pairing_session_client_ed25519_base64(const pairing_session_t* session)
{
    uint8_t raw[ED25519_KEY_SIZE];
    // Null until a handshake has set the client's key, or when the key cannot be read; otherwise a
    // newly allocated base64 text, which is null if allocation failed.
    if (!session->ed_theirs || ed25519_key_get_raw(raw, session->ed_theirs) != 0) return nullptr;
    char* text = nullptr;
    ed25519_pk_to_base64(raw, &text);
    return text;
}
