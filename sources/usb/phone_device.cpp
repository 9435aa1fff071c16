/*
 * Decides from an instance id whether a USB node is an accepted phone, and builds the phone list
 * from a device-tree scan. The id is upper-cased for the checks only, so the serial keeps its
 * case. The vendor prefix must match, interface ids are refused, and the four hex product digits
 * must land on a set bit of the mask.
 */
#include "sources/usb/phone_device.h"

#include "platform/usb/usb_device_tree.h"

#include <cwchar>
#include <cwctype>

namespace {

constexpr wchar_t kApplePrefix[] = L"USB\\VID_05AC&PID_";
constexpr size_t kApplePrefixLength = 17;
constexpr unsigned long kFirstPhoneProduct = 0x1290;
constexpr unsigned long kPhoneProductMask = 0x1F7FF69F;  // bit n accepts product 0x1290 + n

bool has_libusb(const std::vector<std::wstring>& entries)
{
    for (const std::wstring& entry : entries) {
        // The match ignores case but must cover the whole entry, so a longer name starting with
        // libusb0 does not count.
        if (entry.size() == 7 && ::wcsncasecmp(entry.c_str(), L"libusb0", 7) == 0) return true;
    }
    return false;
}

}  // namespace

bool isPhoneParent(const std::wstring& instanceId)
{
    std::wstring id = instanceId;
    for (wchar_t& c : id) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (id.compare(0, kApplePrefixLength, kApplePrefix) != 0) return false;
    if (id.find(L"&MI_") != std::wstring::npos) return false;
    // Exactly four hexadecimal digits, then a backslash. Checked by hand rather than with
    // wcstoul, which would also take a sign, leading blanks or a "0x" prefix.
    if (id.size() <= kApplePrefixLength + 4 || id[kApplePrefixLength + 4] != L'\\') return false;
    unsigned long product = 0;
    for (size_t i = kApplePrefixLength; i < kApplePrefixLength + 4; ++i) {
        wchar_t c = id[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = unsigned(c - L'0');
        else if (c >= L'A' && c <= L'F')
            digit = unsigned(c - L'A' + 10);
        else
            return false;
        product = product * 16 + digit;
    }
    // The mask covers bits 0..28, products 0x1290 to 0x12AC; PID_12A8 is 24 above the first and
    // tests bit 24.
    if (product < kFirstPhoneProduct || product - kFirstPhoneProduct > 28) return false;
    return (kPhoneProductMask >> (product - kFirstPhoneProduct)) & 1u;
}

std::vector<PhoneDevice> connectedPhones(bool presentOnly)
{
    return connectedPhones(presentOnly, usb_default_sysfs_root());
}

std::vector<PhoneDevice> connectedPhones(bool presentOnly, const std::string& sysfsRoot)
{
    std::vector<PhoneDevice> phones;
    UsbDeviceScan scan = usb_scan_devices(sysfsRoot, presentOnly);
    for (const UsbDeviceNode& node : scan.nodes) {
        // With presentOnly, nodes not marked present are skipped here as well.
        if (presentOnly && !node.present) continue;
        if (!isPhoneParent(node.instanceId)) continue;
        PhoneDevice phone;
        phone.instanceId = node.instanceId;
        size_t slash = node.instanceId.rfind(L'\\');
        // An accepted id has a backslash right after the product digits, so the serial is the text
        // after the last backslash.
        phone.serial = slash == std::wstring::npos ? node.instanceId : node.instanceId.substr(slash + 1);
        phone.name = node.friendlyName.empty() ? node.deviceDescription : node.friendlyName;
        phone.libusbFilter = has_libusb(node.service) || has_libusb(node.upperFilters) || has_libusb(node.lowerFilters);
        phones.push_back(std::move(phone));
    }
    return phones;
}
