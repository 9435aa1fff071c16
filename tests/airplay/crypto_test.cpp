/*
 * Unit tests for the crypto layer, driven through its C entry points and compared against known
 * test vectors held as hex text. Two helpers turn hex text into bytes and bytes back into text.
 * Each test creates its own contexts or keys, runs them and destroys them. The key-file tests
 * write files under the scratch directory and check three things about ed25519_key_generate: its
 * new_key flag, the file mode and the files left behind. A scoped pass-phrase answerer takes over
 * libcrypto's prompt, so a pass-phrase question is counted rather than left waiting on a terminal.
 */
#include "airplay/crypto.h"
#include "airplay/crypto_handles.h"
#include "airplay/utils.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Reads the text two characters at a time as base-16 bytes, so "0a1b" gives {0x0a, 0x1b}. A
// trailing odd character is dropped because the loop needs both characters of a pair, and a pair
// that is not hex makes std::stoi throw.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Formats bytes with the library's hex formatter, which returns a heap buffer. The buffer is
// copied into the string and released with free, so callers only handle the std::string.
std::string to_hex(const uint8_t* data, size_t length)
{
    char* text = utils_hex_to_string(data, static_cast<int>(length));
    std::string result(text);
    std::free(text);
    return result;
}

// Every file these tests write lands under this directory, so the file names used below only need
// to be unique within it.
const std::filesystem::path& temp_dir()
{
    return test_scratch_dir();
}

