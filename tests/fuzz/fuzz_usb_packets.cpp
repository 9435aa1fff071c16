// The phone's side of a stream as bulk transfers: the input is cut into transfers at
// every 0xFF 0xFE pair and played to the receive loop of the scripted phone. Whatever
// the phone sends, every transfer of the host must stay one that a phone takes.
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    if (!phone.violations.empty()) {
        for (const std::string& v : phone.violations) std::fprintf(stderr, "host transfer refused: %s\n", v.c_str());
        std::abort();
    }
    return 0;
}
