/*
 * Checks Updates::parseManifest and verifySignature against documents built with manifest_signer.
 * The accepts() helper parses with the fixture key unless another key is given, and asserts on
 * every call that an error text comes back exactly when parsing fails. Parameterized suites change
 * one thing at a time (a field of the signed payload, the base64url envelope, the signed inner
 * text or the key blob) and name their cases through PrintTo and CaseName. Plain tests cover
 * byte-by-byte tampering, the 32768-byte document limit, what a failed parse leaves in the
 * caller's record, and the release configuration.
 */
#include "tests/updates/manifest_signer.h"
#include "updates/release_manifest.h"
#include "updates/signature.h"
#include "updates/app_update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include "tests/support/case_name.h"

using namespace manifest_test;

namespace {

// A null key, the default, means the fixture key; the parsed record is copied out even when
// parsing fails.
bool accepts(const QByteArray& document, Updates::Release* out = nullptr, QByteArray key = QByteArray())
{
    Updates::Release release;
    QString error;
    const bool ok = Updates::parseManifest(document, key.isNull() ? publicKeyBlob() : key, release, error);
    if (out) *out = release;
    // The error text must be empty exactly when parsing succeeds.
    EXPECT_EQ(error.isEmpty(), ok);
    return ok;
}

TEST(ReleaseManifest, BuiltInKeyIsThePublicHalfOfTheSigningFixture)
{
    const QByteArray builtIn = AppUpdate::releaseConfig().publicKey;
    // The release key is the fixture's public half, 72 bytes long.
    ASSERT_EQ(builtIn.size(), 72);
    EXPECT_EQ(builtIn, publicKeyBlob());
}

TEST(ReleaseManifest, ValidDocumentFillsEveryField)
{
    Updates::Release release;
    ASSERT_TRUE(accepts(signedDocument(compact(validPayload())), &release));
    EXPECT_EQ(release.version, "1.2.3");
    EXPECT_EQ(release.minimumVersion, "1.0.0");
    EXPECT_EQ(release.notes, QStringLiteral("修复"));
    EXPECT_EQ(release.notesEn, "Fixes");
    EXPECT_EQ(release.installer, "Corvane-1.2.3-Setup.exe");
    EXPECT_EQ(release.size, 123456);
    // 64 lowercase 'a' hex digits decode to 32 bytes of 0xaa.
    EXPECT_EQ(release.sha256, QByteArray(32, char(0xaa)));
}

// Each rule of the payload, one change from the valid payload at a time.
struct PayloadCase {
    const char* name;
    // Edits a copy of the valid payload before it is signed, so only the rule under test can fail.
    std::function<void(QJsonObject&)> change;
    bool accepted;
};

// Names the case in test listings.
void PrintTo(const PayloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PayloadRule : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRule, DecidesAcceptance)
{
    QJsonObject payload = validPayload();
    // The changed payload is signed afresh, so a refusal comes from the rule and not from the
    // signature.
    GetParam().change(payload);
    EXPECT_EQ(accepts(signedDocument(compact(payload))), GetParam().accepted) << GetParam().name;
}

// Sets a field from a plain C string key.
void set(QJsonObject& o, const char* key, const QJsonValue& value)
{
    o[QLatin1String(key)] = value;
}

// The cases chart the rules: schema must be the number 1 (1.0 passes, text fails); minimum_version
// must be empty or a valid version no newer than version; notes passes at 4096 UTF-16 units and
// fails at 4097, and notes_en passes at 2048 emoji (4096 units) but fails at 2049 (4098);
// installer must name the version in exact case; size must be a whole number from 1 to 2^31;
// sha256 must be 64 lowercase hex digits; unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Rules, PayloadRule,
    testing::Values(
        PayloadCase{"schema 1.0", [](QJsonObject& o) { set(o, "schema", 1.0); }, true},
        PayloadCase{"schema text", [](QJsonObject& o) { set(o, "schema", "1"); }, false},
        PayloadCase{"schema 2", [](QJsonObject& o) { set(o, "schema", 2); }, false},
        PayloadCase{"schema missing", [](QJsonObject& o) { o.remove("schema"); }, false},
        PayloadCase{"product", [](QJsonObject& o) { set(o, "product", "corvanelauncher"); }, false},
        PayloadCase{"platform", [](QJsonObject& o) { set(o, "platform", "windows-x86"); }, false},
        PayloadCase{"version invalid",
                    [](QJsonObject& o) {
                        set(o, "version", "1.2");
                        set(o, "installer", "Corvane-1.2-Setup.exe");
                    },
                    false},
        PayloadCase{"minimum empty", [](QJsonObject& o) { set(o, "minimum_version", ""); }, true},
        PayloadCase{"minimum equal", [](QJsonObject& o) { set(o, "minimum_version", "1.2.3"); }, true},
        PayloadCase{"minimum newer", [](QJsonObject& o) { set(o, "minimum_version", "1.2.4"); }, false},
        PayloadCase{"minimum invalid", [](QJsonObject& o) { set(o, "minimum_version", "1.0"); }, false},
        PayloadCase{"minimum missing", [](QJsonObject& o) { o.remove("minimum_version"); }, false},
        PayloadCase{"minimum null", [](QJsonObject& o) { set(o, "minimum_version", QJsonValue::Null); }, false},
        PayloadCase{"notes 4096", [](QJsonObject& o) { set(o, "notes", QString(4096, QChar(0x4e2d))); }, true},
        PayloadCase{"notes 4097", [](QJsonObject& o) { set(o, "notes", QString(4097, QChar(0x4e2d))); }, false},
        // Characters outside the basic plane count twice, as UTF-16 units.
        PayloadCase{"notes_en 2049 surrogate pairs",
                    [](QJsonObject& o) { set(o, "notes_en", QString::fromUcs4(U"😀").repeated(2049)); }, false},
        PayloadCase{"notes_en 2048 surrogate pairs",
                    [](QJsonObject& o) { set(o, "notes_en", QString::fromUcs4(U"😀").repeated(2048)); }, true},
        PayloadCase{"notes missing", [](QJsonObject& o) { o.remove("notes"); }, false},
        PayloadCase{"notes_en missing", [](QJsonObject& o) { o.remove("notes_en"); }, false},
        PayloadCase{"notes number", [](QJsonObject& o) { set(o, "notes", 5); }, false},
        PayloadCase{"installer lower case", [](QJsonObject& o) { set(o, "installer", "corvane-1.2.3-setup.exe"); },
                    false},
        PayloadCase{"installer other version", [](QJsonObject& o) { set(o, "installer", "Corvane-1.2.4-Setup.exe"); },
                    false},
        PayloadCase{"size 2^31", [](QJsonObject& o) { set(o, "size", 2147483648.0); }, true},
        PayloadCase{"size 1", [](QJsonObject& o) { set(o, "size", 1); }, true},
        PayloadCase{"size 2^31+1", [](QJsonObject& o) { set(o, "size", 2147483649.0); }, false},
        PayloadCase{"size 0", [](QJsonObject& o) { set(o, "size", 0); }, false},
        PayloadCase{"size -5", [](QJsonObject& o) { set(o, "size", -5); }, false},
        PayloadCase{"size 1.5", [](QJsonObject& o) { set(o, "size", 1.5); }, false},
        PayloadCase{"size text", [](QJsonObject& o) { set(o, "size", "100"); }, false},
        PayloadCase{"size huge", [](QJsonObject& o) { set(o, "size", 1e300); }, false},
        PayloadCase{"sha256 upper", [](QJsonObject& o) { set(o, "sha256", QString(64, QLatin1Char('A'))); }, false},
        PayloadCase{"sha256 63", [](QJsonObject& o) { set(o, "sha256", QString(63, QLatin1Char('a'))); }, false},
        PayloadCase{"sha256 65", [](QJsonObject& o) { set(o, "sha256", QString(65, QLatin1Char('a'))); }, false},
        PayloadCase{"sha256 non hex", [](QJsonObject& o) { set(o, "sha256", QString(64, QLatin1Char('g'))); }, false},
        PayloadCase{"unknown key ignored", [](QJsonObject& o) { set(o, "channel", "beta"); }, true}),
    CaseName());

