// The Android receiver's datagram handling with an open session: the input is cut into
// datagrams, each preceded by one byte that picks the sender (the phone or a stranger)
// and two bytes of length; the time moves by the sender byte's upper bits. Answers go to
// loopback ports nobody listens on.
#include "sources/android_receiver.h"
#include "sources/stream_traffic.h"
#include "tests/fuzz/channel_decoder.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<VideoDecoder> decoder = fuzz_channel_decoder([](const VideoFrame&, int) {});
    StreamTraffic traffic;
    int64_t now = 10'000'000'000;
    AndroidReceiver receiver(
        *decoder, traffic, [](const QString&) {}, [] {}, [&now] { return now; });
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    constexpr uint16_t kPhonePort = 9;
    const QByteArray session(16, 'p');
    receiver.receive(AndroidWire::packet(AndroidWire::Connect, session, 0, 0, 0, 0, 0, {}), loopback, kPhonePort, now);

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t sender = data[at];
        const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        now += int64_t(sender >> 1) * 1'000'000;
        receiver.receive(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)), loopback,
                         sender & 1 ? uint16_t(7) : kPhonePort, now);
        at += take;
    }
    return 0;
}
