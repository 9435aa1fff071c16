// The update key from the build configuration: which PEM texts become a key blob, and
// that the program carries the key its build names.
#include "updates/app_update.h"
#include "updates/update_public_key.h"

#include "manifest_signer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

namespace {

// Gives an empty array when the file cannot be opened, so a missing fixture shows up as a failed
// comparison rather than as an error.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// FIXTURE_DIR is a string-literal macro from the build, joined to "/" by literal concatenation.
QByteArray fixture(const char* name)
{
    return readFile(QStringLiteral(FIXTURE_DIR "/") + QLatin1String(name));
}

// A fresh public key on another curve with coordinates of the same size, as PEM.
QByteArray otherCurvePublicPem()
{
    EVP_PKEY* key = EVP_EC_gen("secp256k1");
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // data points into the memory BIO's own buffer, so the text is copied into the QByteArray
    // before BIO_free releases it.
    QByteArray pem(data, int(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

// Each case builds its PEM text only when the test runs, which is when the fixtures are read and
// the other-curve key is generated.
struct PemCase {
    const char* name;
    std::function<QByteArray()> pem;
    bool accepted;  // the blob is the test fixture's public key
};

void PrintTo(const PemCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateKeyPem : public testing::TestWithParam<PemCase> {};

TEST_P(UpdateKeyPem, OnlyAP256PublicKeyBecomesABlob)
{
    // An accepted case must yield exactly the fixture's blob, and a rejected one an empty array.
    const QByteArray blob = Updates::publicKeyBlobFromPem(GetParam().pem());
    if (GetParam().accepted)
        EXPECT_EQ(blob, manifest_test::publicKeyBlob());
    else
        EXPECT_TRUE(blob.isEmpty()) << blob.toHex().toStdString();
}

// WithTextAround shows that text around the PEM block is tolerated. CutShort keeps only 80 bytes,
// so there is no END line. BrokenBase64 puts '*' at byte 40, which lies past the 27-byte BEGIN
// line and so inside the base64 body.
INSTANTIATE_TEST_SUITE_P(
    Texts, UpdateKeyPem,
    testing::Values(PemCase{"FixturePublicKey", [] { return fixture("release_signing_test_key.pub.pem"); }, true},
                    PemCase{"WithTextAround",
                            [] { return "comment\n" + fixture("release_signing_test_key.pub.pem") + "\n"; }, true},
                    PemCase{"Empty", [] { return QByteArray(); }, false},
                    PemCase{"PrivateKey", [] { return fixture("release_signing_test_key.pem"); }, false},
                    PemCase{"OtherCurve", otherCurvePublicPem, false},
                    PemCase{"CutShort", [] { return fixture("release_signing_test_key.pub.pem").left(80); }, false},
                    PemCase{"BrokenBase64",
                            [] {
                                QByteArray pem = fixture("release_signing_test_key.pub.pem");
                                pem[40] = '*';
                                return pem;
                            },
                            false}),
    [](const testing::TestParamInfo<PemCase>& info) { return std::string(info.param.name); });

TEST(UpdateKey, ProgramCarriesTheKeyItsBuildNames)
{
    const QByteArray configured = Updates::publicKeyBlobFromPem(readFile(QStringLiteral(CONFIGURED_KEY_FILE)));
    // Stops before the comparison if the configured file gave no 72-byte blob; the message names
    // the file through the same macro.
    ASSERT_EQ(configured.size(), 72) << "test builds name a key: " CONFIGURED_KEY_FILE;
    // The key compiled into the release configuration must equal the blob parsed from the file the
    // build names.
    EXPECT_EQ(AppUpdate::releaseConfig().publicKey, configured);
}

}  // namespace