TEST(ReleaseManifest, PayloadThatIsNotAnObjectIsRefused)
{
    // Signed but not a JSON object: first an array, then text that does not parse at all.
    EXPECT_FALSE(accepts(signedDocument("[1,2,3]")));
    EXPECT_FALSE(accepts(signedDocument("not json")));
}

TEST(ReleaseManifest, EveryTamperedSignatureOrPayloadByteIsRejected)
{
    const QByteArray payload = compact(validPayload());
    // One valid signature over the valid payload, reused for every tampered copy.
    const QByteArray signature = sign(payload);
    // The untouched document must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(accepts(document(encode(payload), encode(signature))));
    for (int i = 0; i < signature.size(); ++i) {
        QByteArray tampered = signature;
        // Flipping the lowest bit of each of the 64 signature bytes, one at a time, must break
        // verification.
        tampered[i] = char(tampered[i] ^ 0x01);
        EXPECT_FALSE(accepts(document(encode(payload), encode(tampered)))) << "signature byte " << i;
    }
    for (int i = 0; i < payload.size(); ++i) {
        QByteArray tampered = payload;
        // XOR 0x20 changes each payload byte in turn, e.g. 'a' to 'A' or '{' to '['; the old
        // signature then no longer matches.
        tampered[i] = char(tampered[i] ^ 0x20);
        EXPECT_FALSE(accepts(document(encode(tampered), encode(signature)))) << "payload byte " << i;
    }
}

