// The descriptors a phone returns to the device side of the screen-capture transport, from
// the scripted phone behind the libusb calls: the device descriptor, each configuration's
// head and then the whole of it, the active configuration and the mode, read as the
// session's preflight and the configuration check read them.
//
// Input: the active configuration, the mode reply's first byte (0xFF: unanswered), a
// product byte (its low five bits move the product id through the phone range), then up to
// 16 configurations, each after its length in two bytes (little-endian).
#include "tests/sources/usb/scripted_phone.h"
#include "tests/sources/usb/test_host.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    install_test_table();
    scripted_phone_reset();
    ScriptedPhone& phone = scripted_phone();
    auto clock = std::make_shared<ManualQuickTimeClock>();
    phone.clock = clock;
    phone.active = phone.baselineActive = data[0];
    phone.modeByte = data[1] == 0xFF ? -1 : data[1];
    phone.product = static_cast<uint16_t>(0x1290 + (data[2] & 0x1F));
    phone.normalConfigs.clear();
    size_t at = 3;
    while (at + 2 <= size && phone.normalConfigs.size() < 16) {
        size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        phone.normalConfigs.emplace_back(data + at, data + at + length);
        at += length;
    }
    phone.captureConfigs = phone.normalConfigs;

    TestHost host;
    QuickTimeEnvironment environment;
    environment.clock = clock;
    environment.connectedPhones = [] {
        PhoneDevice device;
        device.serial = L"00008030001A2D3E0C00802E";
        return std::vector<PhoneDevice>{device};
    };
    QuickTime q(environment);
    q.SetUserData(&host);
    q.ReadDescriptorSnapshot();
    q.HasQuickTimeConfigurationDescriptor();
    q.CloseHandle();
    q.ReadOnlyPreflightSnapshot();
    return 0;
}
