#pragma once
// The sender's side of PIN pairing, written for tests on libcrypto's big numbers: SRP-6a
// with SHA-1 (RFC 5054 padding), the Pair-Setup AES-GCM key exchange, and the property
// lists of the three "/pair-setup-pin" steps.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SrpBytes = std::vector<uint8_t>;

SrpBytes srp_hex(const std::string& hex);

class SrpClient {
public:
    // `a` is the client's private value; empty draws 32 random bytes. `n_hex`/`g_hex` empty
    // take RFC 5054's 2048-bit group.
    SrpClient(std::string user, std::string password, SrpBytes a = {}, std::string n_hex = {}, std::string g_hex = {});

    // From the server's salt and B: A, the proof M1, the session key K and the expected M2.
    bool compute(const SrpBytes& salt, const SrpBytes& B);
    // The premaster secret S of the last compute (minimal big-endian bytes).
    const SrpBytes& premaster() const { return S_; }
    const SrpBytes& A() const { return A_; }
    const SrpBytes& proof() const { return M1_; }
    const SrpBytes& session_key() const { return K_; }
    const SrpBytes& expected_server_proof() const { return M2_; }

    // Step 3: the client's 32-byte key encrypted for `session_key` with the counter
    // `iv_increment` added to the last IV byte (1 is right); out: epk and tag.
    static void seal(const SrpBytes& session_key, const SrpBytes& client_key, int iv_increment, SrpBytes& epk,
                     SrpBytes& tag);
    // Opens the receiver's step-3 reply; empty when the tag does not verify.
    static SrpBytes open(const SrpBytes& session_key, const SrpBytes& epk, const SrpBytes& tag);

private:
    std::string user_, password_;
    SrpBytes a_;
    std::string n_hex_, g_hex_;
    SrpBytes A_, M1_, K_, M2_, S_;
};

// Binary property lists of the steps: {"method": "pin", "user": user}, {"pk", "proof"},
// {"epk", "authTag"}.
std::string pin_step1_body(const std::string& user, const std::string& method = "pin");
std::string pin_step2_body(const SrpBytes& A, const SrpBytes& proof);
std::string pin_step3_body(const SrpBytes& epk, const SrpBytes& tag);
// The data items of a binary property-list dictionary.
std::map<std::string, SrpBytes> plist_data_items(const std::string& body);
