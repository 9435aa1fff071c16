/*
 * Produces signed release documents for the tests with OpenSSL: a private key is read from a PEM
 * fixture, the payload bytes are signed with ECDSA over SHA-256, and the DER signature is recast
 * as 64 raw bytes. The payload and signature are then base64url-encoded without padding and set
 * into a two-field JSON text. The fixture key is loaded once and also supplies the 72 bytes of
 * publicKeyBlob().
 */
#include "tests/updates/manifest_signer.h"

#include <QFile>
#include <QJsonDocument>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace manifest_test {
namespace {

// Throws when the file is missing or holds no PEM private key; the caller owns the returned key.
EVP_PKEY* loadPrivateKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("signing key fixture missing");
    const QByteArray pem = file.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* loaded = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!loaded) throw std::runtime_error("signing key fixture unreadable");
    return loaded;
}

EVP_PKEY* fixtureKey()
{
    // Loaded on first use and kept for the rest of the run.
    static EVP_PKEY* key = loadPrivateKey(QStringLiteral(CORVANE_TEST_SIGNING_KEY));
    return key;
}

QByteArray signWith(EVP_PKEY* key, const QByteArray& payload)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    // The first call, with a null buffer, only reports the largest signature size; the second
    // writes the signature and sets length to its actual DER size.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(payload.constData()),
                   size_t(payload.size()));
    QByteArray der(int(length), Qt::Uninitialized);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                   reinterpret_cast<const unsigned char*>(payload.constData()), size_t(payload.size()));
    EVP_MD_CTX_free(context);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // The DER form holds r and s as integers of varying length; each is written as a 32-byte
    // big-endian number padded with leading zeros, r in bytes 0 to 31 and s in 32 to 63.
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, long(length));
    QByteArray raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(parsed);
    return raw;
}

}  // namespace

QByteArray sign(const QByteArray& payload)
{
    return signWith(fixtureKey(), payload);
}

QByteArray signedDocumentWith(const QString& privateKeyFile, const QByteArray& payload)
{
    // Loads the named key for this one document and frees it after signing.
    EVP_PKEY* key = loadPrivateKey(privateKeyFile);
    const QByteArray signature = signWith(key, payload);
    EVP_PKEY_free(key);
    return document(encode(payload), encode(signature));
}

QByteArray encode(const QByteArray& bytes)
{
    // Base64url, with the trailing = signs left off.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray document(const QByteArray& payload, const QByteArray& signature)
{
    // Joined with no escaping, so any text passed in lands in the document as given, damaged or
    // not.
    return "{\"payload\":\"" + payload + "\",\"signature\":\"" + signature + "\"}";
}

QByteArray signedDocument(const QByteArray& payload)
{
    return document(encode(payload), encode(sign(payload)));
}

QJsonObject validPayload()
{
    // Each field fits the manifest rules; the sha256 of 64 'a' digits decodes to 32 bytes of 0xaa.
    return QJsonObject{
        {"schema", 1},
        {"product", "CorvaneLauncher"},
        {"platform", "windows-x64"},
        {"version", "1.2.3"},
        {"minimum_version", "1.0.0"},
        {"notes", QStringLiteral("修复")},
        {"notes_en", "Fixes"},
        {"installer", "Corvane-1.2.3-Setup.exe"},
        {"size", 123456},
        {"sha256", QString(64, QLatin1Char('a'))},
    };
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray publicKeyBlob()
{
    unsigned char point[65];
    size_t length = 0;
    // Fetches the key's encoded public point into a 65-byte buffer.
    EVP_PKEY_get_octet_string_param(fixtureKey(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
    // An 8-byte header followed by the point without its first byte, so the blob is 8 + 64 = 72
    // bytes.
    QByteArray blob = QByteArray::fromHex("4543533120000000");
    blob.append(reinterpret_cast<const char*>(point + 1), 64);
    return blob;
}

}  // namespace manifest_test
