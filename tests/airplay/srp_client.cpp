/*
 * Computes the client half of SRP-6a over SHA-1 with libcrypto big numbers, the AES-128-GCM wrap
 * of pair-setup keys, and the binary property lists exchanged in the three PIN steps.
 * SrpClient::compute must run once with the server's salt and B before its accessors hold
 * anything, and every value it derives is stored as big-endian bytes in its members. seal and open
 * are static and share only the SHA-512 key and IV derivation through sha512_prefix and gcm. The
 * pin_step*_body builders hand each dictionary to to_bin, which serializes and frees it, and
 * plist_data_items reads a reply back into a map of its data items.
 */
#include "tests/airplay/srp_client.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <plist/plist.h>

#include <cstring>
#include <memory>

namespace {

// Hex modulus taken as N whenever the constructor receives an empty n_hex, with g then defaulting
// to 2.
constexpr char RFC5054_N_2048[] =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310D"
    "CD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF74"
    "7359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D"
    "5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";

// Frees owned BIGNUMs through BN_free, so each Bn releases its number on scope exit, including the
// many temporaries in compute.
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Reads bytes as an unsigned big-endian integer; an empty vector yields zero, which is how compute
// sees an empty B.
Bn bn(const SrpBytes& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// BN_hex2bn allocates the number itself because out starts null.
Bn bn_hex(const std::string& hex)
{
    BIGNUM* out = nullptr;
    BN_hex2bn(&out, hex.c_str());
    return Bn(out);
}

// Minimal big-endian form: leading zero bytes are dropped, so zero becomes an empty vector.
// compute uses it for A, S, N, g, salt and B, which is why M1 hashes an unpadded salt and B.
SrpBytes bytes(const BIGNUM* value)
{
    SrpBytes out(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    return out;
}

// Left-pads with zeros to width bytes; with the 1024-bit group width is 128, so a 127-byte A gains
// one leading zero before it is hashed into u.
SrpBytes padded(const BIGNUM* value, int width)
{
    SrpBytes out(static_cast<size_t>(width));
    BN_bn2binpad(value, out.data(), width);
    return out;
}

// SHA-1 over the parts concatenated in order, always 20 bytes; nested calls in compute build
// H(...) inside H(...).
SrpBytes sha1(std::initializer_list<SrpBytes> parts)
{
    SrpBytes out(20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (const auto& part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    return out;
}

// The string's characters as bytes, without a terminator.
SrpBytes text(const std::string& value)
{
    return SrpBytes(value.begin(), value.end());
}

// SHA-512 of label followed by key, cut to the first 16 bytes, so one call gives either an AES-128
// key or a 16-byte GCM IV.
SrpBytes sha512_prefix(const std::string& label, const SrpBytes& key)
{
    SrpBytes out(64);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    EVP_DigestUpdate(ctx, label.data(), label.size());
    EVP_DigestUpdate(ctx, key.data(), key.size());
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    out.resize(16);
    return out;
}

// AES-128-GCM with a 16-byte IV, a 16-byte tag and no associated data. On encrypt, tag is
// overwritten with the computed tag; on decrypt, tag is the value to check, and the result is
// false when it does not match because EVP_DecryptFinal_ex fails then. out takes the input's
// length since GCM adds no padding.
bool gcm(bool encrypt, const SrpBytes& key, const SrpBytes& iv, const SrpBytes& in, SrpBytes& out, SrpBytes& tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out.assign(in.size(), 0);
    int length = 0, tail = 0;
    // The IV length has to be set before key and IV are loaded, hence the cipher is initialised
    // first and the key and IV follow in a second init call.
    bool ok = (encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
                       : EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1;
    if (encrypt) {
        ok = ok && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
             EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())) == 1 &&
             EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
        tag.assign(16, 0);
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    } else {
        // Copied because setting the expected tag takes a mutable pointer.
        SrpBytes expected = tag;
        ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
             EVP_DecryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, expected.data()) == 1 &&
             EVP_DecryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Serializes dict to a binary property list and frees dict, so callers pass a dictionary they no
// longer use; a failed serialization gives an empty string.
std::string to_bin(plist_t dict)
{
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    std::string out(bin ? bin : "", length);
    plist_to_bin_free(bin);
    plist_free(dict);
    return out;
}

// Copies the bytes into a new data node, which the dictionary it is set into takes over.
plist_t data_node(const SrpBytes& value)
{
    return plist_new_data(reinterpret_cast<const char*>(value.data()), value.size());
}

}  // namespace

// Keeps only hex digits, so spaces and separators are skipped, and pairs them into bytes: "0a 1B"
// gives {0x0A, 0x1B}, while an odd trailing digit is dropped, so "ABC" gives {0xAB}.
SrpBytes srp_hex(const std::string& hex)
{
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    SrpBytes out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

SrpClient::SrpClient(std::string user, std::string password, SrpBytes a, std::string n_hex, std::string g_hex)
    : user_(std::move(user)),
      password_(std::move(password)),
      a_(std::move(a)),
      n_hex_(n_hex.empty() ? RFC5054_N_2048 : std::move(n_hex)),
      g_hex_(g_hex.empty() ? "2" : std::move(g_hex))
{
    // An empty a is filled from RAND_bytes, so each such client picks its own 32-byte private
    // value.
    if (a_.empty()) {
        a_.resize(32);
        RAND_bytes(a_.data(), 32);
    }
}

// Follows RFC 5054 with SHA-1: A = g^a, k = H(N | PAD(g)), u = H(PAD(A) | PAD(B)), x = H(salt |
// H(user ":" password)). K joins H(S | 00000000) and H(S | 00000001) into 40 bytes; M1 = H(H(N)
// xor H(g) | H(user) | salt | A | B | K) and M2 = H(A | M1 | K). Every member is set even when B
// is zero; only then is the result false.
bool SrpClient::compute(const SrpBytes& salt, const SrpBytes& B_bytes)
{
    BN_CTX* ctx = BN_CTX_new();
    Bn N = bn_hex(n_hex_), g = bn_hex(g_hex_), a = bn(a_), B = bn(B_bytes);
    // width is N's byte length, 128 for the 1024-bit group and 256 for the 2048-bit one, and fixes
    // the padding of g, A and B.
    const int width = BN_num_bytes(N.get());
    Bn A(BN_new()), k = bn(sha1({bytes(N.get()), padded(g.get(), width)}));
    BN_mod_exp(A.get(), g.get(), a.get(), N.get(), ctx);
    A_ = bytes(A.get());
    Bn u = bn(sha1({padded(A.get(), width), padded(B.get(), width)}));
    Bn x = bn(sha1({salt, sha1({text(user_ + ":" + password_)})}));
    // S = (B - k*g^x) ^ (a + u*x) mod N.
    Bn gx(BN_new()), kgx(BN_new()), base(BN_new()), exponent(BN_new()), ux(BN_new()), S(BN_new());
    BN_mod_exp(gx.get(), g.get(), x.get(), N.get(), ctx);
    BN_mod_mul(kgx.get(), k.get(), gx.get(), N.get(), ctx);
    // Modular subtraction keeps base in 0..N-1, so a B smaller than k*g^x mod N does not turn
    // negative.
    BN_mod_sub(base.get(), B.get(), kgx.get(), N.get(), ctx);
    // The exponent a + u*x is kept as a full integer rather than reduced mod N.
    BN_mul(ux.get(), u.get(), x.get(), ctx);
    BN_add(exponent.get(), a.get(), ux.get());
    BN_mod_exp(S.get(), base.get(), exponent.get(), N.get(), ctx);
    BN_CTX_free(ctx);
    S_ = bytes(S.get());
    SrpBytes K = sha1({S_, {0, 0, 0, 0}});
    SrpBytes K2 = sha1({S_, {0, 0, 0, 1}});
    K.insert(K.end(), K2.begin(), K2.end());
    K_ = K;
    SrpBytes hn = sha1({bytes(N.get())}), hg = sha1({bytes(g.get())});
    // XOR of the two 20-byte digests gives the H(N) xor H(g) term of M1.
    for (size_t i = 0; i < hn.size(); ++i) hn[i] ^= hg[i];
    Bn s = bn(salt);
    M1_ = sha1({hn, sha1({text(user_)}), bytes(s.get()), A_, bytes(B.get()), K_});
    M2_ = sha1({A_, M1_, K_});
    return !BN_is_zero(B.get());
}

void SrpClient::seal(const SrpBytes& session_key, const SrpBytes& client_key, int iv_increment, SrpBytes& epk,
                     SrpBytes& tag)
{
    SrpBytes key = sha512_prefix("Pair-Setup-AES-Key", session_key);
    SrpBytes iv = sha512_prefix("Pair-Setup-AES-IV", session_key);
    // Adds the counter to the last IV byte modulo 256; a request sealed with 1 and a reply opened
    // with 2 thus use different IVs under the same key.
    iv[15] = static_cast<uint8_t>(iv[15] + iv_increment);
    gcm(true, key, iv, client_key, epk, tag);
}

SrpBytes SrpClient::open(const SrpBytes& session_key, const SrpBytes& epk, const SrpBytes& tag)
{
    SrpBytes key = sha512_prefix("Pair-Setup-AES-Key", session_key);
    SrpBytes iv = sha512_prefix("Pair-Setup-AES-IV", session_key);
    iv[15] = static_cast<uint8_t>(iv[15] + 2);
    SrpBytes out, expected = tag;
    // A tag mismatch or any GCM failure returns an empty vector instead of the plaintext.
    if (!gcm(false, key, iv, epk, out, expected)) return {};
    return out;
}

std::string pin_step1_body(const std::string& user, const std::string& method)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "method", plist_new_string(method.c_str()));
    plist_dict_set_item(dict, "user", plist_new_string(user.c_str()));
    return to_bin(dict);
}

std::string pin_step2_body(const SrpBytes& A, const SrpBytes& proof)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "pk", data_node(A));
    plist_dict_set_item(dict, "proof", data_node(proof));
    return to_bin(dict);
}

std::string pin_step3_body(const SrpBytes& epk, const SrpBytes& tag)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "epk", data_node(epk));
    plist_dict_set_item(dict, "authTag", data_node(tag));
    return to_bin(dict);
}

std::map<std::string, SrpBytes> plist_data_items(const std::string& body)
{
    std::map<std::string, SrpBytes> out;
    plist_t dict = nullptr;
    // An unparseable body leaves dict null and gives an empty map, as does a top-level value that
    // is not a dictionary.
    plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &dict);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
        plist_free(dict);
        return out;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // A null key marks the end of the iteration; each returned key is a separate copy, freed
        // below.
        plist_dict_next_item(dict, it, &key, &value);
        if (!key) break;
        // Values of other types are skipped, so strings or numbers in a reply never appear in the
        // map.
        if (plist_get_node_type(value) == PLIST_DATA) {
            uint64_t length = 0;
            const char* data = plist_get_data_ptr(value, &length);
            out[key] = SrpBytes(data, data + length);
        }
        std::free(key);
    }
    std::free(it);
    plist_free(dict);
    return out;
}
