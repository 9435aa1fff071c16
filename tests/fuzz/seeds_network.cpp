// Seeds of the receiver's network harnesses: property-list bodies nested to the check's
// limit and far past it, a sender's dictionary, shared references, requests, mDNS queries,
// timing replies, audio and mirror payloads, playlists, password answers, and a client's
// connection that turns into the reverse-HTTP event channel.
#include "airplay/http_response.h"
#include "airplay/plist_guard.h"
#include "tests/airplay/hostile_plists.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/stream_setup.h"
#include "tests/airplay/test_client.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/fuzz/mirror_stream_keys.h"
#include "tests/fuzz/pin_exchange.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> plistBodies()
{
    HostilePlist doubling;
    for (uint64_t i = 0; i < 24; ++i) doubling.objects.push_back(hostile_plist_array({i + 1, i + 1}));
    doubling.objects.push_back(hostile_plist_int(1));
    HostilePlist sender;
    sender.objects = {hostile_plist_dict({1, 2}, {3, 4}), hostile_plist_ascii("audioMode"),
                      hostile_plist_ascii("streams"),     hostile_plist_ascii("default"),
                      hostile_plist_array({5}),           hostile_plist_dict({6}, {7}),
                      hostile_plist_ascii("type"),        hostile_plist_int(110)};
    return {hostile_plist_nested_arrays(100000), hostile_plist_nested_arrays(PLIST_GUARD_DEPTH_MAX + 1),
            hostile_plist_nested_arrays(PLIST_GUARD_DEPTH_MAX), hostile_plist_bytes(doubling),
            hostile_plist_bytes(sender)};
}

std::string request(const std::string& line, const std::string& body)
{
    return line + "\r\nCSeq: 1\r\nContent-Type: application/x-apple-binary-plist\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string be(uint64_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}

std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// A DNS name in labels, ending with the root.
std::string dnsName(const std::vector<std::string>& labels)
{
    std::string out;
    for (const std::string& label : labels) out += static_cast<char>(label.size()) + label;
    return out + std::string(1, '\0');
}

// A query with the given questions (name, type), the unicast-response bit on when `unicast`.
std::string mdnsQuery(const std::vector<std::pair<std::string, uint16_t>>& questions, bool unicast)
{
    std::string out = be(0, 2) + be(0, 2) + be(questions.size(), 2) + be(0, 6);
    for (const auto& [name, type] : questions) out += name + be(type, 2) + be(unicast ? 0x8001 : 1, 2);
    return out;
}

std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// An Authorization value that the password "secret" passes, with and without qop.
std::string digestAnswer(bool withQop)
{
    const std::string user = "iPhone", realm = "raop", nonce = "0123456789abcdef0123456789abcdef",
                      uri = "rtsp://127.0.0.1/1", nc = "00000001", cnonce = "c0ffee", qop = "auth";
    const std::string ha1 = md5Hex(user + ":" + realm + ":secret"), ha2 = md5Hex("SETUP:" + uri);
    const std::string response = withQop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2)
                                         : md5Hex(ha1 + ":" + nonce + ":" + ha2);
    std::string out =
        "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", ";
    if (withQop) out += "qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\", ";
    return out + "response=\"" + response + "\"";
}

// Timing replies of a sender whose clock runs `offset` seconds ahead, each answered
// within a millisecond; the harness makes the request and arrival times itself.
std::string ntpReplies(uint64_t offset, int count)
{
    uint64_t now = 0xE9A0000000000000ULL;
    const uint64_t step = 1ULL << 32;  // one second between requests
    std::string out;
    for (int i = 0; i < count; ++i) {
        now += step + 1;
        const uint8_t how = 1 | 4 << 2;                        // the echo of this request, arrival 4 << 20 later
        const uint64_t t2 = now + (offset << 32) + (1 << 20);  // a quarter millisecond on the way
        const uint64_t t3 = t2 + (1 << 19);
        out += static_cast<char>(how) + le(step, 8) + le(t2, 8) + le(t3, 8);
    }
    return out;
}

std::string rtpAudio(uint16_t seq, uint32_t timestamp, const std::string& payload)
{
    return std::string("\x80\x60", 2) + be(seq, 2) + be(timestamp, 4) + be(0x1234, 4) + payload;
}

