/*
 * Tests usb_scan_devices on fake sysfs trees. The cases are a missing folder, and a small tree
 * whose nodes get instance ids, names, parents, services and filters. Entries with bad or missing
 * id files must be skipped with a reason while good ones stay listed. Serials unfit for an id fall
 * back to the port name, and product strings with malformed UTF-8 are decoded. Each test builds
 * its own FakeSysfsTree, scans its devices folder and looks nodes up by sysfs folder name.
 */
#include "platform/usb/usb_device_tree.h"
#include "tests/platform/usb/fake_sysfs_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include "tests/support/case_name.h"

namespace {

// Linear search by sysfsName; it returns null when absent, so tests can assert before
// dereferencing.
const UsbDeviceNode* find_node(const UsbDeviceScan& scan, const std::string& name)
{
    auto it =
        std::find_if(scan.nodes.begin(), scan.nodes.end(), [&](const UsbDeviceNode& n) { return n.sysfsName == name; });
    return it == scan.nodes.end() ? nullptr : &*it;
}

TEST(UsbDeviceTree, MissingFolderIsNotOpened)
{
    UsbDeviceScan scan = usb_scan_devices("/nonexistent/corvane/usb", true);
    EXPECT_FALSE(scan.opened);
    EXPECT_TRUE(scan.nodes.empty());
}

TEST(UsbDeviceTree, DevicesAndInterfacesGetDesktopInstanceIds)
{
    FakeSysfsTree tree;
    tree.device("usb1", "1d6b", "0002");
    tree.device("1-1", "05ac", "12a8", "00008030ABCdef", "iPhone");
    tree.interface("1-1:1.0", "00");
    tree.interface("1-1:1.2", "02", "usbfs");
    tree.device("1-1.4", "046d", "0825");  // no serial, no product string

    UsbDeviceScan scan = usb_scan_devices(tree.devicesPath(), true);
    ASSERT_TRUE(scan.opened);
    EXPECT_TRUE(scan.skipped.empty());

    const UsbDeviceNode* phone = find_node(scan, "1-1");
    ASSERT_NE(phone, nullptr);
    // Vendor and product ids come out as upper-case hex, and the serial keeps its original letter
    // case as the last part.
    EXPECT_EQ(phone->instanceId, L"USB\\VID_05AC&PID_12A8\\00008030ABCdef");
    EXPECT_EQ(phone->friendlyName, L"iPhone");
    // Expected parents follow the folder names: 1-1 sits under usb1, and both 1-1.4 and the
    // interface 1-1:1.2 sit under 1-1.
    EXPECT_EQ(phone->parentName, "usb1");
    EXPECT_EQ(phone->service, std::vector<std::wstring>{L"usb"});
    EXPECT_EQ(phone->upperFilters, std::vector<std::wstring>{L"libusb0"});  // interface 2 claimed through usbfs

    const UsbDeviceNode* claimed = find_node(scan, "1-1:1.2");
    ASSERT_NE(claimed, nullptr);
    // An interface id adds MI_ and its bInterfaceNumber to the device's ids and ends in its own
    // folder name; its usbfs binding shows as the service libusb0.
    EXPECT_EQ(claimed->instanceId, L"USB\\VID_05AC&PID_12A8&MI_02\\1-1:1.2");
    EXPECT_EQ(claimed->service, std::vector<std::wstring>{L"libusb0"});
    EXPECT_EQ(claimed->parentName, "1-1");

    const UsbDeviceNode* webcam = find_node(scan, "1-1.4");
    ASSERT_NE(webcam, nullptr);
    // Without a serial the id ends in PORT_ plus the folder name; with no product file
    // friendlyName stays empty, yet a description is still filled in.
    EXPECT_EQ(webcam->instanceId, L"USB\\VID_046D&PID_0825\\PORT_1-1.4");
    EXPECT_TRUE(webcam->friendlyName.empty());
    EXPECT_FALSE(webcam->deviceDescription.empty());
    EXPECT_EQ(webcam->parentName, "1-1");
}

// One malformed sibling placed next to the good device 2-1; label only names and prints the case.
struct BadEntry {
    const char* label;
    const char* name;
    const char* vendor;  // nullptr: no file
    const char* product;
};

// Makes gtest print only the label instead of dumping the struct's bytes.
void PrintTo(const BadEntry& c, std::ostream* os)
{
    *os << c.label;
}

class UsbDeviceTreeBadEntry : public ::testing::TestWithParam<BadEntry> {};

TEST_P(UsbDeviceTreeBadEntry, IsSkippedWithAReasonAndTheRestIsListed)
{
    const BadEntry& bad = GetParam();
    FakeSysfsTree tree;
    tree.device("2-1", "05ac", "12a8", "GOOD");
    if (bad.vendor) tree.attribute(bad.name, "idVendor", bad.vendor);
    if (bad.product) tree.attribute(bad.name, "idProduct", bad.product);
    // With neither id file, an empty uevent file still creates the folder, so the scanner meets an
    // entry it must skip.
    if (!bad.vendor && !bad.product) tree.attribute(bad.name, "uevent", "");

    UsbDeviceScan scan = usb_scan_devices(tree.devicesPath(), true);
    ASSERT_EQ(scan.nodes.size(), 1u) << bad.label;
    EXPECT_EQ(scan.nodes[0].sysfsName, "2-1");
    ASSERT_EQ(scan.skipped.size(), 1u) << bad.label;
    // rfind from position 0 checks that the reason starts with the folder name followed by ": ".
    EXPECT_EQ(scan.skipped[0].rfind(std::string(bad.name) + ": ", 0), 0u) << scan.skipped[0];
}

// Vendor values carry their own newline because attribute writes raw contents; "empty product"
// writes an empty file, which differs from writing no file.
INSTANTIATE_TEST_SUITE_P(Garbage, UsbDeviceTreeBadEntry,
                         ::testing::Values(BadEntry{"no id files", "3-1", nullptr, nullptr},
                                           BadEntry{"vendor too long", "3-1", "05ac5\n", "12a8\n"},
                                           BadEntry{"vendor not hex", "3-1", "zzzz\n", "12a8\n"},
                                           BadEntry{"empty product", "3-1", "05ac\n", ""},
                                           BadEntry{"binary junk", "3-1", "\x01\x02\xff\xfe", "12a8\n"},
                                           BadEntry{"odd folder name", "3-x", "05ac\n", "12a8\n"},
                                           BadEntry{"interface of no device", "9-9:1.0", nullptr, nullptr}),
                         CaseName());

TEST(UsbDeviceTree, OversizedOrOddSerialFallsBackToThePortName)
{
    FakeSysfsTree tree;
    tree.device("1-2", "05ac", "12a8", std::string(200, 'A'));
    tree.device("1-3", "05ac", "12a8", "has\\backslash");
    tree.attribute("1-4", "idVendor", "05ac\n");
    tree.attribute("1-4", "idProduct", "12a8\n");
    // 1-4 is made with attribute rather than device so that a 10000-byte serial without a newline
    // can be written; it has no driver link, yet it must still be listed.
    tree.attribute("1-4", "serial", std::string(10000, 'B'));  // unreadably long

    UsbDeviceScan scan = usb_scan_devices(tree.devicesPath(), true);
    ASSERT_EQ(scan.nodes.size(), 3u);
    // Nodes are checked by position, so they are expected in folder name order. A 200-character
    // serial, a backslash, or an over-long file all give PORT_ plus the folder name.
    EXPECT_EQ(scan.nodes[0].instanceId, L"USB\\VID_05AC&PID_12A8\\PORT_1-2");
    EXPECT_EQ(scan.nodes[1].instanceId, L"USB\\VID_05AC&PID_12A8\\PORT_1-3");
    EXPECT_EQ(scan.nodes[2].instanceId, L"USB\\VID_05AC&PID_12A8\\PORT_1-4");
}

// utf16_from_utf8's tests expect one replacement per byte of an overlong or surrogate sequence,
// but here each such sequence gives a single U+FFFD: C0 AF and ED A0 80 each become one
// replacement.
TEST(UsbDeviceTree, ProductNamesAreDecodedLeniently)
{
    struct Case {
        const char* product;
        std::wstring friendlyName;
    } cases[] = {
        {"Cam\xc3\xa9ra \xe2\x82\xac", L"Cam\u00e9ra \u20ac"},
        {"ab\xe2\x82", L"ab\uFFFD"},  // cut off by the end
        {"\xe0"
         "A",
         L"\uFFFDA"},  // cut off just before the end
        {"\xf0\x9f"
         "xy",
         L"\uFFFDxy"},  // cut off by a byte that is no continuation
        {"a\xc0\x80"
         "b",
         L"a\uFFFDb"},                // a NUL written long
        {"\xc0\xaf", L"\uFFFD"},      // "/" written long
        {"\xed\xa0\x80", L"\uFFFD"},  // a surrogate
        {"\xff"
         "x",
         L"\uFFFDx"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, since every case reuses entry 1-2.
        FakeSysfsTree tree;
        tree.device("1-2", "05ac", "12a8", {}, c.product);
        UsbDeviceScan scan = usb_scan_devices(tree.devicesPath(), true);
        ASSERT_EQ(scan.nodes.size(), 1u) << c.product;
        EXPECT_EQ(scan.nodes[0].friendlyName, c.friendlyName) << c.product;
    }
}

}  // namespace
