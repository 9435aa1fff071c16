// The phone's side of a stream as bulk transfers: the input is cut into transfers at
// every 0xFF 0xFE pair and played to the receive loop of the scripted phone.
#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    install_test_table();
    scripted_phone_reset();
    ScriptedPhone& phone = scripted_phone();
    auto clock = std::make_shared<ManualQuickTimeClock>();
    phone.clock = clock;
    phone.switched = true;
    QuickTimeEnvironment environment;
    environment.clock = clock;
    environment.connectedPhones = [] { return std::vector<PhoneDevice>(); };
    TestHost host;
    QuickTime q(environment);
    q.SetUserData(&host);
    QuickTimeTestAccess::setSerial(q, "00008030-001A2D3E0C00802E");
    QuickTimeTestAccess::setRunning(q, 1);
    if (q.OpenForStreaming() != orvenk::UsbTransportResult::Ok) return 0;
    size_t start = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xFE) {
            phone.queue(std::vector<uint8_t>(data + start, data + i));
            start = i + 2;
        }
    }
    phone.queue(std::vector<uint8_t>(data + start, data + size));
    q.Stream();
    q.Drain();
    QuickTimeTestAccess::setRunning(q, 0);
    return 0;
}