// Audio ring operations: one byte (enqueue 0 or 1 with its sequence number, 2 take out,
// 3 flush; 4 added takes out without waiting for resends), a length and the packet.
std::string audioOps(const std::vector<std::pair<uint8_t, std::string>>& ops)
{
    std::string out;
    for (const auto& [op, bytes] : ops) out += static_cast<char>(op) + be(bytes.size(), 2) + bytes;
    return out;
}

// A request with the given head lines (each ended by CR LF) and body.
std::string message(const std::string& head, const std::string& body = {})
{
    return head + (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
}

const char kPlist[] = "Content-Type: application/x-apple-binary-plist\r\n";

// A client's message on the reverse-HTTP event channel, an answer to one of the receiver's
// requests there, as the receiver's own writer puts an answer.
std::string eventMessage(const char* protocol, const std::string& body)
{
    http_response_t* response = http_response_create();
    if (!response) std::abort();
    http_response_init(response, protocol, 200, "OK");
    if (!body.empty()) http_response_add_header(response, "Content-Type", "text/x-apple-plist+xml");
    http_response_finish(response, body.data(), static_cast<int>(body.size()));
    int length = 0;
    const char* data = http_response_get_data(response, &length);
    std::string out(data, static_cast<size_t>(length));
    http_response_destroy(response);
    return out;
}

// A client that asks for the server's information, upgrades its connection to the event
// channel and then answers there: with and without a body, with the receiver's event
// protocol, and with a message of neither kind.
std::string eventConnection()
{
    const std::string plist =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>state</key>"
        "<string>playing</string></dict></plist>";
    return message("GET /server-info HTTP/1.1\r\nX-Apple-Session-ID: 1bd6ceeb\r\n") +
           message("POST /reverse HTTP/1.1\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\nX-Apple-Purpose: event\r\n") +
           eventMessage("HTTP/1.1", {}) + eventMessage("HTTP/1.1", plist) + eventMessage("EVENT/1.0", plist) +
           eventMessage("EVENT/1.0", {}) + "PING * RTSP/1.0\r\n\r\n";
}

// The casting requests of a sender on its AirPlay connection, then the player's playlist
// requests: a play of a stream address, the fetched master and media playlists handed back
// as FCUP answers, scrub, rate, playback info, the properties, and the rest.
std::string castingSession()
{
    const std::string session = "X-Apple-Session-ID: 1bd6ceeb-fffd-456c-a09c-996053a7a08c\r\n";
    const std::string play = test_plist_bin_from_xml(
        "<key>uuid</key><string>5b1bb1d9-4c3a-4f6e-9d2a-0c1d2e3f4a5b</string>"
        "<key>Content-Location</key><string>http://192.0.2.1/v/index.m3u8</string>"
        "<key>Start-Position-Seconds</key><real>1.5</real><key>clientProcName</key><string>YouTube</string>");
    const std::string master =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"http://s/v/en.m3u8\"\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1280x720,CODECS=\"avc1.64001F\",AUDIO=\"a\"\nhttp://s/v/mid.m3u8\n";
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:5.5,\nhttp://s/v/a.ts\n#EXT-X-ENDLIST\n";
    auto fcup = [](const std::string& url, const std::string& data) {
        std::string encoded;
        static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < data.size(); i += 3) {
            uint32_t n = uint32_t(uint8_t(data[i])) << 16;
            if (i + 1 < data.size()) n |= uint32_t(uint8_t(data[i + 1])) << 8;
            if (i + 2 < data.size()) n |= uint8_t(data[i + 2]);
            encoded += table[n >> 18 & 63];
            encoded += table[n >> 12 & 63];
            encoded += i + 1 < data.size() ? table[n >> 6 & 63] : '=';
            encoded += i + 2 < data.size() ? table[n & 63] : '=';
        }
        return test_plist_bin_from_xml(
            "<key>type</key><string>unhandledURLResponse</string><key>params</key><dict>"
            "<key>FCUP_Response_URL</key><string>" +
            url + "</string><key>FCUP_Response_Data</key><data>" + encoded +
            "</data><key>FCUP_Response_RequestID</key><integer>1</integer></dict>");
    };
    const std::string remove = test_plist_bin_from_xml(
        "<key>type</key><string>playlistRemove</string><key>params</key><dict><key>item</key><dict>"
        "<key>uuid</key><string>5b1bb1d9-4c3a-4f6e-9d2a-0c1d2e3f4a5b</string></dict></dict>");
    return message("GET /server-info HTTP/1.1\r\n" + session) +
           message("POST /reverse HTTP/1.1\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\nX-Apple-Purpose: event\r\n" +
                   session) +
           message("POST /play HTTP/1.1\r\n" + session + kPlist, play) +
           message("POST /action HTTP/1.1\r\n" + session + kPlist, fcup("http://192.0.2.1/v/master.m3u8", master)) +
           message("POST /action HTTP/1.1\r\n" + session + kPlist, fcup("http://s/v/mid.m3u8", media)) +
           message("GET /master.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:7000\r\n") +
           message("GET /mid.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:7000\r\n") +
           message("POST /scrub?position=12.250000 HTTP/1.1\r\n" + session) +
           message("POST /rate?value=1.000000 HTTP/1.1\r\n" + session) +
           message("GET /playback-info HTTP/1.1\r\n" + session) +
           message("PUT /setProperty?selectedMediaArray HTTP/1.1\r\n" + session + kPlist,
                   test_plist_bin_from_xml("<key>value</key><array/>")) +
           message("PUT /setProperty?unknownThing HTTP/1.1\r\n" + session) +
           message("POST /getProperty?playbackAccessLog HTTP/1.1\r\n" + session) +
           message("POST /fp-setup2 HTTP/1.1\r\n" + session,
                   std::string("FPLY\x03\x01\x01\0\0\0\0\x04\x02\0\0\0", 16)) +
           message("POST /action HTTP/1.1\r\n" + session + kPlist, remove) +
           message("POST /stop HTTP/1.1\r\n" + session);
}

