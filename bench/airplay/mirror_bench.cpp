// The mirror path: decryption with the Annex-B rewrite beside raw AES-128-CTR over the same
// bytes, and the latency from a sender's write to the host's video callback on loopback.

#include "airplay/logger.h"
#include "airplay/mirror_buffer.h"
#include "airplay/mirror_packet.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp_mirror.h"
#include "airplay/utils.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/stream_host.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

const unsigned char STREAM_KEY[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
constexpr uint64_t CONNECTION_ID = 42;
constexpr size_t CIPHER_BUDGET = 64u << 20;

// The NAL units of a payload of about `size` bytes, about 1400 bytes each with their prefix.
std::vector<Bytes> video_units(size_t size)
{
    std::vector<Bytes> units;
    size_t used = 0;
    while (used < size) {
        size_t unit = std::min<size_t>(1400, size - used);
        if (unit <= 4) {
            units.back().append(unit, '\x11');
            break;
        }
        units.push_back(Bytes(unit - 4, '\x21'));
        used += unit;
    }
    return units;
}

// Consecutive payloads encrypted with one running key stream, as a sender sends them, and
// what the receiver must make of each: the same units behind start codes.
struct CipherRing {
    std::vector<Bytes> units;
    Bytes plain;
    Bytes annexb;
    std::vector<Bytes> payloads;
    explicit CipherRing(size_t size)
        : units(video_units(size)), plain(mirror_length_prefixed(units)), annexb(mirror_annexb(units))
    {
        // Enough payloads that the key set-up at each wrap (two SHA-512 digests and a new
        // cipher context) stays out of the per-payload figure.
        size_t count = std::max<size_t>(1, std::min<size_t>(4096, CIPHER_BUDGET / plain.size()));
        MirrorSender sender(STREAM_KEY, CONNECTION_ID);
        for (size_t i = 0; i < count; ++i) payloads.push_back(sender.encrypt(plain));
    }
};

void set_bytes(benchmark::State& state, size_t size)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

double seconds_of(const std::function<void()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Decryption with the Annex-B rewrite, timed beside raw AES-128-CTR decrypting the same
// payloads with the same running key stream in the same run ("ratio" = ours / raw AES).
// The two take turns at going first, so that each reads a cold payload half the time.
// Every payload must come out as the sender's units behind start codes.
void BM_MirrorDecryptAndRewrite(benchmark::State& state)
{
    CipherRing ring(static_cast<size_t>(state.range(0)));
    const size_t size = ring.plain.size();
    mirror_buffer_t* buffer = mirror_buffer_init(nullptr, STREAM_KEY);
    unsigned char key[16], iv[16];
    mirror_sender_derive(STREAM_KEY, CONNECTION_ID, key, iv);
    EVP_CIPHER_CTX* raw = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> received(size), out(size), rawOut(size);
    size_t next = 0;
    uint64_t turn = 0;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        if (next == 0) {
            mirror_buffer_init_aes(buffer, &CONNECTION_ID);
            EVP_DecryptInit_ex(raw, EVP_aes_128_ctr(), nullptr, key, iv);
        }
        int count = 0;
        // The receive into the payload buffer, then decryption and the rewrite.
        const auto mineWork = [&] {
            std::memcpy(received.data(), ring.payloads[next].data(), size);
            mirror_buffer_decrypt(buffer, received.data(), out.data(), static_cast<int>(size));
            count = mirror_nal_to_annexb(nullptr, out.data(), static_cast<int>(size), false);
        };
        const auto referenceWork = [&] {
            std::memcpy(received.data(), ring.payloads[next].data(), size);
            int length = 0;
            EVP_DecryptUpdate(raw, rawOut.data(), &length, received.data(), static_cast<int>(size));
            benchmark::DoNotOptimize(rawOut.data());
        };
        // The first to run reads the payload cold and the second warm: take turns.
        double mine = 0;
        if (turn++ % 2 == 0) {
            mine = seconds_of(mineWork);
            reference += seconds_of(referenceWork);
        } else {
            reference += seconds_of(referenceWork);
            mine = seconds_of(mineWork);
        }
        if (count != static_cast<int>(ring.units.size()) || std::memcmp(out.data(), ring.annexb.data(), size) != 0) {
            state.SkipWithError("a payload did not come out as its units behind start codes");
            break;
        }
        ours += mine;
        state.SetIterationTime(mine);
        next = (next + 1) % ring.payloads.size();
    }
    set_bytes(state, size);
    state.counters["units"] = static_cast<double>(ring.units.size());
    if (reference > 0) state.counters["ratio"] = ours / reference;
    EVP_CIPHER_CTX_free(raw);
    mirror_buffer_destroy(buffer);
}

BENCHMARK(BM_MirrorDecryptAndRewrite)->RangeMultiplier(8)->Range(1 << 10, 2 << 20)->UseManualTime();

// 60 access units a second at 20 Mbit/s through a mirror stream on loopback; the counters
// report the median and 99th percentile from the sender's write to the host callback, and
// every unit that arrives must hold the sender's NAL units behind start codes.
void BM_MirrorLatency(benchmark::State& state)
{
    constexpr int FPS = 60;
    constexpr size_t FRAME_BYTES = 20000000 / 8 / FPS;
    constexpr int FRAMES = 180;
    logger_t* logger = logger_init();
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
    StreamHost host;
    const std::vector<Bytes> units = video_units(FRAME_BYTES);
    const Bytes payload = mirror_length_prefixed(units);
    const Bytes expected = mirror_annexb(units);
    std::vector<uint64_t> arrivals(FRAMES + 1, 0);
    std::atomic<int> delivered{0};
    std::atomic<int> damaged{0};
    host.on_frame = [&](const video_decode_struct& unit) {
        if (unit.nal_count != static_cast<int>(units.size()) || unit.data_len != static_cast<int>(expected.size()) ||
            std::memcmp(unit.data, expected.data(), expected.size()) != 0)
            damaged.fetch_add(1);
        int i = delivered.load();
        if (i <= FRAMES) arrivals[static_cast<size_t>(i)] = utils_monotonic_ns();
        delivered.store(i + 1);
    };
    raop_host_callbacks_t callbacks = stream_callbacks(&host);
    raop_rtp_mirror_t* mirror = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, STREAM_KEY);
    raop_rtp_mirror_init_aes(mirror, &CONNECTION_ID);
    unsigned short port = 0;
    raop_rtp_mirror_start(mirror, &port, false);
    MirrorSender sender(STREAM_KEY, CONNECTION_ID);
    sender.connect(port);
    std::vector<uint64_t> latencies;
    for (auto _ : state) {
        delivered = 0;
        latencies.clear();
        std::vector<uint64_t> sent(FRAMES, 0);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < FRAMES; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / FPS) * i);
            sent[static_cast<size_t>(i)] = utils_monotonic_ns();
            sender.send_video(payload, 0x83AA7E9000000000ULL + static_cast<uint64_t>(i));
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (delivered.load() < FRAMES && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int got = std::min(delivered.load(), FRAMES);
        for (int i = 0; i < got; ++i)
            latencies.push_back(arrivals[static_cast<size_t>(i)] - sent[static_cast<size_t>(i)]);
    }
    std::sort(latencies.begin(), latencies.end());
    if (damaged.load() != 0) state.SkipWithError("a delivered unit did not hold the sender's NAL units");
    if (latencies.size() != static_cast<size_t>(FRAMES)) state.SkipWithError("not every access unit arrived");
    if (!latencies.empty()) {
        state.counters["p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
        state.counters["p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
        state.counters["frames"] = static_cast<double>(latencies.size());
    }
    raop_rtp_mirror_destroy(mirror);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

BENCHMARK(BM_MirrorLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
