/*
 * Tests adapter text formatting, adapter enumeration against a fixture machine, mapping of
 * device-open failures to user-facing texts, and the per-adapter shared device cache. Each test
 * installs a fixture machine, either through `pg::setMachine`/`resetMachine` or a `ScopedMachine`,
 * before enumerating or opening devices, and expects enumeration to read that machine.
 * `GpuDevice::shared` is expected to give every caller of a LUID the same live device, to replace
 * a removed device for new callers, and to keep no device alive on its own.
 */
#include "video/gpu/gpu_device.h"

#include "tests/support/qstring_printer.h"
#include "tests/video/gpu_fixtures.h"
#include "video/gpu/gpu_device_context.h"

#include <gtest/gtest.h>

namespace {

namespace pg = platform::gpu;
using fixtures::decodingAdapter;

// Memory is in bytes; the `software` flag is the only change from the decoding adapter.
pg::AdapterFixture plain(const char* name, uint32_t vendor, uint32_t luidLow, uint64_t memory, bool software = false)
{
    pg::AdapterFixture a = decodingAdapter(name, vendor, luidLow, memory);
    a.desc.software = software;
    return a;
}

TEST(GpuAdapterText, NamesAndFailuresAreWrittenAsEverywhereElse)
{
    // A LUID prints as its high then low part, each as eight lowercase hex digits; an HRESULT
    // prints after the call name, zero-padded, so 1 becomes 0x00000001.
    EXPECT_EQ(luidText(0, 0xD2A5), QStringLiteral("00000000:0000d2a5"));
    EXPECT_EQ(luidText(0xABCDEF01, 0x10), QStringLiteral("abcdef01:00000010"));
    EXPECT_EQ(hresult("GetDesc1", static_cast<int32_t>(0x887A0002)), QStringLiteral("GetDesc1: HRESULT 0x887a0002"));
    EXPECT_EQ(hresult("X", 1), QStringLiteral("X: HRESULT 0x00000001"));
}

TEST(GpuAdapterEnumeration, ExcludesVirtualAndSoftwareAdaptersAndOrdersThePreferredFirst)
{
    pg::MachineFixture machine;
    // Software-flagged adapters, names containing "virtual" or "REMOTE", and the non-software
    // 0x1414 entry are the excluded rows expected below. In the expected order the 4 GiB RTX comes
    // ahead of the 6 GiB GTX, so included adapters are not ranked by memory alone.
    machine.adapters = {
        plain("Microsoft Basic Render Driver", 0x1414, 1, 0, true),
        plain("NVIDIA GeForce GTX 1660", 0x10DE, 2, 6ull << 30),
        plain("Intel(R) UHD Graphics", 0x8086, 3, 0),
        plain("AMD Radeon small", 0x1002, 4, 4ull << 30),
        plain("NVIDIA virtual GPU", 0x10DE, 5, 16ull << 30),
        plain("Parsec REMOTE display", 0x8086, 6, 0),
        plain("Microsoft Remote Display Adapter", 0x1414, 7, 0),
        plain("NVIDIA software", 0x10DE, 8, 0, true),
        plain("AMD Radeon big", 0x1002, 9, 8ull << 30),
        plain("NVIDIA GeForce rtx 3050", 0x10DE, 10, 4ull << 30),
    };
    // Clearing the Intel adapter's driver version is checked at `entries[4]`, where the Intel
    // adapter lands after sorting.
    machine.adapters[2].driverVersion.reset();
    pg::setMachine(machine);
    QString error;
    const std::vector<AdapterEntry> entries = enumerateAdapters(error);
    pg::resetMachine();
    EXPECT_TRUE(error.isEmpty());

    struct Expected {
        const char* name;
        const char* detail;
    };
    const Expected expected[] = {
        {"NVIDIA GeForce rtx 3050", ""},
        {"NVIDIA GeForce GTX 1660", ""},
        {"AMD Radeon big", ""},
        {"AMD Radeon small", ""},
        {"Intel(R) UHD Graphics", ""},
        {"NVIDIA virtual GPU", "已排除虚拟显示适配器"},  // excluded ones still by memory, then as listed
        {"Microsoft Basic Render Driver", "已排除软件适配器"},
        {"Parsec REMOTE display", "已排除虚拟显示适配器"},
        {"Microsoft Remote Display Adapter", "已排除虚拟或非 NVIDIA / AMD / Intel 适配器"},
        {"NVIDIA software", "已排除软件适配器"},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        const GpuAdapter& info = entries[i].info;
        EXPECT_EQ(info.name, QString::fromUtf8(expected[i].name)) << i;
        EXPECT_EQ(info.detail, QString::fromUtf8(expected[i].detail)) << i;
        // Enumeration only lists adapters: none has a ready device or probed capabilities, and
        // `excluded` holds exactly when a reason is given.
        EXPECT_EQ(info.excluded, !info.detail.isEmpty());
        EXPECT_FALSE(info.deviceReady);
        EXPECT_TRUE(info.capabilities.empty());
    }
    // A low part of 10 prints as 0000000a.
    EXPECT_EQ(entries[0].info.luid, QStringLiteral("00000000:0000000a"));
    EXPECT_EQ(entries[0].info.driverVersion, QStringLiteral("31.0.15.3758"));
    EXPECT_TRUE(entries[4].info.driverVersion.isEmpty());
}

TEST(GpuAdapterEnumeration, KeepsTheAdaptersFoundBeforeAFailure)
{
    pg::MachineFixture machine = fixtures::machineWith({fixtures::amd(), fixtures::nvidia()});
    // Failing at index 2 keeps the two adapters listed before it, and the failure's HRESULT is
    // kept as the error text.
    machine.enumerateFailureIndex = 2;
    machine.enumerateFailure = pg::kDeviceRemoved;
    pg::setMachine(machine);
    QString error;
    const auto entries = enumerateAdapters(error);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(error, QStringLiteral("EnumAdapters1: HRESULT 0x887a0005"));

    // A device on an adapter found before the failure still opens, and clears the text.
    GpuDevice device;
    // A successful open clears the earlier enumeration error.
    EXPECT_TRUE(device.open(QStringLiteral("00000000:00003000"), error));
    EXPECT_TRUE(error.isEmpty());
    // One behind it is not found, and the enumeration failure is what the caller hears.
    EXPECT_FALSE(device.open(QStringLiteral("00000000:00002000"), error));
    EXPECT_EQ(error, QStringLiteral("EnumAdapters1: HRESULT 0x887a0005"));
    EXPECT_EQ(device.context, nullptr);

    // When the factory cannot be created, nothing is listed, and kFail shows as 0x80004005.
    machine.createFactoryResult = pg::kFail;
    pg::setMachine(machine);
    error.clear();
    EXPECT_TRUE(enumerateAdapters(error).empty());
    EXPECT_EQ(error, QStringLiteral("CreateDXGIFactory1: HRESULT 0x80004005"));
    pg::resetMachine();
}

struct OpenCase {
    const char* name;
    pg::AdapterFixture adapter;
    const char* luid;
    const char* error;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class GpuDeviceOpenTest : public ::testing::TestWithParam<OpenCase> {};

// Every case must return no device, with exactly the listed error text.
TEST_P(GpuDeviceOpenTest, FailsWithAUserReadyText)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({GetParam().adapter}));
    QString error;
    EXPECT_EQ(GpuDevice::shared(QString::fromLatin1(GetParam().luid), error), nullptr);
    EXPECT_EQ(error, QString::fromUtf8(GetParam().error));
}

