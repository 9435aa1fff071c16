#pragma once
// A protocol client for tests: speaks RTSP to the receiver on loopback, pairs with it
// (pair-setup, pair-verify with X25519, Ed25519 and AES-CTR) and runs fp-setup.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct evp_pkey_st;

struct TestResponse {
    std::string protocol;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(const std::string& name) const;
    bool has_header(const std::string& name) const { return header(name) != nullptr; }
};

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Connects to the loopback port, from the given loopback source address when set.
    bool connect(unsigned short port, const char* from = nullptr);
    void close();
    bool send_raw(const std::string& bytes);
    // Closes the sending side only: the receiver reads to the end of what was sent, answers,
    // and may then close the connection.
    void finish_sending();
    // The next response, or nothing when none arrives within the wait.
    std::optional<TestResponse> read_response(int wait_ms = 5000);
    // True once the receiver closed the connection (within the wait).
    bool wait_closed(int wait_ms = 5000);

    // One request with the next CSeq (unless headers carry their own or cseq is false).
    std::optional<TestResponse> request(const std::string& method, const std::string& url,
                                        const TestHeaders& headers = {}, const std::string& body = {}, bool cseq = true,
                                        const std::string& protocol = "RTSP/1.0");

    // Pairing steps. The receiver's Ed25519 key comes from pair-setup.
    std::optional<TestResponse> pair_setup();
    std::optional<TestResponse> pair_verify_step1();
    // Sends step 2; `swap_order` signs the keys in the wrong order, `corrupt` flips a bit.
    std::optional<TestResponse> pair_verify_step2(bool swap_order = false, bool corrupt = false);
    // Whether the receiver's signature of the last step 1 verified under its key.
    bool receiver_signature_valid() const { return receiver_signature_ok_; }
    const std::vector<uint8_t>& receiver_public_key() const { return receiver_ed_; }
    // The X25519 secret of the last pair-verify (empty before one).
    const std::vector<uint8_t>& shared_secret() const { return secret_; }

    std::optional<TestResponse> fp_setup(const std::vector<unsigned char>& body);

    // PIN pairing: "/pair-pin-start", and one "/pair-setup-pin" step with a binary plist.
    std::optional<TestResponse> pin_start();
    std::optional<TestResponse> pin_step(const std::string& plist_body);
    // The client's own Ed25519 public key (made on first use).
    std::vector<uint8_t> ed25519_public();

private:
    int fd_ = -1;
    int cseq_ = 0;
    std::string pending_;
    evp_pkey_st* ed_ = nullptr;
    evp_pkey_st* x_ = nullptr;
    std::vector<uint8_t> receiver_ed_;
    std::vector<uint8_t> receiver_x_;
    std::vector<uint8_t> secret_;
    bool receiver_signature_ok_ = false;
};

// Raw bytes of a binary property list dictionary, built from a few XML lines.
std::string test_plist_bin_from_xml(const std::string& xml_dict_body);
// Makes the second character of the first UTF-16 text in a binary property list that
// starts with `pair` a U+0000, as only a hostile sender writes it. The text must hold a
// non-ASCII character, or the list stores it as ASCII.
void test_plist_put_nul(std::string& bin, const char pair[2]);
