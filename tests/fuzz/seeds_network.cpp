// Seeds of the receiver's network harnesses: property-list bodies nested to the check's
// limit and far past it, a sender's dictionary, shared references, requests, mDNS queries,
// timing replies, audio and mirror payloads, playlists and password answers.
#include "airplay/plist_guard.h"
#include "tests/airplay/hostile_plists.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/fuzz/fuzz_seeds.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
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
        pin.push_back(body);
        streaming.push_back(std::string(1, '\0') + body);
        streaming.push_back(std::string(1, '\1') + body);
    }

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
