/*
 * Drives the receiver over a loopback TCP connection with hand-built RTSP text and parses the
 * answers. Received bytes are buffered, so responses that arrive together come out one per call.
 * pair_setup learns the receiver's Ed25519 key, and pair_verify_step1 exchanges X25519 keys,
 * derives the shared secret and checks the receiver's encrypted signature. pair_verify_step2
 * answers with the client's own signature, falling back to zero keys when step 1 did not run.
 * Blocking calls retry after signal interruptions, and each read waits against one deadline.
 */
#include "tests/airplay/test_client.h"

#include <openssl/evp.h>
#include <plist/plist.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns a fresh key of the given OpenSSL type; Ed25519 and X25519 are used here.
EVP_PKEY* generate(int type)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

std::vector<uint8_t> raw_public(EVP_PKEY* key)
{
    // Both key types used here have 32-byte raw public keys.
    std::vector<uint8_t> raw(32);
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
    return raw;
}

// Hashes the label followed by the data, giving a 64-byte digest.
std::vector<uint8_t> sha512(const std::string& label, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> digest(64);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    EVP_DigestUpdate(ctx, label.data(), label.size());
    EVP_DigestUpdate(ctx, data.data(), data.size());
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
    EVP_MD_CTX_free(ctx);
    return digest;
}

// 128 bytes of the pair-verify key stream: 0..63 for the receiver, 64..127 for the client.
std::vector<uint8_t> verify_key_stream(const std::vector<uint8_t>& secret)
{
    // AES-128-CTR reads only the first 16 bytes of each 64-byte digest, as its key and IV.
    auto key = sha512("Pair-Verify-AES-Key", secret);
    auto iv = sha512("Pair-Verify-AES-IV", secret);
    std::vector<uint8_t> zeros(128, 0), stream(128);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
    // Encrypting zeros yields the bare key stream, so an XOR with it both encrypts and decrypts.
    // The receiver's half and the client's half come from one continuous counter run.
    EVP_EncryptUpdate(ctx, stream.data(), &length, zeros.data(), 128);
    EVP_CIPHER_CTX_free(ctx);
    return stream;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The result is clamped to 0 once the deadline has passed, and readable treats 0 as a
    // time-out.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A signal interrupts the calls below (the fuzz harnesses that use this client run under
// libFuzzer's time-out alarm, every thirteen seconds); each goes on after one.

bool connect_to(int fd, const sockaddr_in& address)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINTR) return false;
    // The connection goes on being made: its result comes with the socket turning writable.
    pollfd pfd{fd, POLLOUT, 0};
    // This wait has no time limit: the pending connect itself decides when it ends.
    while (::poll(&pfd, 1, -1) < 0)
        if (errno != EINTR) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the interrupted connect, and 0 means it succeeded.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// True once `fd` has something to read (or its end), false when the deadline passed first.
bool readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // The remaining time is recomputed on each pass, so a retry after a signal waits only for
        // what is left.
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        const int ready = ::poll(&pfd, 1, left);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

