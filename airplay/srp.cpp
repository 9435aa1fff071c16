/*
 * Implements the server half of SRP-6a over SHA-1 with OpenSSL big numbers. A verifier v is made
 * once from a salt and the PIN, and each pairing then builds an srp_verifier_t from the client's A
 * and the server's secret b. srp_verifier_new derives B, u, S, the 40-byte key K and both proofs
 * at once, so srp_verifier_verify_session only compares the client's proof and hands back the
 * server's. Every public call builds its own group and BN_CTX, held by unique_ptr wrappers so each
 * early return frees them. Byte outputs are malloc'd for the caller, and srp_verifier_delete
 * cleanses the key before freeing the verifier.
 */
#include "airplay/srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/random.h>

// Owns both numbers, which delete_ng frees together.
struct srp_ng_t {
    BIGNUM* N = nullptr;
    BIGNUM* g = nullptr;
};

// State for one client's pairing, filled entirely by srp_verifier_new; after that only
// authenticated changes.
struct srp_verifier_t {
    srp_hash_t hash = SRP_SHA1;
    srp_ng_t* ng = nullptr;
    std::string username;
    std::vector<unsigned char> B;
    // Set only when srp_verifier_verify_session sees a matching proof.
    bool authenticated = false;
    int rfc5054 = 1;
    // Expected client proof M; only the first 20 bytes are used.
    unsigned char M[SRP_PROOF_MAX] = {};
    // Server proof H(A | M | K), handed back when the client's proof matches.
    unsigned char H_AMK[SRP_PROOF_MAX] = {};
    // K occupies the first 40 bytes; the buffer is cleansed on delete.
    unsigned char session_key[2 * SRP_PROOF_MAX] = {};
    int session_key_length = 0;
};

