/*
 * Converts a PEM public key into the 72-byte blob that verifySignature reads: once the key is
 * confirmed as EC on prime256v1, it writes the fixed 8-byte header, then X and Y, each padded to
 * 32 bytes. Any failure returns an empty array.
 */
#include "updates/update_public_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace {

struct Free {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// One coordinate, big-endian in exactly 32 bytes.
bool appendCoordinate(EVP_PKEY* key, const char* name, QByteArray& blob)
{
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return false;
    const Owned<BIGNUM> owned(value);
    unsigned char bytes[32];
    // BN_bn2binpad pads with leading zeros, so a coordinate whose top byte is zero still fills 32
    // bytes; a value that needs more makes it return -1.
    if (BN_bn2binpad(value, bytes, sizeof bytes) != sizeof bytes) return false;
    blob.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
}

}  // namespace

QByteArray Updates::publicKeyBlobFromPem(const QByteArray& pem)
{
    if (pem.isEmpty()) return {};
    const Owned<BIO> input(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!input) return {};
    // Reads "PUBLIC KEY" blocks only: a private key never becomes a trusted key.
    const Owned<EVP_PKEY> key(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return {};
    char group[32] = {};
    size_t groupLength = 0;
    // Any curve other than prime256v1 is refused, as is a failed read of the group name.
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1 ||
        std::strcmp(group, "prime256v1") != 0)
        return {};
    // The blob's 8-byte header: the two little-endian words that importKey in signature.cpp
    // compares.
    QByteArray blob = QByteArray::fromHex("4543533120000000");
    if (!appendCoordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, blob) ||
        !appendCoordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, blob))
        return {};
    return blob;
}
