// A USB device folder built from the input, then scanned: records "name|attribute|value"
// separated by NUL bytes; the attribute "driver" makes the driver link.
#include "platform/usb/usb_device_tree.h"
#include "tests/fuzz/fuzz_scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A name becomes a folder or file only if it is non-empty, under 64 characters, does not start
// with a dot (so never "." or ".."), and has no slash, which keeps each path one level below its
// parent.
bool plain_name(const std::string& name)
{
    return !name.empty() && name.size() < 64 && name[0] != '.' && name.find('/') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzScratch scratch("corvane-fuzz-usb");
    const fs::path& root = scratch.path();
    std::error_code ignored;
    // Only the device folder is cleared, so one input's records never reach the next; driver
    // folders stay and are reused.
    fs::remove_all(root / "devices", ignored);
    fs::create_directories(root / "devices");
    fs::create_directories(root / "drivers");
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // At most 32 records, and the last runs to the end of the input: "a|b|c\0d|e" gives "a|b|c"
    // and "d|e", and the second is skipped for lacking a second bar.
    for (int records = 0; start < text.size() && records < 32; ++records) {
        size_t end = text.find('\0', start);
        std::string record = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Bars after the second stay in the value.
        size_t a = record.find('|'), b = a == std::string::npos ? a : record.find('|', a + 1);
        if (b == std::string::npos) continue;
        std::string name = record.substr(0, a), attribute = record.substr(a + 1, b - a - 1),
                    value = record.substr(b + 1);
        if (!plain_name(name) || !plain_name(attribute)) continue;
        fs::create_directories(root / "devices" / name, ignored);
        if (attribute == "driver") {
            if (!plain_name(value)) continue;
            fs::create_directories(root / "drivers" / value, ignored);
            // A link that already exists fails into the ignored error.
            fs::create_directory_symlink(root / "drivers" / value, root / "devices" / name / "driver", ignored);
        } else {
            std::ofstream(root / "devices" / name / attribute, std::ios::binary) << value;
        }
    }
    UsbDeviceScan scan = usb_scan_devices((root / "devices").string(), true);
    // Whatever the folders hold, every scanned node needs an instance id, a description and a
    // friendly name without NUL.
    for (const UsbDeviceNode& node : scan.nodes)
        if (node.instanceId.empty() || node.deviceDescription.empty() ||
            node.friendlyName.find(L'\0') != std::wstring::npos)
            std::abort();
    return 0;
}