namespace {

// Parsed by new_ng whenever the built-in 2048-bit type is chosen, in which case any texts the
// caller passes are ignored.
constexpr char N_2048[] =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310D"
    "CD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF74"
    "7359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D"
    "5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";
constexpr char G_2048[] = "2";

// BN_clear_free zeroes a number before releasing it, which covers secret values such as b, x and
// S.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct NgFree {
    void operator()(srp_ng_t* ng) const { delete_ng(ng); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Ng = std::unique_ptr<srp_ng_t, NgFree>;
using Bytes = std::vector<unsigned char>;

// Prints the earliest error on this thread's OpenSSL queue, and ERR_get_error removes it from the
// queue.
void report(const char* where)
{
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    std::fprintf(stderr, "SRP error at %s: %s\n", where, reason);
}

Bn bn_new()
{
    // Null when memory runs out; every caller checks for it.
    return Bn(BN_new());
}

Bn bn_from(const unsigned char* bytes, int length)
{
    // A null pointer or a negative length gives null; a length of 0 gives the value zero.
    if (!bytes || length < 0) return nullptr;
    return Bn(BN_bin2bn(bytes, length, nullptr));
}

Bytes bn_bytes(const BIGNUM* bn)
{
    // Minimal big-endian bytes, so zero yields an empty vector. Example: 256 gives {0x01, 0x00}.
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// The number right-aligned in `width` bytes; empty when it does not fit.
Bytes bn_padded(const BIGNUM* bn, int width)
{
    // BN_bn2binpad returns -1 for a number wider than width. Example: g = 2 at width 256 gives 255
    // zero bytes, then 0x02.
    Bytes out(static_cast<size_t>(width));
    if (BN_bn2binpad(bn, out.data(), width) != width) return {};
    return out;
}

// One running SHA-1; the first failing step is reported and sticks.
class Digest {
public:
    // A failed allocation or init leaves ok_ false, after which add does nothing and finish
    // returns false, so callers need only test finish.
    Digest() : ctx_(EVP_MD_CTX_new())
    {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) == 1;
        if (!ok_) report("hash_init");
    }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    Digest& add(const void* data, size_t length)
    {
        // Zero-length parts are skipped, so the data pointer of an empty vector never reaches
        // OpenSSL.
        if (ok_ && length > 0 && EVP_DigestUpdate(ctx_, data, length) != 1) {
            ok_ = false;
            report("hash_update");
        }
        return *this;
    }
    Digest& add(const Bytes& bytes) { return add(bytes.data(), bytes.size()); }
    // An empty vector stands for a number that did not fit: the digest fails.
    Digest& add_number(const Bytes& bytes)
    {
        // A number that did not fit fails the digest quietly: finish then returns false with
        // nothing printed.
        if (bytes.empty()) ok_ = false;
        return add(bytes);
    }
    bool finish(unsigned char out[SRP_SHA1_LENGTH])
    {
        unsigned int length = 0;
        // After any failure out is left unwritten, so callers must test the result.
        if (ok_ && (EVP_DigestFinal_ex(ctx_, out, &length) != 1 || length != SRP_SHA1_LENGTH)) {
            ok_ = false;
            report("hash_final");
        }
        return ok_;
    }

private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

// Reads the 20-byte hash as an unsigned big-endian number; null when the digest failed.
Bn digest_number(Digest& digest)
{
    unsigned char out[SRP_SHA1_LENGTH];
    if (!digest.finish(out)) return nullptr;
    return bn_from(out, SRP_SHA1_LENGTH);
}

int modulus_width(const srp_ng_t* ng)
{
    // Byte width of N, 256 for the 2048-bit group, used as the PAD width.
    return BN_num_bytes(ng->N);
}

// k = H(N | PAD(g)).
Bn multiplier(const srp_ng_t* ng)
{
    // N is already full width, so only g needs padding.
    Digest digest;
    digest.add(bn_bytes(ng->N)).add_number(bn_padded(ng->g, modulus_width(ng)));
    return digest_number(digest);
}

// x = H(s | H(I ":" P)).
Bn private_key(const char* username, const unsigned char* password, int password_length, const unsigned char* salt,
               int salt_length)
{
    // username must be NUL-terminated; the password is taken as raw bytes and may contain zero
    // bytes.
    unsigned char inner[SRP_SHA1_LENGTH];
    Digest identity;
    identity.add(username, std::strlen(username)).add(":", 1).add(password, static_cast<size_t>(password_length));
    if (!identity.finish(inner)) return nullptr;
    Digest outer;
    outer.add(salt, static_cast<size_t>(salt_length)).add(inner, sizeof inner);
    return digest_number(outer);
}

// B = (k*v + g^b) mod N.
Bn server_public(const srp_ng_t* ng, const BIGNUM* v, const BIGNUM* b, BN_CTX* ctx)
{
    Bn k = multiplier(ng);
    // All three are made before a single check, so one test covers every allocation and a failed
    // k.
    Bn kv = bn_new(), gb = bn_new(), B = bn_new();
    if (!k || !kv || !gb || !B) return nullptr;
    // Each step reduces mod N, so B lies in [0, N).
    if (BN_mod_mul(kv.get(), k.get(), v, ng->N, ctx) != 1 || BN_mod_exp(gb.get(), ng->g, b, ng->N, ctx) != 1 ||
        BN_mod_add(B.get(), kv.get(), gb.get(), ng->N, ctx) != 1)
        return nullptr;
    return B;
}

Ng group(srp_ng_type_t type, const char* n_hex, const char* g_hex)
{
    // Wraps new_ng so the group is freed on every return path.
    return Ng(new_ng(type, n_hex, g_hex));
}

bool valid_inputs(srp_hash_t hash, const char* username, const unsigned char* password, int password_length)
{
    // Only SHA-1 is supported, and the password may be null only when its length is 0.
    return hash == SRP_SHA1 && username && (password || password_length == 0) && password_length >= 0;
}

unsigned char* copy_out(const Bytes& bytes, int* length)
{
    // Allocates at least one byte, so a null result always means no memory; the length is written
    // only on success.
    auto* out = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!out) return nullptr;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *length = static_cast<int>(bytes.size());
    return out;
}

// Mixes 64 bytes of the system's random source into libcrypto's generator, once per process,
// before the first salt: receivers on several threads may arrive here together.
void seed_once()
{
    static std::once_flag seeded;
    // call_once makes concurrent first callers wait for a single seeding.
    std::call_once(seeded, [] {
        unsigned char entropy[64];
        // A short read from getrandom mixes nothing in; the buffer is cleansed either way.
        if (getrandom(entropy, sizeof entropy, 0) == static_cast<ssize_t>(sizeof entropy))
            RAND_add(entropy, sizeof entropy, sizeof entropy);
        OPENSSL_cleanse(entropy, sizeof entropy);
    });
}

}  // namespace

srp_ng_t* new_ng(srp_ng_type_t type, const char* n_hex, const char* g_hex)
{
    // The 2048 type overrides any texts given, while a custom group needs both texts.
    if (type == SRP_NG_2048) {
        n_hex = N_2048;
        g_hex = G_2048;
    } else if (type != SRP_NG_CUSTOM || !n_hex || !g_hex) {
        return nullptr;
    }
    auto* ng = new (std::nothrow) srp_ng_t();
    if (!ng) return nullptr;
    // BN_hex2bn returns the number of digits it consumed, so 0 marks bad text. A zero N or g is
    // also refused, and the partly built group is freed.
    if (BN_hex2bn(&ng->N, n_hex) <= 0 || BN_hex2bn(&ng->g, g_hex) <= 0 || BN_is_zero(ng->N) || BN_is_zero(ng->g)) {
        delete_ng(ng);
        return nullptr;
    }
    return ng;
}

void delete_ng(srp_ng_t* ng)
{
    if (!ng) return;
    BN_free(ng->N);
    BN_free(ng->g);
    delete ng;
}

unsigned char* srp_ng_modulus(const srp_ng_t* ng, int* length)
{
    // A null group gives null without touching length.
    return ng ? copy_out(bn_bytes(ng->N), length) : nullptr;
}

int srp_create_verification_key(srp_hash_t hash, srp_ng_type_t type, const char* username,
                                const unsigned char* password, int password_length, const unsigned char* salt,
                                int salt_length, unsigned char** verifier, int* verifier_length, const char* n_hex,
                                const char* g_hex)
{
    // A salt is required here; an empty one is rejected.
    if (!valid_inputs(hash, username, password, password_length) || !salt || salt_length <= 0) return -1;
    Ng ng = group(type, n_hex, g_hex);
    BnCtx ctx(BN_CTX_new());
    if (!ng || !ctx) return -1;
    Bn x = private_key(username, password, password_length, salt, salt_length);
    Bn v = bn_new();
    // v = g^x mod N. *verifier is written only once v exists, so a null value there means no
    // memory.
    if (!x || !v || BN_mod_exp(v.get(), ng->g, x.get(), ng->N, ctx.get()) != 1) return -1;
    *verifier = copy_out(bn_bytes(v.get()), verifier_length);
    return *verifier ? 0 : -1;
}

int srp_create_salted_verification_key(srp_hash_t hash, srp_ng_type_t type, const char* username,
                                       const unsigned char* password, int password_length, unsigned char** salt,
                                       int* salt_length, unsigned char** verifier, int* verifier_length,
                                       const char* n_hex, const char* g_hex)
{
    seed_once();
    Bn s = bn_new();
    // BN_RAND_TOP_ANY lets the top bits be zero, so the salt can come out shorter than 16 bytes,
    // for example 15 bytes when its top byte is zero.
    if (!s || BN_rand(s.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return -1;
    // A salt of zero has no bytes at all; draw again rather than hash an empty salt.
    while (BN_is_zero(s.get())) {
        if (BN_rand(s.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return -1;
    }
    // The same minimal bytes are hashed into x and returned, so the stored salt reproduces the
    // same verifier.
    Bytes salt_bytes = bn_bytes(s.get());
    if (srp_create_verification_key(hash, type, username, password, password_length, salt_bytes.data(),
                                    static_cast<int>(salt_bytes.size()), verifier, verifier_length, n_hex, g_hex) != 0)
        return -1;
    *salt = copy_out(salt_bytes, salt_length);
    // If the salt cannot be copied, the verifier is freed too, so on -1 the caller owns neither
    // buffer.
    if (!*salt) {
        std::free(*verifier);
        *verifier = nullptr;
        return -1;
    }
    return 0;
}

int srp_create_server_ephemeral_key(srp_hash_t hash, srp_ng_type_t type, const unsigned char* verifier,
                                    int verifier_length, const unsigned char* b, int b_length, unsigned char** B,
                                    int* B_length, const char* n_hex, const char* g_hex, int)
{
    if (hash != SRP_SHA1) return -1;
    Ng ng = group(type, n_hex, g_hex);
    BnCtx ctx(BN_CTX_new());
    // The verifier and b are both required; bn_from turns a null pointer into a failure.
    Bn v = bn_from(verifier, verifier_length), b_value = bn_from(b, b_length);
    if (!ng || !ctx || !v || !b_value) return -1;
    Bn public_value = server_public(ng.get(), v.get(), b_value.get(), ctx.get());
    if (!public_value) return -1;
    *B = copy_out(bn_bytes(public_value.get()), B_length);
    return *B ? 0 : -1;
}

srp_verifier_t* srp_verifier_new(srp_hash_t hash, srp_ng_type_t type, const char* username, const unsigned char* salt,
                                 int salt_length, const unsigned char* verifier, int verifier_length,
                                 const unsigned char* A, int A_length, const unsigned char* b, int b_length,
                                 unsigned char** B_out, int* B_length, const char* n_hex, const char* g_hex,
                                 int rfc5054)
{
    // A must be non-empty; salt, verifier and b are checked as they are converted below.
    if (hash != SRP_SHA1 || !username || A_length <= 0) return nullptr;
    Ng ng = group(type, n_hex, g_hex);
    BnCtx ctx(BN_CTX_new());
    Bn s = bn_from(salt, salt_length), v = bn_from(verifier, verifier_length), A_value = bn_from(A, A_length);
    Bn b_value = bn_from(b, b_length);
    Bn reduced = bn_new(), tmp = bn_new(), base = bn_new(), S = bn_new();
    if (!ng || !ctx || !s || !v || !A_value || !b_value || !reduced || !tmp || !base || !S) return nullptr;
    // A ≡ 0 (mod N) would force S = 0 whatever the PIN: the classic SRP bypass.
    if (BN_nnmod(reduced.get(), A_value.get(), ng->N, ctx.get()) != 1 || BN_is_zero(reduced.get())) return nullptr;

    // Recomputed from v and b, so it matches srp_create_server_ephemeral_key for the same inputs.
    Bn B = server_public(ng.get(), v.get(), b_value.get(), ctx.get());
    if (!B) return nullptr;
    const int width = modulus_width(ng.get());
    Digest u_digest;
    // With rfc5054 set, A and B are padded to the width of N before hashing; otherwise their
    // minimal bytes are used. Example: a 255-byte A in the 2048 group gains one leading zero byte
    // when padded, which gives a different u.
    if (rfc5054)
        u_digest.add_number(bn_padded(A_value.get(), width)).add_number(bn_padded(B.get(), width));
    else
        u_digest.add(bn_bytes(A_value.get())).add(bn_bytes(B.get()));
    Bn u = digest_number(u_digest);
    // A zero u would leave v out of S, so such a session is refused.
    if (!u || BN_is_zero(u.get())) return nullptr;

    // S = (A * v^u mod N)^b mod N.
    if (BN_mod_exp(tmp.get(), v.get(), u.get(), ng->N, ctx.get()) != 1 ||
        BN_mod_mul(base.get(), A_value.get(), tmp.get(), ng->N, ctx.get()) != 1 ||
        BN_mod_exp(S.get(), base.get(), b_value.get(), ng->N, ctx.get()) != 1)
        return nullptr;

    // Owned through srp_verifier_delete, so each failure below cleanses and frees the partial
    // verifier.
    std::unique_ptr<srp_verifier_t, void (*)(srp_verifier_t*)> out(new (std::nothrow) srp_verifier_t(),
                                                                   srp_verifier_delete);
    if (!out) return nullptr;
    // The string and vector assignments are the only steps here that can throw, and only
    // bad_alloc.
    try {
        out->username = username;
        out->B = bn_bytes(B.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    out->hash = hash;
    out->rfc5054 = rfc5054;

    // K = H(S | 00000000) | H(S | 00000001).
    const Bytes S_bytes = bn_bytes(S.get());
    // Counter 0 fills bytes 0 to 19 of the key, and counter 1 fills bytes 20 to 39.
    for (unsigned char counter = 0; counter < 2; ++counter) {
        const unsigned char count[4] = {0, 0, 0, counter};
        Digest key_digest;
        key_digest.add(S_bytes).add(count, sizeof count);
        if (!key_digest.finish(out->session_key + counter * SRP_SHA1_LENGTH)) return nullptr;
    }
    out->session_key_length = SRP_SESSION_KEY_LENGTH;

    // M = H(H(N) xor H(g) | H(I) | s | A | B | K).
    unsigned char hash_n[SRP_SHA1_LENGTH], hash_g[SRP_SHA1_LENGTH], hash_i[SRP_SHA1_LENGTH];
    Digest n_digest, g_digest, i_digest;
    n_digest.add(bn_bytes(ng->N));
    g_digest.add(bn_bytes(ng->g));
    i_digest.add(username, std::strlen(username));
    if (!n_digest.finish(hash_n) || !g_digest.finish(hash_g) || !i_digest.finish(hash_i)) return nullptr;
    // hash_n now holds H(N) xor H(g).
    for (int i = 0; i < SRP_SHA1_LENGTH; ++i) hash_n[i] ^= hash_g[i];
    // A enters M and M2 unpadded whatever rfc5054 says; the salt also uses its minimal bytes.
    const Bytes A_bytes = bn_bytes(A_value.get());
    Digest m_digest;
    m_digest.add(hash_n, sizeof hash_n)
        .add(hash_i, sizeof hash_i)
        .add(bn_bytes(s.get()))
        .add(A_bytes)
        .add(out->B)
        .add(out->session_key, SRP_SESSION_KEY_LENGTH);
    if (!m_digest.finish(out->M)) return nullptr;
    // M2 = H(A | M | K).
    Digest amk_digest;
    amk_digest.add(A_bytes).add(out->M, SRP_SHA1_LENGTH).add(out->session_key, SRP_SESSION_KEY_LENGTH);
    if (!amk_digest.finish(out->H_AMK)) return nullptr;

    // B_out is optional; when it is given but cannot be filled, the whole verifier is dropped.
    if (B_out) {
        *B_out = copy_out(out->B, B_length);
        if (!*B_out) return nullptr;
    }
    return out.release();
}

const unsigned char* srp_verifier_verify_session(srp_verifier_t* verifier, const unsigned char* client_proof)
{
    if (!verifier || !client_proof) return nullptr;
    // CRYPTO_memcmp takes the same time whichever bytes differ; client_proof must hold at least 20
    // bytes.
    if (CRYPTO_memcmp(verifier->M, client_proof, SRP_SHA1_LENGTH) != 0) return nullptr;
    verifier->authenticated = true;
    // A mismatch above returns null and leaves authenticated unchanged.
    return verifier->H_AMK;
}

bool srp_verifier_is_authenticated(const srp_verifier_t* verifier)
{
    return verifier && verifier->authenticated;
}

const char* srp_verifier_get_username(const srp_verifier_t* verifier)
{
    // The text lives inside the verifier and stays valid until srp_verifier_delete.
    return verifier ? verifier->username.c_str() : nullptr;
}

const unsigned char* srp_verifier_get_session_key(const srp_verifier_t* verifier, int* length)
{
    if (!verifier) return nullptr;
    if (length) *length = verifier->session_key_length;
    // Points into the verifier: 40 bytes, valid until delete; length may be null.
    return verifier->session_key;
}

int srp_verifier_get_session_key_length(const srp_verifier_t* verifier)
{
    return verifier ? verifier->session_key_length : 0;
}

void srp_verifier_delete(srp_verifier_t* verifier)
{
    if (!verifier) return;
    // The session key is zeroed before the memory is released.
    OPENSSL_cleanse(verifier->session_key, sizeof verifier->session_key);
    delete verifier;
}