ssize_t receive(int fd, char* buffer, size_t size)
{
    ssize_t n;
    // The call returns 0 at the peer's end of stream and a negative value for any error other than
    // EINTR.
    do n = ::recv(fd, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

const std::string* TestResponse::header(const std::string& name) const
{
    // The match is exact and case-sensitive, and the first header of that name wins.
    for (const auto& h : headers) {
        if (h.first == name) return &h.second;
    }
    return nullptr;
}

TestClient::~TestClient()
{
    // EVP_PKEY_free accepts null, which covers keys that were never generated.
    close();
    EVP_PKEY_free(ed_);
    EVP_PKEY_free(x_);
}

bool TestClient::connect(unsigned short port, const char* from)
{
    // Drops any earlier socket together with its unread bytes; the destination is always
    // 127.0.0.1.
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect_to(fd_, address);
}

void TestClient::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Unread bytes belong to the old connection and must not be parsed as the next response.
    pending_.clear();
}

void TestClient::finish_sending()
{
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool TestClient::send_raw(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL, a closed peer gives an error return instead of SIGPIPE. The loop then
        // sends whatever a partial send left over.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::optional<TestResponse> TestClient::read_response(int wait_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Buffered bytes are parsed first, so a response that arrived along with an earlier one is
        // returned without reading again.
        size_t header_end = pending_.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            TestResponse response;
            std::string head = pending_.substr(0, header_end);
            size_t line_end = head.find("\r\n");
            std::string status_line = head.substr(0, line_end);
            size_t first = status_line.find(' ');
            size_t second = status_line.find(' ', first + 1);
            response.protocol = status_line.substr(0, first);
            // For example, "RTSP/1.0 200 OK" gives protocol "RTSP/1.0", status 200 and reason
            // "OK"; a status line without a reason leaves the reason empty.
            response.status = std::atoi(status_line.substr(first + 1, second - first - 1).c_str());
            response.reason = second == std::string::npos ? "" : status_line.substr(second + 1);
            size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                size_t end = head.find("\r\n", pos);
                if (end == std::string::npos) end = head.size();
                std::string line = head.substr(pos, end - pos);
                // Header lines without ": " are dropped.
                size_t colon = line.find(": ");
                if (colon != std::string::npos)
                    response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
                pos = end + 2;
            }
            size_t body_length = 0;
            // Without a Content-Length header the body is empty.
            if (const std::string* length = response.header("Content-Length")) body_length = std::stoul(*length);
            if (pending_.size() >= header_end + 4 + body_length) {
                response.body = pending_.substr(header_end + 4, body_length);
                // Any bytes after this body stay in pending_ for the next call.
                pending_.erase(0, header_end + 4 + body_length);
                return response;
            }
        }
        // One deadline spans all reads, so the wait covers the whole response rather than each
        // chunk.
        if (!readable(fd_, deadline)) return std::nullopt;
        char buffer[4096];
        ssize_t n = receive(fd_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool TestClient::wait_closed(int wait_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (!readable(fd_, deadline)) return false;
        char buffer[4096];
        ssize_t n = receive(fd_, buffer, sizeof buffer);
        // Data read in the meantime is discarded, and either end of stream or a reset counts as
        // closed.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

std::optional<TestResponse> TestClient::request(const std::string& method, const std::string& url,
                                                const TestHeaders& headers, const std::string& body, bool cseq,
                                                const std::string& protocol)
{
    std::string text = method + " " + url + " " + protocol + "\r\n";
    // The counter advances only for requests that carry a CSeq, so the first one sent is 1.
    if (cseq) text += "CSeq: " + std::to_string(++cseq_) + "\r\n";
    for (const auto& h : headers) text += h.first + ": " + h.second + "\r\n";
    // Content-Length is added only when there is a body; the blank line ends the head either way.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!send_raw(text)) return std::nullopt;
    return read_response();
}

std::optional<TestResponse> TestClient::pair_setup()
{
    if (!ed_) ed_ = generate(EVP_PKEY_ED25519);
    auto pk = raw_public(ed_);
    auto response = request("POST", "/pair-setup", {{"Content-Type", "application/octet-stream"}},
                            std::string(pk.begin(), pk.end()));
    // The receiver's key is kept only from a 200 answer of exactly 32 bytes; otherwise the earlier
    // key stays.
    if (response && response->status == 200 && response->body.size() == 32)
        receiver_ed_.assign(response->body.begin(), response->body.end());
    return response;
}

std::optional<TestResponse> TestClient::pair_verify_step1()
{
    if (!ed_) ed_ = generate(EVP_PKEY_ED25519);
    EVP_PKEY_free(x_);
    // Each step 1 uses a fresh X25519 key and frees the previous one.
    x_ = generate(EVP_PKEY_X25519);
    auto x_pk = raw_public(x_);
    auto ed_pk = raw_public(ed_);
    // The body is 68 bytes: a 4-byte header whose first byte is 1, then the X25519 key, then the
    // Ed25519 key.
    std::string body("\x01\x00\x00\x00", 4);
    body.append(reinterpret_cast<const char*>(x_pk.data()), x_pk.size());
    body.append(reinterpret_cast<const char*>(ed_pk.data()), ed_pk.size());
    auto response = request("POST", "/pair-verify", {{"Content-Type", "application/octet-stream"}}, body);
    // The flag is cleared first, so a failed step never reports an earlier verification.
    receiver_signature_ok_ = false;
    // A valid answer is 96 bytes: the receiver's 32-byte X25519 key followed by its 64-byte
    // encrypted signature.
    if (!response || response->status != 200 || response->body.size() != 96) return response;

    receiver_x_.assign(response->body.begin(), response->body.begin() + 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, receiver_x_.data(), 32);
    secret_.assign(32, 0);
    size_t length = 32;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(x_, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, secret_.data(), &length);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);

    auto stream = verify_key_stream(secret_);
    std::vector<uint8_t> signature(64);
    // Key stream bytes 0..63 decrypt the receiver's signature.
    for (int i = 0; i < 64; ++i) signature[i] = static_cast<uint8_t>(response->body[32 + i]) ^ stream[i];
    // The receiver signs its own X25519 key followed by the client's.
    std::vector<uint8_t> message(receiver_x_);
    message.insert(message.end(), x_pk.begin(), x_pk.end());
    // Without a key from pair_setup nothing is checked, and the flag stays false.
    if (receiver_ed_.size() == 32) {
        EVP_PKEY* receiver = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, receiver_ed_.data(), 32);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, receiver);
        receiver_signature_ok_ =
            EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()) == 1;
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(receiver);
    }
    return response;
}

