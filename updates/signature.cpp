/*
 * Checks an ECDSA P-256 signature through OpenSSL's provider interface: the 72-byte blob is turned
 * into an EC public key once its header words are confirmed, the raw 64-byte r‖s signature is
 * re-encoded as DER, and EVP_DigestVerify hashes the message with SHA-256 and verifies it. Every
 * OpenSSL object is held by Owned, whose Free deleter picks the matching free function by pointer
 * type, so each early return releases whatever was built. Any failure along the way yields false.
 */
#include "updates/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int kSignatureBytes = 64;
constexpr int kKeyBlobBytes = 72;
constexpr uint32_t kKeyBlobMagic = 0x31534345;
constexpr uint32_t kKeyLength = 32;

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reads four bytes as a little-endian word; callers reach offsets 0 and 4 only after the size
// check.
uint32_t littleEndianWord(const QByteArray& bytes, int offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The blob's X and Y become an uncompressed SEC1 point on the named curve.
Owned<EVP_PKEY> importKey(const QByteArray& blob)
{
    // The size is tested first in this chain, so a short blob is never read past its end.
    if (blob.size() != kKeyBlobBytes || littleEndianWord(blob, 0) != kKeyBlobMagic ||
        littleEndianWord(blob, 4) != kKeyLength)
        return nullptr;
    unsigned char point[1 + 64];
    // 0x04 is the SEC1 prefix of an uncompressed point; X and Y follow, copied from bytes 8 to 71
    // of the blob.
    point[0] = 0x04;
    std::memcpy(point + 1, blob.constData() + 8, 64);

    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    // prime256v1 is OpenSSL's name for the P-256 curve.
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point))
        return nullptr;
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    // On success key is a new object this function must free, so it is wrapped at once.
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
    Owned<EVP_PKEY> owned(key);
    // A point off the curve must never verify anything.
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr));
    // EVP_PKEY_public_check returns 1 only when the point passes OpenSSL's public-key validation.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

// r‖s as OpenSSL's DER form.
QByteArray derSignature(const QByteArray& raw)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    // Each half is read as a 32-byte big-endian unsigned number; leading zero bytes are allowed.
    Owned<BIGNUM> r(BN_bin2bn(bytes, 32, nullptr));
    Owned<BIGNUM> s(BN_bin2bn(bytes + 32, 32, nullptr));
    Owned<ECDSA_SIG> signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership of r and s only on success; on failure their Owned holders
    // still free them.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) return {};
    r.release();  // owned by the signature now
    s.release();
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates the buffer because der starts null; derOwner frees it after its
    // bytes are copied into the QByteArray.
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    Owned<unsigned char> derOwner(der);
    // An empty result tells verifySignature that the signature could not be encoded.
    if (length <= 0) return {};
    return QByteArray(reinterpret_cast<const char*>(der), length);
}

}  // namespace

bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // Only the raw 64-byte r‖s form is accepted; a DER-encoded signature is refused here.
    if (signature.size() != kSignatureBytes) return false;
    const Owned<EVP_PKEY> key = importKey(publicKey);
    if (!key) return false;
    const QByteArray der = derSignature(signature);
    if (der.isEmpty()) return false;
    Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    // Naming EVP_sha256 here makes EVP_DigestVerify hash the message itself before checking.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Only a return of exactly 1 counts; 0 for a bad signature and negative values for errors both
    // give false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(der.constData()), size_t(der.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
}
