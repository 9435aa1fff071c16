// The phone's video as the USB receiver of a channel takes it: parameter sets and samples of
// NAL units after four-byte lengths, which the receiver turns into Annex-B access units for
// the channel's decoder. Two ways in:
//   - sample buffers in the phone's feed packets, read by the capture session, whose format
//     descriptions bring the parameter sets and whose samples bring the units. The session
//     ends the stream at the first packet it refuses, and so does the harness. The session
//     checks the units' lengths before it hands a sample on;
//   - the calls of the receiver's table themselves, with any bytes, any lengths and any
//     times, and the session's resets between them: the receiver's own checks.
//
// Every input starts from a receiver and a capture session made for it, and from a
// decoder reset to its constructed state. A picture the decoder hands on has a picture.
//
// Input: a byte whose bit 0 picks the way in, then
//   0: sample buffers, each after its length in three bytes (low byte first);
//   1: records of an operation byte (low two bits) and its operands:
//      0 parameter sets: the SPS after its length in two bytes, then the PPS likewise
//      1 a sample: its length in three bytes, its bytes, its time in eight (100 ns units)
//      2 the session's reset   3 the format: width and height, two bytes each
#include "sources/usb/usb_receiver.h"
#include "tests/fuzz/channel_decoder.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/sample_buffers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The receiver's table and session, as only its tests and harnesses reach them.
class UsbReceiverTestAccess {
public:
    static const quick_time_callbacks_t& table()
    {
        static const quick_time_callbacks_t made = UsbReceiver::callbackTable();
        return made;
    }
    static QuickTime& session(UsbReceiver& r) { return *r.session_; }
};

namespace {

void frame_arrived(const VideoFrame& frame, int)
{
    if (frame.hasPicture()) return;
    std::fprintf(stderr, "the decoder handed on a frame without a picture\n");
    std::abort();
}

const uint8_t* bytes_of(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

void through_the_session(UsbReceiver& receiver, FuzzBytes& in)
{
    QuickTime& session = UsbReceiverTestAccess::session(receiver);
    session.SetUserData(&receiver);
    while (!in.done()) {
        const std::string buffer = in.text(in.number(3));
        bool error = false;
        QuickTimeTestAccess::asyn(
            session, sample_buffers::packet(sample_buffers::kFeed, sample_buffers::Bytes(buffer.begin(), buffer.end())),
            error);
        if (error) break;
    }
}

void through_the_table(UsbReceiver& receiver, FuzzBytes& in)
{
    const quick_time_callbacks_t& table = UsbReceiverTestAccess::table();
    while (!in.done()) {
        switch (in.byte() & 3) {
            case 0: {
                const std::string sps = in.text(in.number(2));
                const std::string pps = in.text(in.number(2));
                table.video_parameter_sets(&receiver, bytes_of(sps), unsigned(sps.size()), bytes_of(pps),
                                           unsigned(pps.size()));
                break;
            }
            case 1: {
                const std::string sample = in.text(in.number(3));
                const auto time = static_cast<int64_t>(in.number(8));
                table.video_h264_sample(&receiver, bytes_of(sample), unsigned(sample.size()), time);
                break;
            }
            case 2:
                table.video_disconnect(&receiver);
                break;
            case 3: {
                const auto width = static_cast<unsigned>(in.number(2));
                table.video_format(&receiver, width, static_cast<unsigned>(in.number(2)));
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<VideoDecoder> decoder = fuzz_channel_decoder(frame_arrived);
    static const bool installed = QuickTime::Init(&UsbReceiverTestAccess::table());
    (void)installed;
    decoder->reset();

    UsbReceiver receiver(
        *decoder, [](const QString&) {}, [] {}, [](const QString&) {});
    FuzzBytes in(data, size);
    if (in.byte() & 1)
        through_the_table(receiver, in);
    else
        through_the_session(receiver, in);
    return 0;
}
