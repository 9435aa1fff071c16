// The phone's video as the USB receiver of a channel takes it: sample buffers in the
// phone's feed packets, read by the capture session, whose format descriptions bring the
// parameter sets and whose samples bring NAL units after four-byte lengths, which the
// receiver turns into Annex-B access units for the channel's decoder. The session ends
// the stream at the first packet it refuses, and so does the harness.
//
// Every input starts from a receiver and a capture session made for it, and from a
// decoder reset to its constructed state. A picture the decoder hands on has a picture.
//
// Input: sample buffers, each after its length in three bytes (low byte first).
#include "sources/usb/usb_receiver.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/one_core.h"
#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"
#include "video/video_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The receiver's table and session, as only its tests and harnesses reach them.
class UsbReceiverTestAccess {
public:
    static quick_time_callbacks_t table() { return UsbReceiver::callbackTable(); }
    static QuickTime& session(UsbReceiver& r) { return *r.session_; }
};

namespace {

void frame_arrived(const VideoFrame& frame, int)
{
    if (frame.hasPicture()) return;
    std::fprintf(stderr, "the decoder handed on a frame without a picture\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzOneCore core;
    static VideoDecoder decoder(frame_arrived, VideoAcceleration::CpuOnly);
    static const bool installed = [] {
        static const quick_time_callbacks_t table = UsbReceiverTestAccess::table();
        return QuickTime::Init(&table);
    }();
    (void)installed;
    decoder.reset();

    UsbReceiver receiver(
        decoder, [](const QString&) {}, [] {}, [](const QString&) {});
    QuickTime& session = UsbReceiverTestAccess::session(receiver);
    session.SetUserData(&receiver);

    FuzzBytes in(data, size);
    while (!in.done()) {
        const std::string buffer = in.text(in.number(3));
        bool error = false;
        QuickTimeTestAccess::asyn(
            session, sample_buffers::packet(sample_buffers::kFeed, sample_buffers::Bytes(buffer.begin(), buffer.end())),
            error);
        if (error) break;
    }
    return 0;
}
