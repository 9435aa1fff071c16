// The TCP stream a mirroring sender writes, to the mirror thread of a stream set up with a
// known key: the harness connects from loopback, writes the input as it is and closes its
// side; the thread frames it into packets, dispatches codec, video (decrypted with the
// stream's key stream), heartbeat and streaming-info packets to the host's slots, and ends
// at the end of the stream or at a fatal packet. The seeds are streams a sender writes.
//
// Input: a first byte of options (bit 0: the host refuses the codec; bit 1: the client's
// frame-rate data is shown), then the stream.
#include "airplay/raop.h"
#include "airplay/raop_rtp_mirror.h"
#include "tests/airplay/test_client.h"
#include "tests/fuzz/idle_timing.h"
#include "tests/fuzz/mirror_stream_keys.h"
#include "tests/fuzz/quiet_logger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Host {
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool refuse_codec = false;
};

Host& host()
{
    static Host h;
    return h;
}

raop_host_callbacks_t callbacks()
{
    raop_host_callbacks_t table;
    std::memset(&table, 0, sizeof table);
    table.host = &host();
    table.video_output = [](void*, raop_ntp_s*, video_decode_struct* unit) {
        // The unit must be readable whole, as a decoder reads it.
        std::vector<unsigned char> copy(unit->data, unit->data + unit->data_len);
    };
    table.codec_report = [](void* h, video_codec_e, unsigned short, unsigned short, unsigned short, unsigned short,
                            unsigned short, unsigned short) { return static_cast<Host*>(h)->refuse_codec ? -1 : 0; };
    table.mirror_paused = [](void*) {};
    table.mirror_resumed = [](void*) {};
    table.video_reset = [](void*, reset_type_e) {};
    table.connection_reset = [](void*, int) {};
    table.bytes_received = [](void*, uint32_t) {};
    table.mirror_running = [](void* h, bool running) {
        Host* host = static_cast<Host*>(h);
        std::lock_guard hold(host->lock);
        host->running = running;
        host->changed.notify_all();
    };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Host& h = host();
    h.refuse_codec = data[0] & 1;
    const raop_host_callbacks_t table = callbacks();
    raop_rtp_mirror_t* mirror = raop_rtp_mirror_init(fuzz_quiet_logger(), &table, fuzz_idle_timing(), "127.0.0.1", 4,
                                                     mirror_stream_keys::kStreamKey);
    if (!mirror) std::abort();
    raop_rtp_mirror_init_aes(mirror, &mirror_stream_keys::kConnectionId);
    // Generous limits: the stream ends with the input, never by a timer.
    const raop_mirror_timeouts_t timeouts{60'000'000'000ULL, 60'000'000'000ULL, 60'000'000'000ULL};
    raop_rtp_mirror_set_timeouts(mirror, &timeouts);
    unsigned short port = 0;
    raop_rtp_mirror_start(mirror, &port, data[0] & 2);
    if (port == 0) std::abort();

    TestClient sender;
    if (!sender.connect(port)) std::abort();
    // The thread may end the stream before all of it is sent.
    sender.send_raw(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    sender.finish_sending();
    {
        std::unique_lock hold(h.lock);
        if (!h.changed.wait_for(hold, std::chrono::seconds(30), [&h] { return !h.running; })) std::abort();
    }
    sender.close();
    raop_rtp_mirror_destroy(mirror);
    return 0;
}