TEST(Crypto, AesMatchesPublishedVectors)
{
    // FIPS-197 C.1 (one CBC block from a zero iv is plain AES) and SP 800-38A F.5.1 (CTR).
    auto key = hex("000102030405060708090a0b0c0d0e0f");
    auto plain = hex("00112233445566778899aabbccddeeff");
    std::vector<uint8_t> zero_iv(16, 0), out(16);
    // The last argument picks the direction: 1 builds an encrypting context and 0 a decrypting
    // one, as the second context below shows.
    aes_ctx_t* cbc = aes_cbc_init(key.data(), zero_iv.data(), 1);
    // The return value is the number of bytes processed, here 16 for one whole block.
    ASSERT_EQ(aes_cbc_encrypt(cbc, plain.data(), out.data(), 16), 16);
    EXPECT_EQ(to_hex(out.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    aes_cbc_destroy(cbc);

    aes_ctx_t* cbc_decrypt = aes_cbc_init(key.data(), zero_iv.data(), 0);
    std::vector<uint8_t> back(16);
    // Decrypting the ciphertext with the same key and zero iv must give back the plaintext.
    aes_cbc_decrypt(cbc_decrypt, out.data(), back.data(), 16);
    EXPECT_EQ(back, plain);
    aes_cbc_destroy(cbc_decrypt);

    // SP 800-38A F.2.1 (CBC-AES128): the chain runs on across calls, and a reset starts it
    // again from the stored iv, as every audio packet does; decryption likewise (F.2.2).
    auto cbc_key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto cbc_iv = hex("000102030405060708090a0b0c0d0e0f");
    auto cbc_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string cbc_expected = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
    std::vector<uint8_t> chained(32);
    aes_ctx_t* chain = aes_cbc_init(cbc_key.data(), cbc_iv.data(), 1);
    // Runs two rounds. If aes_cbc_reset did not restore the stored iv, the second round would
    // chain from the last ciphertext block and its 32 bytes would differ from the expected hex.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(aes_cbc_encrypt(chain, cbc_plain.data(), chained.data(), 16), 16);
        // The second block is encrypted in a separate call, so it only matches when the context
        // carries the previous ciphertext block over as its chaining value.
        ASSERT_EQ(aes_cbc_encrypt(chain, cbc_plain.data() + 16, chained.data() + 16, 16), 16);
        EXPECT_EQ(to_hex(chained.data(), 32), cbc_expected) << round;
        ASSERT_EQ(aes_cbc_reset(chain), 0);
    }
    // 15 bytes is not a whole block, and the call refuses it with -1 instead of padding.
    EXPECT_EQ(aes_cbc_encrypt(chain, cbc_plain.data(), chained.data(), 15), -1);
    aes_cbc_destroy(chain);
    aes_ctx_t* unchain = aes_cbc_init(cbc_key.data(), cbc_iv.data(), 0);
    std::vector<uint8_t> unchained(32);
    auto cbc_cipher = hex(cbc_expected);
    // One 32-byte call decrypts both chained blocks in order.
    ASSERT_EQ(aes_cbc_decrypt(unchain, cbc_cipher.data(), unchained.data(), 32), 32);
    EXPECT_EQ(unchained, cbc_plain);
    aes_cbc_destroy(unchain);

    auto ctr_key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    auto ctr_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    std::vector<uint8_t> ctr_out(32);
    // aes_ctr_init takes the full 16-byte initial counter block. There is no direction flag
    // because encryption and decryption both XOR with the same key stream.
    aes_ctx_t* ctr = aes_ctr_init(ctr_key.data(), counter.data());
    // 32 bytes use two counter blocks, so the expected value also checks that the counter advances
    // between them.
    aes_ctr_encrypt(ctr, ctr_plain.data(), ctr_out.data(), 32);
    EXPECT_EQ(to_hex(ctr_out.data(), 32), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
    aes_ctr_destroy(ctr);
}

TEST(Crypto, CtrKeyStreamRunsOnAcrossCalls)
{
    auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // Encrypting zeros yields the raw key stream, so comparing outputs compares key streams
    // directly.
    std::vector<uint8_t> zeros(32, 0), whole(32), split(32);
    aes_ctx_t* a = aes_ctr_init(key.data(), iv.data());
    aes_ctr_encrypt(a, zeros.data(), whole.data(), 16);
    aes_ctx_t* b = aes_ctr_init(key.data(), iv.data());
    // 10 bytes stop partway through the first block, and the offset records how many of its 16
    // key-stream bytes are already used.
    aes_ctr_encrypt(b, zeros.data(), split.data(), 10);
    EXPECT_EQ(aes_ctr_block_offset(b), 10);
    // The 6 remaining bytes must come from the same block, so 10 + 6 bytes reproduce the single
    // 16-byte call.
    aes_ctr_encrypt(b, zeros.data(), split.data() + 10, 6);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 16),
              std::vector<uint8_t>(split.begin(), split.begin() + 16));

    // After 10 bytes a fresh block skips the 6 left; decrypting moves no offset.
    aes_ctr_reset(a);
    // After the reset, 32 zero bytes give the first two key-stream blocks. The second block is
    // what the context that skips ahead must produce.
    aes_ctr_encrypt(a, zeros.data(), whole.data(), 32);
    aes_ctx_t* c = aes_ctr_init(key.data(), iv.data());
    aes_ctr_encrypt(c, zeros.data(), split.data(), 10);
    // Drops the 6 unused bytes of the current block and sets the offset to 0, so the next byte
    // comes from the second block.
    aes_ctr_start_fresh_block(c);
    EXPECT_EQ(aes_ctr_block_offset(c), 0);
    // Decryption also XORs with the key stream, so decrypting zeros yields key-stream block two.
    aes_ctr_decrypt(c, zeros.data(), split.data(), 16);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin() + 16, whole.end()),
              std::vector<uint8_t>(split.begin(), split.begin() + 16));
    EXPECT_EQ(aes_ctr_block_offset(c), 0);
    aes_ctr_destroy(a);
    aes_ctr_destroy(b);
    aes_ctr_destroy(c);
}