TEST(ReleaseManifest, EveryTamperedCharacterOfTheEncodingIsRejected)
{
    const QByteArray payload = compact(validPayload());
    const QByteArray encodedPayload = encode(payload);
    const QByteArray encodedSignature = encode(sign(payload));
    const QByteArray valid = document(encodedPayload, encodedSignature);
    // Changing any character of either base64url text changes the decoded bytes,
    // breaks the alphabet or breaks the canonical form.
    const int payloadStart = valid.indexOf(encodedPayload);
    // indexOf finds where each encoded text begins within the document.
    const int signatureStart = valid.indexOf(encodedSignature);
    for (int start : {payloadStart, signatureStart}) {
        const int length = start == payloadStart ? encodedPayload.size() : encodedSignature.size();
        for (int i = start; i < start + length; ++i) {
            // Seven replacements: a letter of the alphabet, both base64url symbols, both
            // standard-alphabet symbols, padding and a space; a character already equal to its
            // replacement is skipped, since that copy would be unchanged.
            for (char replacement : {'A', '-', '_', '+', '/', '=', ' '}) {
                if (valid[i] == replacement) continue;
                QByteArray tampered = valid;
                tampered[i] = replacement;
                EXPECT_FALSE(accepts(tampered)) << "position " << i << " -> " << replacement;
            }
        }
    }
}

struct EncodingCase {
    const char* name;
    // Builds a whole document from the valid encoded payload and signature texts.
    std::function<QByteArray(const QByteArray& payloadText, const QByteArray& signatureText)> build;
};

// Names the case in test listings.
void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncodingRule : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingRule, IsRefused)
{
    const QByteArray payload = compact(validPayload());
    // Every envelope case starts from a correct signature, so a refusal comes from the encoding
    // alone.
    EXPECT_FALSE(accepts(GetParam().build(encode(payload), encode(sign(payload))))) << GetParam().name;
}

// Appends = until the length is a multiple of 4, so 86 characters become 88.
QByteArray padded(QByteArray text)
{
    while (text.size() % 4) text += '=';
    return text;
}

// The signature's 64 bytes encode to 86 characters whose last one carries two spare
// bits; setting one keeps the decoded bytes and breaks only the canonical form.
QByteArray spareBitSet(QByteArray text)
{
    static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Position of the last character in the base64url alphabet; value | 1 sets its lowest bit,
    // which lies past the decoded bytes.
    const int value = alphabet.indexOf(text.back());
    text.back() = alphabet[value | 1];
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EncodingRule,
    testing::Values(
        EncodingCase{"padded signature",
                     [](const QByteArray& p, const QByteArray& s) { return document(p, padded(s)); }},
        EncodingCase{"padded payload",
                     [](const QByteArray& p, const QByteArray& s) {
                         // When the encoded payload is already a multiple of 4 long, padding would
                         // add nothing, so an empty object, refused anyway, takes its place.
                         return p.size() % 4 ? document(padded(p), s) : QByteArray("{}");
                     }},
        EncodingCase{"standard alphabet",
                     [](const QByteArray& p, const QByteArray& s) {
                         QByteArray t = s;
                         t.replace('-', '+').replace('_', '/');
                         // When the signature has neither - nor _, its first character is forced
                         // to + so the text still holds a standard-alphabet symbol.
                         if (t == s) t[0] = '+';
                         return document(p, t);
                     }},
        EncodingCase{"white space", [](const QByteArray& p, const QByteArray& s) { return document(p, s + " "); }},
        EncodingCase{
            "line break inside",
            [](const QByteArray& p, const QByteArray& s) { return document(p.left(4) + "\\n" + p.mid(4), s); }},
        EncodingCase{"spare bits",
                     [](const QByteArray& p, const QByteArray& s) { return document(p, spareBitSet(s)); }},
        EncodingCase{"signature 63 bytes",
                     [](const QByteArray& p, const QByteArray& s) {
                         // Decodes the signature, drops or adds one byte and re-encodes it
                         // correctly, so only its length is wrong.
                         return document(p, encode(QByteArray::fromBase64(s, QByteArray::Base64UrlEncoding).left(63)));
                     }},
        EncodingCase{"signature 65 bytes",
                     [](const QByteArray& p, const QByteArray& s) {
                         return document(p, encode(QByteArray::fromBase64(s, QByteArray::Base64UrlEncoding) + '\0'));
                     }},
        EncodingCase{"payload not a string",
                     [](const QByteArray&, const QByteArray& s) {
                         // The envelope's payload is a number instead of a string.
                         return QByteArray("{\"payload\":5,\"signature\":\"") + s + "\"}";
                     }},
        EncodingCase{"signature missing",
                     [](const QByteArray& p, const QByteArray&) { return QByteArray("{\"payload\":\"") + p + "\"}"; }},
        EncodingCase{"top level array",
                     [](const QByteArray& p, const QByteArray& s) { return "[" + document(p, s) + "]"; }},
        EncodingCase{"truncated document",
                     [](const QByteArray& p, const QByteArray& s) {
                         const QByteArray whole = document(p, s);
                         // Drops the closing quote and brace.
                         return whole.left(whole.size() - 2);
                     }},
        EncodingCase{"deeply nested beside the fields",
                     [](const QByteArray& p, const QByteArray& s) {
                         QByteArray whole = document(p, s);
                         whole.chop(1);
                         // Replaces the closing brace with an extra key holding 5000 nested empty
                         // arrays, then closes again; the valid fields stay intact.
                         return whole + ",\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
                     }},
        EncodingCase{"invalid UTF-8 in the signature",
                     [](const QByteArray& p, const QByteArray& s) { return document(p, s + "\xc3\x28"); }},
        EncodingCase{"non-ASCII letter in the payload",
                     [](const QByteArray& p, const QByteArray& s) { return document("\xc3\xa9" + p, s); }}),
    CaseName());

