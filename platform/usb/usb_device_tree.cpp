/*
 * Builds a list of USB devices and their interfaces from sysfs entry names and attributes, and
 * gives each a desktop-style instance id. usb_scan_devices lists the folder in sorted order and
 * classifies each name. For device entries it reads the vendor, product, serial, product name and
 * bound driver. A second pass over interface entries then finds each parent's node. Every entry
 * that fails a step is recorded in skipped with a reason.
 */
#include "platform/usb/usb_device_tree.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>

namespace {

// sysfs attributes are short; anything longer is not a value we understand.
constexpr size_t kMaxAttributeBytes = 4096;
// The longest string a USB string descriptor can carry.
constexpr size_t kMaxSerialChars = 126;

// Reads the whole file, retrying interrupted reads. It gives nullopt when the file cannot be
// opened or read or exceeds kMaxAttributeBytes. Trailing newlines and NUL bytes are stripped, so
// "05ac\n" yields "05ac".
std::optional<std::string> read_attribute(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[512];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > kMaxAttributeBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// Basename of the driver a node is bound to; empty when unbound.
std::string bound_driver(const std::string& folder)
{
    char target[4096];
    // readlink does not terminate its output, so one byte is kept for the NUL written below; a
    // link such as ../../../bus/usb/drivers/usb yields usb.
    ssize_t n = ::readlink((folder + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? std::string(slash + 1) : std::string(target);
}

// Strict: exactly four hexadecimal digits, as the kernel writes idVendor and idProduct.
std::optional<unsigned> parse_id(const std::optional<std::string>& text)
{
    if (!text || text->size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // For "05ac" the value runs 0, 5, 0x5A, 0x5AC, that is 1452.
        value = value * 16 + unsigned(digit);
    }
    return value;
}

std::optional<unsigned> parse_small_hex(const std::optional<std::string>& text)
{
    // Accepts one or two hexadecimal digits in either case, as bInterfaceNumber is written; "0a"
    // gives 10.
    if (!text || text->empty() || text->size() > 2) return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value =
            value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return value;
}

// Decodes UTF-8 leniently: a malformed sequence becomes U+FFFD, never an error.
std::wstring widen(const std::string& text)
{
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else {
            // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a sequence, and each becomes one
            // U+FFFD.
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        // A malformed sequence (cut off by the end or by a byte that does not continue it,
        // written longer than needed, or naming no character) becomes one U+FFFD, and
        // reading goes on after the bytes that belonged to it.
        static const unsigned kShortest[4] = {0, 0x80, 0x800, 0x10000};
        size_t length = 1;
        // Stops early at the end of the text or at a byte that is not of the form 10xxxxxx; that
        // byte is not consumed and is read again as the next lead.
        while (length <= extra && i + length < text.size() &&
               (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + length]) & 0x3F);
            ++length;
        }
        // kShortest rejects overlong forms: C0 80 decodes to 0, below 0x80 for one extra byte, so
        // both bytes become one U+FFFD; leads F5 to F7 pass the mask but decode past 0x10FFFF.
        bool valid =
            length == extra + 1 && code >= kShortest[extra] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        out.push_back(valid ? static_cast<wchar_t>(code) : L'\uFFFD');
        i += length;
    }
    return out;
}

std::wstring hex4(unsigned value)
{
    wchar_t buffer[8];
    // Uppercase, zero-padded and masked to 16 bits: 0x5ac gives 05AC.
    std::swprintf(buffer, 8, L"%04X", value & 0xFFFFu);
    return buffer;
}

std::wstring hex2(unsigned value)
{
    wchar_t buffer[4];
    std::swprintf(buffer, 4, L"%02X", value & 0xFFu);
    return buffer;
}

// The serial stands in the instance id only when it could stand there on the desktop:
// printable ASCII without the separators of the id, and not too long. Otherwise the
// device is named after its port, as the desktop does for devices without a serial.
bool serial_fits_instance_id(const std::string& serial)
{
    // Spaces, control characters, DEL, backslash, comma and slash each reject the serial, as does
    // an empty one.
    if (serial.empty() || serial.size() > kMaxSerialChars) return false;
    return std::all_of(serial.begin(), serial.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '\\' && c != ',' && c != '/'; });
}

std::wstring driver_name(const std::string& driver)
{
    // libusb reaches a device through usbfs; that claim is what the filter driver is elsewhere.
    return driver == "usbfs" ? std::wstring(L"libusb0") : widen(driver);
}

enum class EntryKind { Device, Interface, Unknown };

// "usb1" (root hub), "1-1", "1-1.2.3" (devices), "1-1.2:1.0" (interface).
EntryKind classify(const std::string& name, std::string* parent)
{
    // A numeric component has 1 to 7 decimal digits.
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() < 8 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Root hubs such as usb1 are devices with an empty parent.
    if (name.rfind("usb", 0) == 0 && digits(name.substr(3))) {
        parent->clear();
        return EntryKind::Device;
    }
    size_t colon = name.find(':');
    std::string device = colon == std::string::npos ? name : name.substr(0, colon);
    size_t dash = device.find('-');
    // The text before ':' must be bus-port[.port...] with every part numeric, so 1- and 1-1..2 are
    // Unknown.
    if (dash == std::string::npos || !digits(device.substr(0, dash))) return EntryKind::Unknown;
    std::string ports = device.substr(dash + 1);
    size_t start = 0;
    for (;;) {
        size_t dot = ports.find('.', start);
        if (!digits(ports.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return EntryKind::Unknown;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (colon != std::string::npos) {
        std::string rest = name.substr(colon + 1);
        size_t dot = rest.find('.');
        // An interface suffix needs configuration.interface, both numeric, so 1-1:1 is Unknown.
        if (dot == std::string::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)))
            return EntryKind::Unknown;
        *parent = device;
        return EntryKind::Interface;
    }
    // A device's parent drops the last port: 1-1.2.3 gives 1-1.2, and 1-1, with a single port,
    // gives the root hub usb1.
    size_t lastDot = ports.rfind('.');
    *parent = lastDot == std::string::npos ? "usb" + device.substr(0, dash)
                                           : device.substr(0, dash + 1) + ports.substr(0, lastDot);
    return EntryKind::Device;
}

std::vector<std::string> folder_entries(const std::string& root, bool* opened)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(root.c_str());
    *opened = dir != nullptr;
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        // Names starting with '.' are skipped, which covers . and ..; sorting makes the order of
        // nodes and skipped independent of the directory's own order.
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

const char* usb_default_sysfs_root()
{
    return "/sys/bus/usb/devices";
}

UsbDeviceScan usb_scan_devices(const std::string& root, bool /*presentOnly*/)
{
    UsbDeviceScan scan;
    // scan.opened tells a folder that could not be opened apart from an empty one.
    std::vector<std::string> names = folder_entries(root, &scan.opened);

    std::map<std::string, size_t> devices;  // sysfs name -> index in scan.nodes
    std::vector<std::pair<std::string, std::string>> interfaces;
    // The first pass builds device nodes only, so in the second pass every interface can look its
    // parent up in devices, whatever order the names came in.
    for (const std::string& name : names) {
        std::string parent;
        EntryKind kind = classify(name, &parent);
        if (kind == EntryKind::Unknown) {
            scan.skipped.push_back(name + ": not a USB device or interface name");
            continue;
        }
        if (kind == EntryKind::Interface) {
            interfaces.emplace_back(name, parent);
            continue;
        }
        const std::string folder = root + "/" + name;
        std::optional<unsigned> vendor = parse_id(read_attribute(folder + "/idVendor"));
        std::optional<unsigned> product = parse_id(read_attribute(folder + "/idProduct"));
        if (!vendor || !product) {
            scan.skipped.push_back(name + ": vendor or product id missing or malformed");
            continue;
        }
        UsbDeviceNode node;
        node.vendorId = *vendor;
        node.productId = *product;
        node.serial = read_attribute(folder + "/serial").value_or(std::string());
        node.sysfsName = name;
        node.parentName = parent;
        // With vendor 0x05AC, product 0x12A8 and serial ABC the id is USB\VID_05AC&PID_12A8\ABC; a
        // serial that does not fit gives PORT_ and the sysfs name instead, such as PORT_1-1.2.
        std::wstring serialPart = serial_fits_instance_id(node.serial) ? widen(node.serial) : L"PORT_" + widen(name);
        node.instanceId = L"USB\\VID_" + hex4(*vendor) + L"&PID_" + hex4(*product) + L"\\" + serialPart;
        std::optional<std::string> productName = read_attribute(folder + "/product");
        // A product name over 256 bytes is not used, and friendlyName keeps its default.
        if (productName && productName->size() <= 256) node.friendlyName = widen(*productName);
        node.deviceDescription = L"USB Device (VID_" + hex4(*vendor) + L"&PID_" + hex4(*product) + L")";
        std::string driver = bound_driver(folder);
        if (!driver.empty()) node.service.push_back(driver_name(driver));
        // An index is stored rather than a pointer, because later push_backs may move the nodes.
        devices[name] = scan.nodes.size();
        scan.nodes.push_back(std::move(node));
    }

    for (const auto& [name, parent] : interfaces) {
        auto found = devices.find(parent);
        // An interface whose device was skipped or has no entry is skipped too.
        if (found == devices.end()) {
            scan.skipped.push_back(name + ": interface of an unknown device");
            continue;
        }
        const std::string folder = root + "/" + name;
        std::optional<unsigned> number = parse_small_hex(read_attribute(folder + "/bInterfaceNumber"));
        if (!number) {
            scan.skipped.push_back(name + ": interface number missing or malformed");
            continue;
        }
        // device refers into scan.nodes, so it must be used before the push_back below, which may
        // reallocate the vector.
        UsbDeviceNode& device = scan.nodes[found->second];
        UsbDeviceNode node;
        node.vendorId = device.vendorId;
        node.productId = device.productId;
        node.sysfsName = name;
        node.parentName = parent;
        // Interface 0 of entry 1-1.2:1.0 on that device gets
        // USB\VID_05AC&PID_12A8&MI_00\1-1.2:1.0.
        node.instanceId = L"USB\\VID_" + hex4(device.vendorId) + L"&PID_" + hex4(device.productId) + L"&MI_" +
                          hex2(*number) + L"\\" + widen(name);
        node.deviceDescription = L"USB Interface " + hex2(*number);
        std::string driver = bound_driver(folder);
        if (!driver.empty()) {
            node.service.push_back(driver_name(driver));
            // An interface held through usbfs gives its parent device a libusb0 upper filter,
            // added once however many of its interfaces are held that way.
            if (driver == "usbfs" && device.upperFilters.empty()) device.upperFilters.push_back(L"libusb0");
        }
        scan.nodes.push_back(std::move(node));
    }
    return scan;
}