TEST(Crypto, GcmRoundTripsAndRefusesAFlippedTag)
{
    auto key = hex("000102030405060708090a0b0c0d0e0f");
    auto iv = hex("101112131415161718191a1b1c1d1e1f");
    // The message is 15 bytes, not a block multiple. GCM pads nothing, so the cipher, the
    // recovered plain text and both return values are all 15.
    std::string message = "pairing payload";
    std::vector<uint8_t> cipher(message.size()), plain(message.size()), tag(16);
    // gcm_encrypt returns the ciphertext length and writes a 16-byte tag, which decryption checks.
    ASSERT_EQ(gcm_encrypt(reinterpret_cast<const uint8_t*>(message.data()), static_cast<int>(message.size()),
                          cipher.data(), key.data(), iv.data(), tag.data()),
              static_cast<int>(message.size()));
    EXPECT_EQ(
        gcm_decrypt(cipher.data(), static_cast<int>(cipher.size()), plain.data(), key.data(), iv.data(), tag.data()),
        static_cast<int>(message.size()));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), message);
    // Flipping one bit of the tag must make decryption fail with -1 rather than return bytes.
    tag[0] ^= 1;
    EXPECT_EQ(
        gcm_decrypt(cipher.data(), static_cast<int>(cipher.size()), plain.data(), key.data(), iv.data(), tag.data()),
        -1);
}