// Signed inner documents that are damaged: the signature holds, the document does not.
struct SignedDamageCase {
    const char* name;
    QByteArray payload;
};

void PrintTo(const SignedDamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignedPayloadDamage : public testing::TestWithParam<SignedDamageCase> {};

TEST_P(SignedPayloadDamage, IsRefused)
{
    // Each damaged text is signed as it stands, so the signature verifies and only parsing the
    // payload can refuse it.
    EXPECT_FALSE(accepts(signedDocument(GetParam().payload)));
}

QByteArray validText()
{
    return compact(validPayload());
}

// Cases: half the valid text, an empty payload, two invalid UTF-8 bytes inside the notes_en
// string, 5000 nested arrays as schema, a size of 1e999999, too large for a double, and a NUL byte
// after the opening brace.
INSTANTIATE_TEST_SUITE_P(
    Rules, SignedPayloadDamage,
    testing::Values(SignedDamageCase{"Truncated", validText().left(validText().size() / 2)},
                    SignedDamageCase{"Empty", ""},
                    SignedDamageCase{"InvalidUtf8InAText", validText().replace("\"Fixes\"",
                                                                               "\"Fix\xff\xfe"
                                                                               "es\"")},
                    SignedDamageCase{"DeeplyNested",
                                     validText().replace("\"schema\":1", "\"schema\":" + QByteArray(5000, '[') +
                                                                             QByteArray(5000, ']'))},
                    SignedDamageCase{"HugeSize", validText().replace("\"size\":", "\"size\":1e999999,\"x\":")},
                    SignedDamageCase{"NulInside", validText().replace("{", QByteArray("{\0", 2))}),
    CaseName());

TEST(ReleaseManifest, ReformattedPayloadFailsTheSignature)
{
    const QByteArray payload = compact(validPayload());
    // The same object, indented, differs in its bytes from the compact text that was signed, so
    // the signature fails.
    const QByteArray indented = QJsonDocument(validPayload()).toJson(QJsonDocument::Indented);
    EXPECT_FALSE(accepts(document(encode(indented), encode(sign(payload)))));
}

TEST(ReleaseManifest, DocumentSizeBoundIsThirtyTwoKibibytes)
{
    const QByteArray valid = signedDocument(compact(validPayload()));
    // Extra keys of the envelope are ignored, so padding reaches any length.
    const auto ofLength = [&valid](int length) {
        // Removes the closing brace and adds a pad key of x's sized so the result is exactly
        // `length` bytes: 8 for the key text, then the x's, then 2 for the closing quote and
        // brace.
        QByteArray doc = valid;
        doc.chop(1);
        doc += ",\"pad\":\"";
        doc += QByteArray(length - doc.size() - 2, 'x');
        doc += "\"}";
        return doc;
    };
    // 32768 bytes is the largest document accepted; one byte more is refused, and so is an empty
    // document.
    EXPECT_EQ(ofLength(32768).size(), 32768);
    EXPECT_TRUE(accepts(ofLength(32768)));
    EXPECT_FALSE(accepts(ofLength(32769)));
    EXPECT_FALSE(accepts(QByteArray()));
}

struct KeyCase {
    const char* name;
    std::function<QByteArray(QByteArray)> change;
};

// Names the case in test listings.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyBlobRule : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyBlobRule, MalformedKeyFailsEveryManifest)
{
    // The manifest is correctly signed by the fixture, so only the changed key can cause the
    // refusal.
    const QByteArray key = GetParam().change(publicKeyBlob());
    EXPECT_FALSE(accepts(signedDocument(compact(validPayload())), nullptr, key)) << GetParam().name;
}

// Cases: one byte short, one byte extra, the first four bytes replaced, the fifth byte set to 48,
// the last byte of the point flipped, and a different valid point behind the same header.
INSTANTIATE_TEST_SUITE_P(Rules, KeyBlobRule,
                         testing::Values(KeyCase{"71 bytes", [](QByteArray k) { return k.left(71); }},
                                         KeyCase{"73 bytes", [](QByteArray k) { return k + '\0'; }},
                                         KeyCase{"magic", [](QByteArray k) { return k.replace(0, 4, "ECS2"); }},
                                         KeyCase{"length word",
                                                 [](QByteArray k) {
                                                     k[4] = 48;
                                                     return k;
                                                 }},
                                         KeyCase{"point off the curve",
                                                 [](QByteArray k) {
                                                     k[71] = char(k[71] ^ 1);
                                                     return k;
                                                 }},
                                         KeyCase{"another key",
                                                 [](QByteArray k) {
                                                     // A valid point of another key: swap in the curve's generator.
                                                     const QByteArray g = QByteArray::fromHex(
                                                         "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d8"
                                                         "98c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6"
                                                         "406837bf51f5");
                                                     return k.left(8) + g;
                                                 }}),
                         CaseName());

TEST(ReleaseManifest, FailureKeepsTheCallersRecordAndSuccessClearsTheError)
{
    Updates::Release release;
    // Fields set before a failing parse must come through it unchanged.
    release.version = "9.9.9";
    release.size = 77;
    QString error = "stale";
    // An empty object fails; the record keeps 9.9.9 and 77, and the error is filled.
    EXPECT_FALSE(Updates::parseManifest("{}", publicKeyBlob(), release, error));
    EXPECT_EQ(release.version, "9.9.9");
    EXPECT_EQ(release.size, 77);
    EXPECT_FALSE(error.isEmpty());
    // A later success overwrites the record and empties the stale error.
    ASSERT_TRUE(Updates::parseManifest(signedDocument(compact(validPayload())), publicKeyBlob(), release, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(release.version, "1.2.3");
}

TEST(Signature, ChecksExactlySixtyFourBytesOverTheMessage)
{
    const QByteArray message = "message";
    const QByteArray signature = sign(message);
    // The signature must verify only over its exact message and at exactly 64 bytes; all-zero and
    // all-0xff signatures fail.
    EXPECT_TRUE(verifySignature(message, signature, publicKeyBlob()));
    EXPECT_FALSE(verifySignature(message + "x", signature, publicKeyBlob()));
    EXPECT_FALSE(verifySignature(message, signature.left(63), publicKeyBlob()));
    EXPECT_FALSE(verifySignature(message, QByteArray(64, '\0'), publicKeyBlob()));
    EXPECT_FALSE(verifySignature(message, QByteArray(64, char(0xff)), publicKeyBlob()));
}

TEST(UpdateConfig, IsReadyForTheRunningVersion)
{
    const AppUpdate::Config config = AppUpdate::releaseConfig();
    // The release origin must be a bare https URL with a host under the reserved .invalid name and
    // no path, query, fragment or user info.
    EXPECT_EQ(config.origin.scheme(), "https");
    EXPECT_TRUE(config.origin.host().endsWith(".invalid"));
    EXPECT_TRUE(config.origin.path().isEmpty());
    EXPECT_FALSE(config.origin.hasQuery());
    EXPECT_FALSE(config.origin.hasFragment());
    EXPECT_TRUE(config.origin.userInfo().isEmpty());
    // The running version is 0.3.5, and downloads go to a folder named updates.
    EXPECT_EQ(config.version, "0.3.5");
    EXPECT_TRUE(config.downloadDirectory.endsWith("/updates"));
}

}  // namespace