// The RTSP requests of a mirroring sender, unpaired: the info, FairPlay, set-up with keys and
// both streams, record, flush, parameters, feedback, teardown.
std::string rtspSession()
{
    SetupRequest first;
    first.timing_port = 9;
    SetupRequest streams;
    streams.keys = false;
    streams.streams = {{96, 6001}, {110, kTestMirrorConnectionId}};
    int cseq = 0;
    auto rtsp = [&cseq](const std::string& line, const std::string& head = {}, const std::string& body = {}) {
        return message(line + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + head, body);
    };
    return rtsp("OPTIONS *") +
           rtsp("GET /info", kPlist,
                test_plist_bin_from_xml("<key>qualifier</key><array><string>txtAirPlay</string></array>")) +
           rtsp("POST /fp-setup", "Content-Type: application/octet-stream\r\n",
                std::string("FPLY\x03\x01\x01\0\0\0\0\x04\x02\0\0\0", 16)) +
           rtsp("POST /fp-setup", "Content-Type: application/octet-stream\r\n", std::string(164, '\x07')) +
           rtsp("SETUP rtsp://127.0.0.1/1", std::string("User-Agent: AirPlay/550.10\r\n") + kPlist,
                setup_request_body(first)) +
           rtsp("SETUP rtsp://127.0.0.1/1", kPlist, setup_request_body(streams)) + rtsp("RECORD rtsp://127.0.0.1/1") +
           rtsp("FLUSH rtsp://127.0.0.1/1", "RTP-Info: seq=7;rtptime=1234\r\n") +
           rtsp("SET_PARAMETER rtsp://127.0.0.1/1", "Content-Type: text/parameters\r\n", "volume: -11.5\r\n") +
           rtsp("SET_PARAMETER rtsp://127.0.0.1/1", "Content-Type: text/parameters\r\n", "progress: 1/2/3\r\n") +
           rtsp("GET_PARAMETER rtsp://127.0.0.1/1", "Content-Type: text/parameters\r\n", "volume\r\n") +
           rtsp("POST /feedback") +
           rtsp("TEARDOWN rtsp://127.0.0.1/1", kPlist,
                test_plist_bin_from_xml(
                    "<key>streams</key><array><dict><key>type</key><integer>110</integer></dict></array>")) +
           rtsp("TEARDOWN rtsp://127.0.0.1/1", kPlist, test_plist_bin_from_xml(""));
}

