/*
 * Checks which USB instance ids isPhoneParent accepts as phones, and which sysfs devices
 * connectedPhones lists. apple_id builds ids for a sweep of product numbers, and a parameterised
 * suite covers id forms: letter case, interface suffixes, digit counts and missing parts. The
 * sysfs tests build a FakeSysfsTree and check the serial, name and libusbFilter of each listed
 * phone, and that an unreadable root gives an empty list.
 */
#include "sources/usb/phone_device.h"
#include "tests/platform/usb/fake_sysfs_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include "tests/support/case_name.h"

namespace {

// Prints the product as at least four upper-case hex digits after the fixed vendor part, then
// appends tail. For example, 0x12A8 gives USB\VID_05AC&PID_12A8\00008030ABC. The 64-character
// buffer is ample for four digits plus the prefix.
std::wstring apple_id(unsigned product, const wchar_t* tail = L"\\00008030ABC")
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"USB\\VID_05AC&PID_%04X", product);
    return buffer + std::wstring(tail);
}

TEST(PhoneParent, AcceptsExactlyTheMaskedProductIds)
{
    const std::vector<unsigned> accepted = {0x1290, 0x1291, 0x1292, 0x1293, 0x1294, 0x1297, 0x1299, 0x129A,
                                            0x129C, 0x129D, 0x129E, 0x129F, 0x12A0, 0x12A1, 0x12A2, 0x12A3,
                                            0x12A4, 0x12A5, 0x12A6, 0x12A8, 0x12A9, 0x12AA, 0x12AB, 0x12AC};
    // Sweeps 0x1280 to 0x12B0 inclusive, so both neighbours of the accepted band are checked, as
    // are the gaps inside it such as 0x1295 and 0x12A7. std::hex makes a failure print the product
    // in hex.
    for (unsigned product = 0x1280; product <= 0x12B0; ++product) {
        bool expected = std::find(accepted.begin(), accepted.end(), product) != accepted.end();
        EXPECT_EQ(isPhoneParent(apple_id(product)), expected) << std::hex << product;
    }
}

struct IdCase {
    const wchar_t* id;
    bool phone;
};

// Narrows the wide id to chars for gtest's output and case names, writing '?' for any character at
// or above 128.
void PrintTo(const IdCase& c, std::ostream* os)
{
    for (const wchar_t* p = c.id; *p; ++p) *os << char(*p < 128 ? *p : '?');
}

class PhoneParentIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(PhoneParentIds, Decides)
{
    EXPECT_EQ(isPhoneParent(GetParam().id), GetParam().phone);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PhoneParentIds,
    ::testing::Values(IdCase{L"USB\\VID_05AC&PID_12A8\\00008030001A2B3C", true},
                      IdCase{L"usb\\vid_05ac&pid_12a8\\00008030001a2b3c", true},      // any letter case
                      IdCase{L"USB\\VID_05AC&PID_12A8&MI_00\\6&1234&0&0000", false},  // one interface
                      IdCase{L"USB\\VID_05AC&PID_12A8\\SERIAL&MI_01", false},
                      IdCase{L"USB\\VID_05AC&PID_1295\\SERIAL", false},
                      IdCase{L"USB\\VID_05AC&PID_12AD\\SERIAL", false},
                      IdCase{L"USB\\VID_05AD&PID_12A8\\SERIAL", false},   // another vendor
                      IdCase{L"USB\\VID_05AC&PID_2A8\\SERIAL", false},    // three digits
                      IdCase{L"USB\\VID_05AC&PID_012A8\\SERIAL", false},  // five digits
                      IdCase{L"USB\\VID_05AC&PID_12A8", false},           // no backslash after the id
                      IdCase{L"USB\\VID_05AC&PID_12G8\\SERIAL", false}, IdCase{L"USB\\VID_05AC&PID_", false},
                      IdCase{L"", false}),
    [](const testing::TestParamInfo<IdCase>& info) {
        // The case index goes to numberedCaseName along with the printed id; this covers the last
        // case, whose id is empty.
        return numberedCaseName(info.index, testing::PrintToString(info.param));
    });

TEST(ConnectedPhones, ListsPhoneParentsWithSerialNameAndFilter)
{
    FakeSysfsTree tree;
    // The arguments are the sysfs name, vendor, product, serial and an optional product string.
    // 1-1 is an accepted phone with two interfaces.
    tree.device("1-1", "05ac", "12a8", "00008030abcDEF", "iPhone");
    tree.interface("1-1:1.0", "00");
    // The third argument is the interface's bound driver. Only 1-1 has one bound to usbfs, and
    // only phones[0] has libusbFilter set.
    tree.interface("1-1:1.1", "01", "usbfs");        // claimed by libusb
    tree.device("1-2", "05ac", "12a8", "NOFILTER");  // no product string: description as name
    tree.interface("1-2:1.0", "00", "usbhid");
    tree.device("1-3", "05ac", "1295", "IPOD");  // not an accepted product
    tree.device("1-4", "046d", "0825", "WEBCAM", "Webcam");
    // A device whose vendor attribute cannot be read as a number.
    tree.attribute("1-5", "idVendor", "garbage");  // skipped, scan goes on

    // Two phones, in tree order. 1-3 is dropped for its product, 1-4 for its vendor and 1-5 for
    // its attribute.
    std::vector<PhoneDevice> phones = connectedPhones(true, tree.devicesPath());
    ASSERT_EQ(phones.size(), 2u);

    // The vendor and product appear upper-cased in the id, while the serial is appended exactly as
    // sysfs holds it.
    EXPECT_EQ(phones[0].instanceId, L"USB\\VID_05AC&PID_12A8\\00008030abcDEF");
    EXPECT_EQ(phones[0].serial, L"00008030abcDEF");  // letter case as reported
    EXPECT_EQ(phones[0].name, L"iPhone");
    EXPECT_TRUE(phones[0].libusbFilter);

    EXPECT_EQ(phones[1].serial, L"NOFILTER");
    EXPECT_FALSE(phones[1].name.empty());
    EXPECT_NE(phones[1].name, L"iPhone");
    EXPECT_FALSE(phones[1].libusbFilter);

    // With false as the first argument, the same two phones are still listed from this tree.
    EXPECT_EQ(connectedPhones(false, tree.devicesPath()).size(), 2u);
}

TEST(ConnectedPhones, UnreadableTreeGivesAnEmptyList)
{
    // A root path that does not exist.
    EXPECT_TRUE(connectedPhones(true, "/nonexistent/corvane/usb").empty());
}

}  // namespace