TEST(Crypto, X25519AgreesAndRefusesALowOrderPoint)
{
    // RFC 7748 6.1: the public keys survive import and export unchanged.
    auto bob = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // A key built from raw bytes holds only a public value, and exporting it must give back the
    // same 32 bytes.
    x25519_key_t* bob_key = x25519_key_from_raw(bob.data());
    uint8_t raw[32];
    ASSERT_EQ(x25519_key_get_raw(raw, bob_key), 0);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 32), bob);

    x25519_key_t* a = x25519_key_generate();
    x25519_key_t* b = x25519_key_generate();
    uint8_t a_raw[32], b_raw[32], ab[32], ba[32];
    // get_raw yields the public value even for a generated private key, so a_raw and b_raw are the
    // two public keys.
    x25519_key_get_raw(a_raw, a);
    x25519_key_get_raw(b_raw, b);
    // Re-importing the public values gives keys without a private part, which is the form a peer's
    // key arrives in.
    x25519_key_t* a_public = x25519_key_from_raw(a_raw);
    x25519_key_t* b_public = x25519_key_from_raw(b_raw);
    // Each side combines its own private key with the other's public key. The two sides agree only
    // if both results are equal.
    ASSERT_EQ(x25519_derive_secret(ab, a, b_public), 0);
    ASSERT_EQ(x25519_derive_secret(ba, b, a_public), 0);
    EXPECT_EQ(std::vector<uint8_t>(ab, ab + 32), std::vector<uint8_t>(ba, ba + 32));

    // RFC 7748 6.1: Alice's private key with Bob's public key gives the published secret,
    // and her public key is the published one.
    auto alice_private = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    // The handle is filled directly with a libcrypto private key made from the private scalar.
    // x25519_key_destroy releases it like any other handle.
    x25519_key_t* alice = new x25519_key_t{
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, alice_private.data(), alice_private.size())};
    // For a private key, get_raw derives and returns the matching public value.
    ASSERT_EQ(x25519_key_get_raw(raw, alice), 0);
    EXPECT_EQ(to_hex(raw, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    ASSERT_EQ(x25519_derive_secret(ab, alice, bob_key), 0);
    EXPECT_EQ(to_hex(ab, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    x25519_key_destroy(alice);

    uint8_t zero[32] = {};
    x25519_key_t* low_order = x25519_key_from_raw(zero);
    EXPECT_NE(x25519_derive_secret(ab, a, low_order), 0);
    // Destroys every remaining handle from this test, both imported and generated.
    for (x25519_key_t* key : {bob_key, a, b, a_public, b_public, low_order}) x25519_key_destroy(key);
}

TEST(Crypto, Ed25519SignsAndVerifiesAsRfc8032)
{
    auto secret = hex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    auto path = temp_dir() / "rfc8032.pem";
    // The private key is written to a PEM file, so ed25519_key_generate loads it from disk instead
    // of creating a new one.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32);
    FILE* file = std::fopen(path.c_str(), "wb");
    PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    EVP_PKEY_free(pkey);

    int new_key = -1;
    // new_key comes back 0 because the file already held a usable Ed25519 key.
    ed25519_key_t* key = ed25519_key_generate("id", path.c_str(), &new_key);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(new_key, 0);
    uint8_t raw[32], signature[64];
    // get_raw returns the 32-byte public key derived from the loaded private key.
    ed25519_key_get_raw(raw, key);
    EXPECT_EQ(to_hex(raw, 32), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Signs an empty message, given as a null pointer with length 0. Ed25519 signatures are
    // deterministic, so the 64 bytes can be compared exactly.
    ASSERT_EQ(ed25519_sign(signature, 64, nullptr, 0, key), 0);
    EXPECT_EQ(to_hex(signature, 64),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
              "595bbe24655141438e7a100b");

    ed25519_key_t* public_key = ed25519_key_from_raw(raw);
    // ed25519_verify returns 1 for a valid signature and 0 otherwise; it is not a status code
    // where 0 means success.
    EXPECT_EQ(ed25519_verify(signature, 64, nullptr, 0, public_key), 1);
    signature[0] ^= 1;
    EXPECT_EQ(ed25519_verify(signature, 64, nullptr, 0, public_key), 0);
    // The copy must stay usable after the original handle is destroyed.
    ed25519_key_t* copy = ed25519_key_copy(key);
    ed25519_key_destroy(key);
    EXPECT_EQ(ed25519_key_get_raw(raw, copy), 0);
    ed25519_key_destroy(copy);
    ed25519_key_destroy(public_key);

    // RFC 8032 Test 2: a one-byte message, signed and verified.
    auto secret2 = hex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
    const std::string public2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
    const std::string signature2 =
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
    const uint8_t message[] = {0x72};
    // Built the same way as the X25519 key above, around a libcrypto private key.
    ed25519_key_t* signer =
        new ed25519_key_t{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret2.data(), secret2.size())};
    ASSERT_EQ(ed25519_key_get_raw(raw, signer), 0);
    EXPECT_EQ(to_hex(raw, 32), public2);
    ASSERT_EQ(ed25519_sign(signature, 64, message, 1, signer), 0);
    EXPECT_EQ(to_hex(signature, 64), signature2);
    auto public2_raw = hex(public2);
    auto signature2_raw = hex(signature2);
    ed25519_key_t* verifier = ed25519_key_from_raw(public2_raw.data());
    EXPECT_EQ(ed25519_verify(signature2_raw.data(), 64, message, 1, verifier), 1);
    const uint8_t other[] = {0x73};
    // Changing the single message byte must make verification fail.
    EXPECT_EQ(ed25519_verify(signature2_raw.data(), 64, other, 1, verifier), 0);
    // A signature length of 63 is refused even though those 63 bytes are the right ones.
    EXPECT_EQ(ed25519_verify(signature2_raw.data(), 63, message, 1, verifier), 0);
    ed25519_key_destroy(signer);
    ed25519_key_destroy(verifier);
}

TEST(Crypto, IdentityKeyFileIsCreatedPrivateAndReadBack)
{
    auto path = temp_dir() / "identity.key";
    // Removing the file first makes the first call create the key, whatever an earlier run left
    // behind.
    std::filesystem::remove(path);
    int new_key = -1;
    ed25519_key_t* first = ed25519_key_generate("id", path.c_str(), &new_key);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(new_key, 1);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner may read or write the new key file, so the group and other permission bits
    // must be clear.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The second call reads the file just written, so new_key is 0 and both handles carry the same
    // public key.
    ed25519_key_t* second = ed25519_key_generate("id", path.c_str(), &new_key);
    EXPECT_EQ(new_key, 0);
    uint8_t a[32], b[32];
    ed25519_key_get_raw(a, first);
    ed25519_key_get_raw(b, second);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 32), std::vector<uint8_t>(b, b + 32));
    ed25519_key_destroy(first);
    ed25519_key_destroy(second);

    // A file that holds no key, readable by everyone, is replaced by a new private one,
    // and nothing else is left beside it.
    auto dir = temp_dir() / "replaced";
    std::filesystem::create_directories(dir);
    auto garbage = dir / "identity.key";
    // Writes text that is not a key, then widens the mode to 0644 so the test can see the
    // replacement tighten it.
    FILE* file = std::fopen(garbage.c_str(), "wb");
    std::fputs("not a key\n", file);
    std::fclose(file);
    chmod(garbage.c_str(), 0644);
    ed25519_key_t* fresh = ed25519_key_generate("id", garbage.c_str(), &new_key);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(new_key, 1);
    ASSERT_EQ(stat(garbage.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    int entries = 0;
    // Counting directory entries: exactly one means only the key file itself remains.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
    // Reading the replacement back shows it was written to disk, not only held in memory.
    ed25519_key_t* reread = ed25519_key_generate("id", garbage.c_str(), &new_key);
    EXPECT_EQ(new_key, 0);
    ed25519_key_get_raw(a, fresh);
    ed25519_key_get_raw(b, reread);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 32), std::vector<uint8_t>(b, b + 32));
    ed25519_key_destroy(fresh);
    ed25519_key_destroy(reread);
}

// Stands where libcrypto asks a person for a pass phrase (the terminal) while it lives:
// it counts the questions and answers each with the right pass phrase.
class PassPhraseAnswerer {
public:
    // Creates a UI method and makes it the process-wide default, so every pass-phrase prompt
    // libcrypto issues while this object lives goes to the reader below.
    PassPhraseAnswerer() : method_(UI_create_method("test answerer"))
    {
        // The reader is a captureless lambda converted to a plain function pointer. That is why
        // the counter lives in a static function rather than a member.
        UI_method_set_reader(method_, [](UI* ui, UI_STRING* question) {
            // Only prompt and verify strings ask for text. Other string kinds get no answer but
            // still return 1, so the dialogue carries on.
            if (UI_get_string_type(question) == UIT_PROMPT || UI_get_string_type(question) == UIT_VERIFY) {
                ++questions();
                UI_set_result(ui, question, "secret");
            }
            return 1;
        });
        UI_set_default_method(method_);
    }
    // Restores the terminal method before destroying this one, so the default never points at a
    // freed method.
    ~PassPhraseAnswerer()
    {
        UI_set_default_method(UI_OpenSSL());
        UI_destroy_method(method_);
    }
    // One counter shared by every answerer and never reset here; tests set it to 0 just before the
    // step they measure.
    static int& questions()
    {
        static int count = 0;
        return count;
    }

private:
    UI_METHOD* method_;
};

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Crypto, KeyFileNotOfTheReceiverIsNeitherUsedNorOverwrittenAndNobodyIsAsked)
{
    // Any fixed 32 bytes work as a private key for both curves here, because only the file's
    // format and protection matter.
    std::vector<uint8_t> secret(32, 0x42);
    EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    EVP_PKEY* x = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size());
    ASSERT_TRUE(ed && x);
    // Kept as an array because the PEM writer takes a non-const pointer; the 6 passed below is its
    // length without the terminator.
    char pass_phrase[] = "secret";
    // Each case writes one kind of unusable key file through the same FILE-based writer.
    const struct {
        const char* label;
        std::function<int(FILE*)> write;
    } cases[] = {
        {"another kind of key",
         [&](FILE* file) { return PEM_write_PrivateKey(file, x, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"an Ed25519 key under a pass phrase",
         [&](FILE* file) {
             return PEM_write_PKCS8PrivateKey(file, ed, EVP_aes_128_cbc(), pass_phrase, 6, nullptr, nullptr);
         }},
    };
    // Installed before the loop, so a pass-phrase prompt from any case is answered and counted
    // instead of waiting on the terminal.
    PassPhraseAnswerer answerer;
    for (const auto& c : cases) {
        // Both cases reuse one path, and opening with "wb" truncates the file before each write.
        const auto path = temp_dir() / "foreign.key";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(c.write(file), 1) << c.label;
        std::fclose(file);
        const std::string before = slurp(path);
        // Cleared for each case, so the count checked below belongs to this case alone.
        PassPhraseAnswerer::questions() = 0;

        int new_key = -1;
        // The file exists but holds no usable Ed25519 key. The call must return null without
        // writing a new key in its place.
        ed25519_key_t* key = ed25519_key_generate("id", path.c_str(), &new_key);
        EXPECT_EQ(key, nullptr) << c.label;
        EXPECT_EQ(new_key, 0) << c.label;
        EXPECT_EQ(PassPhraseAnswerer::questions(), 0) << c.label << ": a pass phrase was asked for";
        // A byte-for-byte match with the contents taken before the call shows the file was left
        // untouched.
        EXPECT_EQ(slurp(path), before) << c.label;
        ed25519_key_destroy(key);
    }
    EVP_PKEY_free(ed);
    EVP_PKEY_free(x);
}

TEST(Crypto, EmptyKeyFilePathIsRefused)
{
    int new_key = -1;
    // Both an empty string and a null path must return null. new_key ends at 0 because no key was
    // made.
    EXPECT_EQ(ed25519_key_generate("AA:BB:CC:DD:EE:FF", "", &new_key), nullptr);
    EXPECT_EQ(ed25519_key_generate("AA:BB:CC:DD:EE:FF", nullptr, &new_key), nullptr);
    EXPECT_EQ(new_key, 0);
}

TEST(Crypto, DigestsMatchPublishedVectors)
{
    const std::pair<std::string, std::string> md5_cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // get_md5 returns a heap string of 32 lowercase hex digits, which the caller frees.
    for (const auto& [text, expected] : md5_cases) {
        char* digest = get_md5(text.c_str());
        EXPECT_EQ(std::string(digest), expected) << text;
        std::free(digest);
    }
    // Sized for the 64-byte digest, and all 64 bytes are compared below.
    uint8_t sha[64];
    sha_ctx_t* ctx = sha_init();
    // The input goes in as "ab" and then "c", which shows that the state carries across sha_update
    // calls.
    sha_update(ctx, reinterpret_cast<const uint8_t*>("ab"), 2);
    sha_update(ctx, reinterpret_cast<const uint8_t*>("c"), 1);
    sha_final(ctx, sha, nullptr);
    EXPECT_EQ(to_hex(sha, 64),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // sha_reset returns the context to its initial state, so finalizing with no input gives the
    // digest of the empty message. Only its first 8 bytes are checked.
    sha_reset(ctx);
    sha_final(ctx, sha, nullptr);
    EXPECT_EQ(to_hex(sha, 8), "cf83e1357eefb8bd");
    sha_destroy(ctx);
}

TEST(Crypto, Base64OfShortValues)
{
    std::vector<uint8_t> key(32, 0xab), shorter(30, 0xab);
    // 45 bytes hold a 44-character encoding plus its terminator.
    char out[45];
    // 32 bytes are 10 whole 3-byte groups plus 2 leftover bytes, so the output is 11 groups of 4
    // characters, 44 in all, ending in one '='.
    pk_to_base64(key.data(), 32, out, sizeof out);
    EXPECT_EQ(std::string(out).size(), 44u);
    EXPECT_EQ(std::string(out).back(), '=');
    EXPECT_NE(std::string(out)[42], '=');
    // 30 bytes are exactly 10 groups, so the output is 40 characters with no padding.
    pk_to_base64(shorter.data(), 30, out, sizeof out);
    EXPECT_EQ(std::string(out).size(), 40u);
    EXPECT_EQ(std::string(out).find('='), std::string::npos);
}

}  // namespace