std::optional<TestResponse> TestClient::pair_verify_step2(bool swap_order, bool corrupt)
{
    if (!ed_) ed_ = generate(EVP_PKEY_ED25519);
    // Without a prior step 1, 32 zero bytes take the place of each missing X25519 key.
    std::vector<uint8_t> x_pk = x_ ? raw_public(x_) : std::vector<uint8_t>(32, 0);
    std::vector<uint8_t> theirs = receiver_x_.empty() ? std::vector<uint8_t>(32, 0) : receiver_x_;
    // The client signs its own key followed by the receiver's, which is the reverse of step 1;
    // swap_order puts the receiver's key first.
    std::vector<uint8_t> message = swap_order ? theirs : x_pk;
    const auto& second = swap_order ? x_pk : theirs;
    message.insert(message.end(), second.begin(), second.end());

    std::vector<uint8_t> signature(64);
    size_t length = signature.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ed_);
    EVP_DigestSign(md, signature.data(), &length, message.data(), message.size());
    EVP_MD_CTX_free(md);
    // This flips the lowest bit of byte 10 after signing, so the signature no longer matches the
    // message.
    if (corrupt) signature[10] ^= 0x01;

    // Bytes 64..127 of the stream encrypt the client's signature, and a zero secret is used when
    // none was derived yet.
    auto stream = verify_key_stream(secret_.empty() ? std::vector<uint8_t>(32, 0) : secret_);
    // The body is 68 bytes: four zero bytes, then the 64 encrypted signature bytes.
    std::string body("\x00\x00\x00\x00", 4);
    for (int i = 0; i < 64; ++i) body.push_back(static_cast<char>(signature[i] ^ stream[64 + i]));
    return request("POST", "/pair-verify", {{"Content-Type", "application/octet-stream"}}, body);
}

std::optional<TestResponse> TestClient::fp_setup(const std::vector<unsigned char>& body)
{
    return request("POST", "/fp-setup", {{"Content-Type", "application/octet-stream"}},
                   std::string(body.begin(), body.end()));
}

std::optional<TestResponse> TestClient::pin_start()
{
    return request("POST", "/pair-pin-start");
}

std::optional<TestResponse> TestClient::pin_step(const std::string& plist_body)
{
    return request("POST", "/pair-setup-pin", {{"Content-Type", "application/x-apple-binary-plist"}}, plist_body);
}

std::vector<uint8_t> TestClient::ed25519_public()
{
    if (!ed_) ed_ = generate(EVP_PKEY_ED25519);
    return raw_public(ed_);
}

std::string test_plist_bin_from_xml(const std::string& xml_dict_body)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + xml_dict_body +
                      "\n</dict>\n</plist>\n";
    plist_t plist = nullptr;
    plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &plist);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(plist, &bin, &length);
    // XML that fails to parse leaves bin null, which gives an empty string.
    std::string result(bin ? bin : "", length);
    plist_to_bin_free(bin);
    plist_free(plist);
    return result;
}

void test_plist_put_nul(std::string& bin, const char pair[2])
{
    // The two characters are written as big-endian UTF-16 units, so "AA" becomes 00 41 00 41.
    const char utf16[] = {'\0', pair[0], '\0', pair[1]};
    size_t at = bin.find(std::string(utf16, 4));
    // Zeroing the low byte of the second unit makes it U+0000. Only the first match changes, and
    // when there is no match the bytes stay as they were.
    if (at != std::string::npos) bin[at + 3] = '\0';
}