// The pairing requests: pair-setup with a key, pair-verify's two steps (the second cannot
// verify here, but reaches the check).
std::string pairingRequests()
{
    int cseq = 0;
    auto rtsp = [&cseq](const std::string& line, const std::string& head = {}, const std::string& body = {}) {
        return message(line + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + head, body);
    };
    const std::string octets = "Content-Type: application/octet-stream\r\n";
    return rtsp("POST /pair-setup", octets, std::string(32, '\x21')) +
           rtsp("POST /pair-verify", octets,
                std::string("\x01\0\0\0", 4) + std::string(32, '\x42') + std::string(32, '\x43')) +
           rtsp("POST /pair-verify", octets, std::string("\0\0\0\0", 4) + std::string(64, '\x44'));
}

std::string lengthPrefixed(const std::vector<std::string>& bodies)
{
    std::string out;
    for (const std::string& body : bodies) out += le(body.size(), 2) + body;
    return out;
}

// A whole PIN pairing as a sender runs it against the fixed receiver, then the same with
// each step spoiled or left out. Aborts when the real exchange does not pair: the harness
// would then never get past step 2.
std::vector<std::string> pinExchanges()
{
    pin_exchange::Exchange exchange;
    exchange.begin();
    const std::string one = pin_step1_body(pin_exchange::kUser);
    std::map<std::string, SrpBytes> reply = plist_data_items(exchange.step(one));
    SrpClient client(pin_exchange::kUser, pin_exchange::kPin, SrpBytes(32, 0x5A));
    if (!client.compute(reply["salt"], reply["pk"])) std::abort();
    const std::string two = pin_step2_body(client.A(), client.proof());
    reply = plist_data_items(exchange.step(two));
    if (reply["proof"] != client.expected_server_proof()) std::abort();
    SrpBytes epk, tag;
    SrpClient::seal(client.session_key(), SrpBytes(32, 0x11), 1, epk, tag);
    const std::string three = pin_step3_body(epk, tag);
    reply = plist_data_items(exchange.step(three));
    if (SrpClient::open(client.session_key(), reply["epk"], reply["authTag"]).empty()) std::abort();
    exchange.end();
    SrpBytes wrong = client.proof();
    wrong[0] ^= 1;
    return {lengthPrefixed({one, two, three}),
            lengthPrefixed({one, two}),
            lengthPrefixed({one}),
            lengthPrefixed({one, pin_step2_body(client.A(), wrong), three}),
            lengthPrefixed({one, three}),
            lengthPrefixed({pin_step1_body(pin_exchange::kUser, "srp"), two, three})};
}

// A mirror stream as a sender writes it after the options byte: an H.264 (or H.265) codec
// packet, key and delta frames under the stream's key stream, a heartbeat, a pause and a
// resume, and a performance report.
std::string mirrorStream(bool hevc, uint8_t options)
{
    MirrorSender sender(mirror_stream_keys::kStreamKey, mirror_stream_keys::kConnectionId);
    const Bytes sps("\x67\x64\x00\x28\xac\xd1\x00\x78\x02\x27\xe5\x84\x00\x00\x03\x00\x04\x00\x00\x03\x00\xf0\x3c", 23);
    const Bytes pps("\x68\xeb\xe3\xcb\x22", 5), idr("\x65\x88\x84\x00\x33\xff", 6), slice("\x41\x9a\x02\x0c", 4);
    const Bytes vps("\x40\x01\x0c\x01\xff\xff\x01\x60\x00\x00\x03\x00\x90", 13), hevcSps("\x42\x01\x01\x01\x60", 5),
        hevcPps("\x44\x01\xc1\x72", 4), hevcIdr("\x26\x01\xaf\x06", 4), hevcSlice("\x02\x01\xd0\x08", 4);
    const Bytes codec = hevc ? mirror_hvc1_payload(vps, hevcSps, hevcPps) : mirror_avcc_payload(sps, pps);
    const uint64_t stamp = 0x83AA7E9000000000ULL;
    std::string out(1, static_cast<char>(options));
    out += mirror_header(static_cast<uint32_t>(codec.size()), 1, 0, stamp) + codec;
    const Bytes key = sender.encrypt(mirror_length_prefixed({hevc ? hevcIdr : idr}));
    out += mirror_header(static_cast<uint32_t>(key.size()), 0, 0, stamp) + key;
    const Bytes delta = sender.encrypt(mirror_length_prefixed({hevc ? hevcSlice : slice}));
    out += mirror_header(static_cast<uint32_t>(delta.size()), 0, 0, stamp + (1ULL << 27)) + delta;
    out += mirror_header(0, 2, 0, stamp);
    out += mirror_header(static_cast<uint32_t>(codec.size()), 1, 0x56, stamp) + codec;
    out += mirror_header(static_cast<uint32_t>(codec.size()), 1, 0x16, stamp) + codec;
    const std::string report = test_plist_bin_from_xml(
        "<key>sourceFrameRate</key><real>60</real><key>frameRate</key><real>59.5</real>"
        "<key>droppedFrames</key><integer>2</integer>");
    out += mirror_header(static_cast<uint32_t>(report.size()), 5, 0, stamp) + report;
    return out;
}

