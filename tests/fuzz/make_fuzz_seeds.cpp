// Writes starting inputs for the harnesses that take peer property lists and for the newer
// harnesses into DIR/<harness>/: bodies nested to the check's limit and far past it (the
// 100,000-deep one is about 0.9 MB, so those harnesses run with -max_len of 1 MiB), a
// sender's dictionary, shared references, a query, a sync with audio and event messages.
// Usage: make_fuzz_seeds DIR
#include "airplay/plist_guard.h"
#include "tests/airplay/hostile_plists.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> plist_bodies()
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

bool write(const std::filesystem::path& folder, const std::vector<std::string>& inputs)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::ofstream file(folder / ("seed-" + std::to_string(i)), std::ios::binary);
        file.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
        if (!file) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::vector<std::string> handlers, pin, streaming;
    for (const std::string& body : plist_bodies()) {
        for (const char* line : {"POST /audioMode RTSP/1.0", "TEARDOWN rtsp://x/1 RTSP/1.0", "GET /info RTSP/1.0",
                                 "SETUP rtsp://x/1 RTSP/1.0"})
            handlers.push_back(request(line, body));
        pin.push_back(body);
        streaming.push_back(std::string(1, '\0') + body);
        streaming.push_back(std::string(1, '\1') + body);
    }
    // Answer decision: one PTR query for the AirPlay service, from port 5353 and from another.
    const std::string ptr("\0\0\0\0\0\1\0\0\0\0\0\0\x08_airplay\x04_tcp\x05local\0\0\x0c\0\x01", 37);
    const std::string mdns = std::string("\x01", 1) + static_cast<char>(ptr.size()) + ptr + std::string("\x00", 1) +
                             static_cast<char>(ptr.size()) + ptr;
    // Audio: a sync (control), then a 16-byte-payload packet 1 (data), then a resend of 3.
    std::string sync("\x90\xd4\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    std::string packet("\x80\x60\0\1\0\0\1\x60\0\0\0\0", 12);
    packet += std::string(16, 'a');
    std::string resent = std::string("\x80\xd6\0\0", 4) + "\x80\x60\0\3\0\0\4\x20\0\0\0\0" + std::string(16, 'b');
    auto record = [](bool control, const std::string& datagram) {
        return std::string(1, static_cast<char>((control ? 1 : 0) | (datagram.size() % 8) << 1)) +
               static_cast<char>(datagram.size() / 8) + datagram;
    };
    const std::string audio = record(true, sync) + record(false, packet) + record(true, resent);
    const std::string events = std::string("\x10\x03\x40\x07", 4) +
                               "EVENT/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"
                               "HTTP/1.1 200 OK\r\n\r\n";
    bool ok = write(dir / "fuzz_handlers", handlers) && write(dir / "fuzz_pin_pairing", pin) &&
              write(dir / "fuzz_streaming_info", streaming) && write(dir / "fuzz_mdns_answer", {mdns}) &&
              write(dir / "fuzz_audio_control", {audio}) && write(dir / "fuzz_event_channel", {events});
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    return ok ? 0 : 1;
}
