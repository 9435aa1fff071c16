// The phone's side of a stream as bulk transfers: the input is cut into transfers at
// every 0xFF 0xFE pair and played to the receive loop of the scripted phone.
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StreamingSession session;
    if (session.opened != orvenk::UsbTransportResult::Ok) return 0;
    ScriptedPhone& phone = scripted_phone();
    size_t start = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xFE) {
            phone.queue(std::vector<uint8_t>(data + start, data + i));
            start = i + 2;
        }
    }
    phone.queue(std::vector<uint8_t>(data + start, data + size));
    session.stream();
    return 0;
}