// Timing datagrams after the protocol byte: replies that echo the request and report a
// sender clock five seconds ahead, a short one, a lost one, one with a wrong echo, a repeat.
std::string ntpDatagrams()
{
    std::string out(1, '\0');
    const uint64_t ahead = (5ULL << 32) + (2208988800ULL << 32) + (1765000000ULL << 32);
    for (int i = 0; i < 10; ++i) {
        std::string reply("\x80\xd3\x00\x07", 4);
        reply += be(0, 4) + be(0, 8) + be(ahead + (uint64_t(i) << 30), 8) + be(ahead + (uint64_t(i) << 30) + 4096, 8);
        out += std::string(1, static_cast<char>(1 | (i % 4) << 2)) + static_cast<char>(reply.size()) + reply;
    }
    out += std::string("\x01\x10", 2) + std::string(16, '\x01');
    out += std::string("\x02\x00", 2);
    std::string stranger("\x80\xd3\x00\x07", 4);
    stranger += std::string(28, '\x42');
    out += std::string("\x00\x20", 2) + stranger;
    return out;
}

// The identity key files a receiver may find: its own Ed25519 key, the same key under a
// pass phrase, a key of another kind, a public key alone, and no key at all. The keys are
// made from fixed bytes so that the seeds stay the same from run to run (but for the
// random salt of the locked one).
std::vector<std::string> keyFiles()
{
    std::vector<unsigned char> secret(32);
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(0x40 + i);
    EVP_PKEY* identity = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    EVP_PKEY* other = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size());
    if (!identity || !other) std::abort();
    auto pem = [](auto write) {
        BIO* out = BIO_new(BIO_s_mem());
        if (!out || write(out) != 1) std::abort();
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(out, &bytes);
        std::string text(bytes, static_cast<size_t>(length));
        BIO_free(out);
        return text;
    };
    std::string passPhrase = "secret";
    const std::vector<std::string> files = {
        pem([&](BIO* out) { return PEM_write_bio_PrivateKey(out, identity, nullptr, nullptr, 0, nullptr, nullptr); }),
        pem([&](BIO* out) {
            return PEM_write_bio_PKCS8PrivateKey(out, identity, EVP_aes_128_cbc(), passPhrase.data(),
                                                 static_cast<int>(passPhrase.size()), nullptr, nullptr);
        }),
        pem([&](BIO* out) { return PEM_write_bio_PrivateKey(out, other, nullptr, nullptr, 0, nullptr, nullptr); }),
        pem([&](BIO* out) { return PEM_write_bio_PUBKEY(out, identity); }),
        "not a key\n",
    };
    EVP_PKEY_free(identity);
    EVP_PKEY_free(other);
    return files;
}

}  // namespace

