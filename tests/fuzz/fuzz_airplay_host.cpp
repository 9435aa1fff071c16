// What the AirPlay library's slots report to a channel's host, as a sender can steer them:
// codec reports with any sizes, access units with any bytes (the mirror thread hands on what
// the sender wrote, decrypted) and times, PIN texts, connection changes, resets and byte
// counts, all through the table the host gives the library, with a clock the input moves so
// that the five-second diagnostics report too.
//
// Input: records of an operation byte (low three bits; the upper five move the clock on by
// that many tenths of a second) and its operands:
//   0 codec report: a byte (bit 0: H.265), then source width and height, two bytes each
//   1 access unit: a byte (bit 0: H.265), a length in two bytes and the unit's bytes, then
//     eight bytes each of remote and local presentation time and two of arrival spread
//   2 PIN shown: a length byte and the text   3 connection state: a byte (bit 0)
//   4 mirror running: a byte (bit 0)   5 connection reset   6 video reset
//   7 bytes received: four bytes
#include "airplay/raop.h"
#include "sources/airplay_receiver.h"
#include "sources/stream_traffic.h"
#include "tests/fuzz/channel_decoder.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/idle_timing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<VideoDecoder> decoder = fuzz_channel_decoder([](const VideoFrame&, int) {});
    decoder->reset();
    StreamTraffic traffic;
    int64_t now = 10'000'000'000;
    AirPlayReceiver::Options options;
    options.monotonicNs = [&now] { return now; };
    options.wallMs = [] { return int64_t(1'700'000'000'000); };
    AirPlayReceiver receiver(
        *decoder, [](const QString&) {}, [](const QString&) {}, [] {}, [](const QString&) {}, traffic, options);
    raop_host_callbacks_t table = receiver.callbacks();
    void* host = table.host;

    FuzzBytes in(data, size);
    uint64_t packet_ns = 5'000'000'000;
    for (int records = 0; !in.done() && records < 256; ++records) {
        const uint8_t op = in.byte();
        now += int64_t(op >> 3) * 100'000'000;
        switch (op & 7) {
            case 0: {
                const video_codec_e codec = (in.byte() & 1) ? VIDEO_CODEC_H265 : VIDEO_CODEC_H264;
                const auto width = static_cast<unsigned short>(in.number(2));
                const auto height = static_cast<unsigned short>(in.number(2));
                table.codec_report(host, codec, width, height, 0, 0, width, height);
                break;
            }
            case 1: {
                const bool hevc = in.byte() & 1;
                std::string unit = in.text(in.number(2));
                video_decode_struct frame{};
                frame.is_h265 = hevc;
                frame.data = reinterpret_cast<unsigned char*>(unit.data());
                frame.data_len = static_cast<int>(unit.size());
                frame.nal_count = 1;
                frame.ntp_time_remote = in.number(8);
                frame.ntp_time_local = in.number(8);
                const uint64_t spread = in.number(2) * 1000;
                packet_ns += spread;
                frame.packet_start_ns = packet_ns;
                frame.packet_complete_ns = packet_ns + spread;
                frame.handover_ns = packet_ns + 2 * spread;
                frame.socket_backlog = static_cast<uint32_t>(spread);
                table.video_output(host, fuzz_idle_timing(), &frame);
                break;
            }
            case 2: {
                std::string text = in.text(in.byte() % 16);
                table.pin_display(host, text.data());
                break;
            }
            case 3:
                table.connection_state(host, in.byte() & 1);
                break;
            case 4:
                table.mirror_running(host, in.byte() & 1);
                break;
            case 5:
                table.connection_reset(host, 1);
                break;
            case 6:
                table.video_reset(host, RESET_TYPE_RTP_SHUTDOWN);
                break;
            case 7:
                table.bytes_received(host, static_cast<uint32_t>(in.number(4)));
                break;
        }
    }
    return 0;
}