// The member pointer chooses which of the AMD fixture's HResults to fail.
pg::AdapterFixture failing(pg::HResult pg::AdapterFixture::*field, pg::HResult value)
{
    pg::AdapterFixture a = fixtures::amd();
    a.*field = value;
    return a;
}

// LuidComparedExactly asks for an uppercase "A" where the fixture's LUID text is lowercase, and
// expects it not to be found.
INSTANTIATE_TEST_SUITE_P(
    Failures, GpuDeviceOpenTest,
    ::testing::Values(OpenCase{"UnknownLuid", fixtures::amd(), "00000000:0000beef",
                               "找不到指定的硬件适配器 LUID：00000000:0000beef"},
                      OpenCase{"LuidComparedExactly", fixtures::amd(), "00000000:0000300A",
                               "找不到指定的硬件适配器 LUID：00000000:0000300A"},
                      OpenCase{"ExcludedAdapter", fixtures::amd(), "00000000:00001000", "已排除软件适配器"},
                      OpenCase{"DeviceCreation", failing(&pg::AdapterFixture::createDeviceResult, pg::kUnsupported),
                               "00000000:00003000", "D3D11CreateDevice: HRESULT 0x887a0004"},
                      OpenCase{"Multithread", failing(&pg::AdapterFixture::multithreadResult, pg::kInvalidArg),
                               "00000000:00003000", "ID3D10Multithread: HRESULT 0x80070057"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuDeviceShared, HandsEveryUserOfAnAdapterTheSameLiveDevice)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd(), fixtures::nvidia()}));
    const QString amd = QStringLiteral("00000000:00003000");
    // Starting from stale text checks that every successful call clears `error`.
    QString error = QStringLiteral("stale");
    std::shared_ptr<GpuDevice> first = GpuDevice::shared(amd, error);
    ASSERT_TRUE(first);
    EXPECT_TRUE(error.isEmpty());
    error = QStringLiteral("stale");
    EXPECT_EQ(GpuDevice::shared(amd, error), first);
    EXPECT_TRUE(error.isEmpty());
    std::shared_ptr<GpuDevice> other = GpuDevice::shared(QStringLiteral("00000000:00002000"), error);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);

    // A removed device is replaced for new users; its holders keep the old one.
    first->deviceContext()->device->markRemoved(pg::kDeviceRemoved);
    std::shared_ptr<GpuDevice> replacement = GpuDevice::shared(amd, error);
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, first);
    EXPECT_EQ(GpuDevice::shared(amd, error), replacement);

    // The map holds no device alive: once released, the next request makes a new one.
    std::weak_ptr<GpuDevice> watched = replacement;
    replacement.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(GpuDevice::shared(amd, error));
}

TEST(GpuDeviceShared, IsSafeFromManyThreadsAtOnce)
{
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    // Eight threads request the same LUID at once, each writing only its own slot; all must
    // receive one identical non-null device.
    std::vector<std::shared_ptr<GpuDevice>> devices(8);
    std::vector<std::thread> threads;
    for (auto& slot : devices)
        threads.emplace_back([&slot] {
            QString error;
            slot = GpuDevice::shared(QStringLiteral("00000000:00003000"), error);
        });
    for (auto& t : threads) t.join();
    for (const auto& d : devices) EXPECT_EQ(d, devices[0]);
    EXPECT_TRUE(devices[0]);
}

}  // namespace