void addNetworkSeeds(FuzzSeeds& seeds)
{
    std::vector<std::string>& handlers = seeds["fuzz_handlers"];
    std::vector<std::string>& pin = seeds["fuzz_pin_pairing"];
    std::vector<std::string>& streaming = seeds["fuzz_streaming_info"];
    for (const std::string& body : plistBodies()) {
        for (const char* line : {"POST /audioMode RTSP/1.0", "TEARDOWN rtsp://x/1 RTSP/1.0", "GET /info RTSP/1.0",
                                 "SETUP rtsp://x/1 RTSP/1.0"})
            handlers.push_back(request(line, body));
        pin.push_back(lengthPrefixed({body}));
        streaming.push_back(std::string(1, '\0') + body);
        streaming.push_back(std::string(1, '\1') + body);
    }

    handlers.push_back(castingSession());
    handlers.push_back(rtspSession());
    handlers.push_back(pairingRequests());
    for (const std::string& exchange : pinExchanges()) pin.push_back(exchange);
    seeds["fuzz_paired_session"] = {rtspSession(), pairingRequests()};
    seeds["fuzz_key_file"] = keyFiles();
    seeds["fuzz_mirror_stream"] = {mirrorStream(false, 0), mirrorStream(true, 2), mirrorStream(false, 1)};
    seeds["fuzz_ntp_datagrams"] = {ntpDatagrams()};

    // One PTR query for the AirPlay service, from port 5353 and from another.
    const std::string ptr = mdnsQuery({{dnsName({"_airplay", "_tcp", "local"}), 12}}, false);
    seeds["fuzz_mdns_answer"] = {std::string("\x01", 1) + static_cast<char>(ptr.size()) + ptr + std::string("\x00", 1) +
                                 static_cast<char>(ptr.size()) + ptr};
    // Both services, the second name pointing into the first; a unicast-response question
    // for the host's address; a service enumeration.
    const std::string tcpLocal = dnsName({"_tcp", "local"});
    const std::string both = be(0, 2) + be(0, 2) + be(2, 2) + be(0, 6) + std::string("\x08_airplay", 9) + tcpLocal +
                             be(12, 2) + be(1, 2) + std::string("\x05_raop", 6) + "\xc0\x15" + be(12, 2) + be(1, 2);
    seeds["fuzz_mdns_query"] = {
        ptr, both, mdnsQuery({{dnsName({"studio", "local"}), 1}, {dnsName({"studio", "local"}), 28}}, true),
        mdnsQuery({{dnsName({"_services", "_dns-sd", "_udp", "local"}), 12}}, false),
        mdnsQuery({{dnsName({"Studio", "_airplay", "_tcp", "local"}), 33},
                   {dnsName({"0A1B2C3D4E5F@Studio", "_raop", "_tcp", "local"}), 16}},
                  false)};

    // A sync (control), then a 16-byte-payload packet 1 (data), then a resend of 3.
    std::string sync("\x90\xd4\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    std::string packet("\x80\x60\0\1\0\0\1\x60\0\0\0\0", 12);
    packet += std::string(16, 'a');
    std::string resent = std::string("\x80\xd6\0\0", 4) + "\x80\x60\0\3\0\0\4\x20\0\0\0\0" + std::string(16, 'b');
    auto record = [](bool control, const std::string& datagram) {
        return std::string(1, static_cast<char>((control ? 1 : 0) | (datagram.size() % 8) << 1)) +
               static_cast<char>(datagram.size() / 8) + datagram;
    };
    seeds["fuzz_audio_control"] = {record(true, sync) + record(false, packet) + record(true, resent)};

    // Packets 1, 2, 4 and a silence packet 5, a take-out that asks for 3, packet 3, a
    // take-out without waiting, then a flush to 9 and packet 9.
    const std::string audio(32, 'x'), silence("\x00\x68\x34\x00", 4);
    seeds["fuzz_audio_buffer"] = {
        audioOps({{1, rtpAudio(1, 352, audio)},
                  {1, rtpAudio(2, 704, audio)},
                  {1, rtpAudio(4, 1408, audio)},
                  {1, rtpAudio(5, 1760, silence)},
                  {2, ""},
                  {1, rtpAudio(3, 1056, audio)},
                  {6, ""},
                  {3, be(9, 2)},
                  {1, rtpAudio(9, 3168, audio)},
                  {2, ""}}),
        audioOps({{0, rtpAudio(7, 0, audio)}, {0, rtpAudio(8, 352, audio)}, {6, ""}, {3, ""}})};

    // The same connection read in pieces of 256 bytes, of 4 to 16 bytes, and in one read;
    // and a client that asks to be let go.
    seeds["fuzz_event_connection"] = {std::string("\x3f\x3f\x3f\x3f", 4) + eventConnection(),
                                      std::string("\x00\x01\x02\x03", 4) + eventConnection(),
                                      std::string("\xff\xff\xff\xff", 4) + eventConnection(),
                                      std::string("\x3f\x3f\x3f\x3f", 4) + message("GET /bye HTTP/1.1\r\n") +
                                          message("GET /server-info HTTP/1.1\r\n")};

    seeds["fuzz_event_channel"] = {std::string("\x10\x03\x40\x07", 4) +
                                   "EVENT/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"
                                   "HTTP/1.1 200 OK\r\n\r\n"};

    // Request text fed in pieces of 64 and of 256 bytes, and event data in pieces of 16.
    const std::string setup = request(
        "SETUP rtsp://127.0.0.1/1 RTSP/1.0",
        hostile_plist_bytes(
            HostilePlist{{hostile_plist_dict({1}, {2}), hostile_plist_ascii("timingPort"), hostile_plist_int(7)}}));
    seeds["fuzz_http_request"] = {
        std::string("\0\x3f", 2) + setup,
        std::string("\0\xff", 2) +
            "GET /info RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: AirPlay/550.10\r\nX-Apple-ProtocolVersion: 1\r\n\r\n",
        std::string("\0\x07", 2) + "POST /feedback HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody",
        std::string("\1\x0f", 2) + "EVENT/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n\r\n"};

    seeds["fuzz_digest"] = {digestAnswer(false), digestAnswer(true)};

    const Bytes sps("\x67\x64\x00\x28\xac\xd1\x00\x78\x02\x27\xe5\x84\x00\x00\x03\x00\x04\x00\x00\x03\x00\xf0\x3c", 23);
    const Bytes pps("\x68\xeb\xe3\xcb\x22", 5), idr("\x65\x88\x84\x00\x33\xff", 6), slice("\x41\x9a\x02\x0c", 4);
    const Bytes vps("\x40\x01\x0c\x01\xff\xff\x01\x60\x00\x00\x03\x00\x90", 13), hevcSps("\x42\x01\x01\x01\x60", 5),
        hevcPps("\x44\x01\xc1\x72", 4), hevcIdr("\x26\x01\xaf\x06", 4);
    // The first byte's lowest bit says H.265 to the rewrite.
    seeds["fuzz_mirror_codec"] = {std::string(1, '\0') + mirror_avcc_payload(sps, pps),
                                  std::string(1, '\1') + mirror_hvc1_payload(vps, hevcSps, hevcPps),
                                  std::string(1, '\0') + mirror_length_prefixed({sps, pps, idr, slice}),
                                  std::string(1, '\1') + mirror_length_prefixed({vps, hevcSps, hevcPps, hevcIdr}),
                                  std::string(1, '\0') + mirror_header(4096, 0, 0, 123456789, 1170, 2532)};

    seeds["fuzz_ntp_replies"] = {ntpReplies(5, 12), ntpReplies(0, 9)};

    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,URI=\"http://s/v/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"fr\",DEFAULT=NO,AUTOSELECT=YES,URI=\"http://s/v/fr.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"de\",DEFAULT=NO,URI=\"http://s/v/sde.m3u8\"\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,CODECS=\"avc1.64002A\",FRAME-RATE=60,AUDIO=\"a\"\n"
        "http://s/v/hi.m3u8\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1280x720,CODECS=\"avc1.64001F\",FRAME-RATE=30,AUDIO=\"a\"\n"
        "http://s/v/mid.m3u8\n"
        "#EXT-X-STREAM-INF:RESOLUTION=3840x2160,CODECS=\"hvc1.2.4.L153\",FRAME-RATE=30\n"
        "http://s/v/uhd.m3u8\n";
    seeds["fuzz_hls_playlist"] = {
        master,
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXTINF:5.5,\nhttp://s/v/a.ts\n#EXTINF:4.5,\nhttp://s/v/b.ts\n#EXT-X-ENDLIST\n",
        "#EXTM3U\n#YT-EXT-CONDENSED-URL:BASE-URI=\"https://h/vp\",PARAMS=\"sq,rn\",PREFIX=\"seg/\"\n"
        "#EXTINF:5,\nseg/1/10\n#EXTINF:5,\nseg/2/20\n#EXT-X-ENDLIST\n"};
}
