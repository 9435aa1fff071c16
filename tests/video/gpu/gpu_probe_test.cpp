/*
 * Parameterised tests for GpuDevice::probe on fake machines built from platform::gpu fixtures.
 * Each ProbeCase gives a machine, the LUID the probe should select, the expected error text and
 * the nine capability details expected for the first adapter row. One suite checks the report's
 * fields, and another checks its text description and its JSON form against the same cases.
 * Further tests cover the default machine, the cache when the FFmpeg build check fails, concurrent
 * probes from several threads, and the exact text and JSON of a report built by hand.
 */
#include "video/gpu/gpu_device.h"

#include "tests/support/qstring_printer.h"
#include "tests/video/gpu_fixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace pg = platform::gpu;

// Per-capability detail texts that the probe reports, compared as UTF-8. kCreated is the only one
// whose capability is expected to have configurationCreated set.
const char* const kCreated = "解码配置创建成功";
const char* const kUnsupported = "驱动不支持此 profile / 像素格式";
const char* const kNoConfig = "此尺寸没有解码配置";
const char* const kNoUsable = "没有 FFmpeg 可用的非加密解码配置";

// selectedLuid and error are compared as whole strings, so an empty value expects an empty field
// in the report.
struct ProbeCase {
    const char* name;
    pg::MachineFixture machine;
    const char* selectedLuid;
    const char* error;
    // The nine capability details of the first adapter row, in probe order (empty: none).
    std::vector<const char*> details;
};

// Prints only the case name, so gtest output names the machine instead of dumping the struct's
// bytes.
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Replaces the adapter's whole decode profile list, so only the given profiles are offered.
pg::AdapterFixture withProfiles(pg::AdapterFixture a, std::vector<pg::DecodeProfileFixture> profiles)
{
    a.decodeProfiles = std::move(profiles);
    return a;
}

// NV12 is the default output format. Main10 profiles pass P010 explicitly, because the probe rows
// expect P010 for Main10.
pg::DecodeProfileFixture profile(pg::DecodeProfile p, pg::Format f = pg::Format::Nv12)
{
    return pg::DecodeProfileFixture{p, f};
}

// Builds a machine that holds just the one given adapter.
pg::MachineFixture only(pg::AdapterFixture a)
{
    pg::MachineFixture m;
    m.adapters = {std::move(a)};
    return m;
}

// Each details vector follows the nine probe rows in order: H.264 High, HEVC Main and HEVC Main10,
// each at 1920×1080, 998×2160 and 3840×2160. The same order appears in the table inside the first
// test.
std::vector<ProbeCase> probeCases()
{
    using P = pg::DecodeProfile;
    std::vector<ProbeCase> cases;
    // With only the software adapter, the first row is excluded and no adapter qualifies. The
    // details stay empty, which the test reads as the excluded branch.
    cases.push_back({"SoftwareAdapterOnly", pg::softwareOnlyMachine(), "", "没有通过解码配置探测的硬件适配器", {}});
    // The machine this program runs on: its CPU-backed graphics device passes every
    // combination, the software adapter stays excluded behind it.
    cases.push_back(
        {"ThisMachine", pg::defaultMachine(), "00000000:00000800", "", std::vector<const char*>(9, kCreated)});
    // One adapter that offers every profile is expected to give kCreated on all nine rows.
    cases.push_back(
        {"EveryCombination", only(fixtures::amd()), "00000000:00003000", "", std::vector<const char*>(9, kCreated)});
    // Offering only H.264 leaves the three H.264 rows created and gives kUnsupported on the six
    // HEVC rows.
    cases.push_back({"H264Only",
                     only(withProfiles(fixtures::intel(), {profile(P::H264VldNoFgt)})),
                     "00000000:00004000",
                     "",
                     {kCreated, kCreated, kCreated, kUnsupported, kUnsupported, kUnsupported, kUnsupported,
                      kUnsupported, kUnsupported}});
    // Each of these profiles is given the same two configurations. The expectations keep the three
    // H.264 rows created, while every HEVC row reports kNoUsable.
    pg::DecodeProfileFixture shortSlices[3] = {profile(P::H264VldNoFgt), profile(P::HevcVldMain),
                                               profile(P::HevcVldMain10, pg::Format::P010)};
    for (auto& p : shortSlices) p.configs = {pg::DecoderConfig{false, 2}, pg::DecoderConfig{true, 1}};
    cases.push_back({"ShortSliceConfigurationsOnly",
                     only(withProfiles(fixtures::amd(), {shortSlices[0], shortSlices[1], shortSlices[2]})),
                     "00000000:00003000",
                     "",
                     {kCreated, kCreated, kCreated, kNoUsable, kNoUsable, kNoUsable, kNoUsable, kNoUsable, kNoUsable}});
    // small limits H.264 to 1920×1088, so only the 1920×1080 row fits. 998×2160 is narrow enough
    // but taller than 1088, so it gets kNoConfig, and so does 3840×2160.
    pg::DecodeProfileFixture small = profile(P::H264VldNoFgt);
    small.maxWidth = 1920;
    small.maxHeight = 1088;
    // HEVC Main fails when the decoder is created and Main10 fails the format check. Each failure
    // fills its three rows with the call name and the HRESULT text. The adapter is still selected
    // because its H.264 1080p row was created.
    pg::DecodeProfileFixture failingCreate = profile(P::HevcVldMain);
    failingCreate.createDecoderResult = pg::kFail;
    pg::DecodeProfileFixture failingQuery = profile(P::HevcVldMain10, pg::Format::P010);
    failingQuery.checkFormatResult = pg::kInvalidArg;
    cases.push_back({"SizesAndDriverFailures",
                     only(withProfiles(fixtures::amd(), {small, failingCreate, failingQuery})),
                     "00000000:00003000",
                     "",
                     {kCreated, kNoConfig, kNoConfig, "CreateVideoDecoder: HRESULT 0x80004005",
                      "CreateVideoDecoder: HRESULT 0x80004005", "CreateVideoDecoder: HRESULT 0x80004005",
                      "CheckVideoDecoderFormat: HRESULT 0x80070057", "CheckVideoDecoderFormat: HRESULT 0x80070057",
                      "CheckVideoDecoderFormat: HRESULT 0x80070057"}});
    // Main10 is offered with NV12 instead of P010 and is the only profile. Every row, H.264
    // included, is then expected to report kUnsupported, and no adapter is selected.
    pg::AdapterFixture wrongFormat = withProfiles(fixtures::amd(), {profile(P::HevcVldMain10, pg::Format::Nv12)});
    cases.push_back({"NoAdapterPasses", only(wrongFormat), "", "没有通过解码配置探测的硬件适配器",
                     std::vector<const char*>(9, kUnsupported)});
    // Both adapters pass every row. The expected LUID differs from the one selected when the first
    // fixture stands alone, so the choice follows a preference order, not the order in which
    // adapters were added.
    pg::MachineFixture twoQualify = only(fixtures::amd());
    twoQualify.adapters.push_back(fixtures::nvidia());
    cases.push_back({"FirstInPreferenceOrderIsSelected", twoQualify, "00000000:00002000", "",
                     std::vector<const char*>(9, kCreated)});
    // Enumeration fails at index 1. The adapter found before the failure is still selected, and
    // the failure text becomes the report's error.
    pg::MachineFixture brokenEnumeration = only(fixtures::amd());
    brokenEnumeration.adapters.push_back(fixtures::nvidia());
    brokenEnumeration.enumerateFailureIndex = 1;
    cases.push_back({"EnumerationFailureKeepsItsText", brokenEnumeration, "00000000:00003000",
                     "EnumAdapters1: HRESULT 0x80004005", std::vector<const char*>(9, kCreated)});
    return cases;
}

class GpuProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(GpuProbeTest, RecommendsTheFirstAdapterThatCreatesADecoder)
{
    const ProbeCase& c = GetParam();
    // The case's machine is set up for the life of this object, so the probe below runs against
    // it.
    fixtures::ScopedMachine machine(c.machine);
    const GpuReport report = GpuDevice::probe();
    // Every case expects a ready build; only the adapter side of the report varies between cases.
    EXPECT_TRUE(report.buildReady());
    EXPECT_EQ(report.selectedLuid, QString::fromLatin1(c.selectedLuid));
    EXPECT_EQ(report.error, QString::fromUtf8(c.error));
    // Even failing cases must list an adapter, because the first row is inspected in either
    // branch.
    ASSERT_FALSE(report.adapters.empty());
    const GpuAdapter& first = report.adapters.front();
    // Empty details stand for the excluded software adapter: it is not ready and no capability is
    // probed on it.
    if (c.details.empty()) {
        EXPECT_TRUE(first.excluded);
        EXPECT_FALSE(first.deviceReady);
        EXPECT_TRUE(first.capabilities.empty());
        return;
    }
    EXPECT_TRUE(first.deviceReady);
    EXPECT_EQ(first.detail, QStringLiteral("D3D11VA 设备初始化成功"));
    ASSERT_EQ(first.capabilities.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(first.capabilities[i].detail, QString::fromUtf8(c.details[i])) << i;
        // configurationCreated must agree with the detail: it is true exactly when the detail is
        // kCreated.
        EXPECT_EQ(first.capabilities[i].configurationCreated,
                  QString::fromUtf8(c.details[i]) == QString::fromUtf8(kCreated));
    }
    // Expected codec, profile, width and height for each row. Rows 6 to 8 are Main10 and are the
    // only rows at 10 bits with P010.
    const char* order[9][4] = {
        {"H.264", "High", "1920", "1080"},  {"H.264", "High", "998", "2160"},  {"H.264", "High", "3840", "2160"},
        {"HEVC", "Main", "1920", "1080"},   {"HEVC", "Main", "998", "2160"},   {"HEVC", "Main", "3840", "2160"},
        {"HEVC", "Main10", "1920", "1080"}, {"HEVC", "Main10", "998", "2160"}, {"HEVC", "Main10", "3840", "2160"}};
    for (size_t i = 0; i < 9; ++i) {
        const GpuCapability& cap = first.capabilities[i];
        EXPECT_EQ(cap.codec, QString::fromLatin1(order[i][0]));
        EXPECT_EQ(cap.profile, QString::fromLatin1(order[i][1]));
        // Sizes are compared as text so the table can hold all four fields as strings.
        EXPECT_EQ(QString::number(cap.width), QString::fromLatin1(order[i][2]));
        EXPECT_EQ(QString::number(cap.height), QString::fromLatin1(order[i][3]));
        EXPECT_EQ(cap.bitDepth, i >= 6 ? 10 : 8);
        EXPECT_EQ(cap.pixelFormat, i >= 6 ? QStringLiteral("P010") : QStringLiteral("NV12"));
    }
}

// The same machines as the diagnostics dialog and the JSON report show them.
TEST_P(GpuProbeTest, DescribesTheReportAsTextAndJson)
{
    const ProbeCase& c = GetParam();
    fixtures::ScopedMachine machine(c.machine);
    const GpuReport report = GpuDevice::probe();
    const QString text = report.description();
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QJsonObject json = report.json();

    // The first line names the FFmpeg build. Every case here has all three backends, so the line
    // ends with the D3D11VA, H.264 and HEVC status for that build.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FFmpeg ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" · D3D11VA 可用 · H.264 可用 · HEVC 可用")));
    EXPECT_EQ(lines.last(),
              QStringLiteral("以上为指定格式和尺寸的驱动配置探测；实际码流仍需验证，不表示正在使用 GPU 解码。"));
    // The selected-device marker appears exactly once when a LUID is selected, and not at all
    // otherwise.
    EXPECT_EQ(text.count(QStringLiteral("（优先设备）")), *c.selectedLuid ? 1 : 0);
    // A non-empty error is the third line from the end, preceded by a blank line. It is followed
    // by a blank line and then the closing notice, as in the hand-made report below.
    if (*c.error) {
        EXPECT_EQ(lines[lines.size() - 3], QString::fromUtf8(c.error));
        EXPECT_TRUE(lines[lines.size() - 4].isEmpty());
    }

    // The first adapter's block: name, driver, identity, detail, then one line per capability.
    const GpuAdapter& first = report.adapters.front();
    // The adapter block is found by its heading line. The heading carries the selected-device
    // marker only when this adapter's LUID is the selected one.
    const qsizetype at =
        lines.indexOf(first.name + (first.luid == report.selectedLuid ? QStringLiteral("（优先设备）") : QString()));
    // At least three lines must come before the heading: the two build lines and a blank line, as
    // the full text in the hand-made test shows.
    ASSERT_GE(at, 3) << text.toStdString();
    EXPECT_TRUE(lines[at - 1].isEmpty());
    EXPECT_EQ(lines[at + 1], first.driverVersion.isEmpty() ? QStringLiteral("驱动未提供版本信息")
                                                           : QStringLiteral("驱动版本 ") + first.driverVersion);
    // Memory is shown in MiB by shifting out 20 bits, so 8589934592 bytes gives 8192. The vendor
    // is shown as four zero-padded lowercase hex digits.
    EXPECT_EQ(lines[at + 2], QStringLiteral("LUID %1 · vendor 0x%2 · 显存 %3 MiB")
                                 .arg(first.luid)
                                 .arg(first.vendorId, 4, 16, QLatin1Char('0'))
                                 .arg(first.dedicatedVideoMemory >> 20));
    EXPECT_EQ(lines[at + 3],
              c.details.empty() ? QStringLiteral("已排除软件适配器") : QStringLiteral("D3D11VA 设备初始化成功"));
    const char* shapes[9] = {
        "H.264 High · 8-bit 4:2:0 · NV12 · 1920×1080",   "H.264 High · 8-bit 4:2:0 · NV12 · 998×2160",
        "H.264 High · 8-bit 4:2:0 · NV12 · 3840×2160",   "HEVC Main · 8-bit 4:2:0 · NV12 · 1920×1080",
        "HEVC Main · 8-bit 4:2:0 · NV12 · 998×2160",     "HEVC Main · 8-bit 4:2:0 · NV12 · 3840×2160",
        "HEVC Main10 · 10-bit 4:2:0 · P010 · 1920×1080", "HEVC Main10 · 10-bit 4:2:0 · P010 · 998×2160",
        "HEVC Main10 · 10-bit 4:2:0 · P010 · 3840×2160"};
    // Each capability line is indented by two spaces and holds the shape, a colon and the detail.
    // kCreated is displayed as a separate, shorter text instead of itself.
    for (size_t i = 0; i < c.details.size(); ++i) {
        const QString detail = QString::fromUtf8(c.details[i]);
        const QString shown = detail == QString::fromUtf8(kCreated) ? QStringLiteral("配置可用") : detail;
        EXPECT_EQ(lines[at + 4 + static_cast<qsizetype>(i)],
                  QStringLiteral("  ") + QString::fromUtf8(shapes[i]) + QStringLiteral("：") + shown);
    }

    // The JSON must mirror the report's adapters one by one. Capability contents are checked only
    // for the first adapter.
    EXPECT_TRUE(json["buildReady"].toBool());
    EXPECT_EQ(json["selectedLuid"].toString(), QString::fromLatin1(c.selectedLuid));
    EXPECT_EQ(json["error"].toString(), QString::fromUtf8(c.error));
    const QJsonArray adapters = json["adapters"].toArray();
    ASSERT_EQ(static_cast<size_t>(adapters.size()), report.adapters.size());
    for (qsizetype a = 0; a < adapters.size(); ++a) {
        const QJsonObject row = adapters[a].toObject();
        const GpuAdapter& want = report.adapters[static_cast<size_t>(a)];
        EXPECT_EQ(row["name"].toString(), want.name);
        EXPECT_EQ(row["luid"].toString(), want.luid);
        EXPECT_EQ(row["vendorId"].toInteger(), want.vendorId);
        EXPECT_EQ(row["dedicatedVideoMemory"].toInteger(), static_cast<qint64>(want.dedicatedVideoMemory));
        EXPECT_EQ(row["excluded"].toBool(), want.excluded);
        EXPECT_EQ(row["deviceReady"].toBool(), want.deviceReady);
        EXPECT_EQ(row["detail"].toString(), want.detail);
        EXPECT_EQ(static_cast<size_t>(row["capabilities"].toArray().size()), want.capabilities.size());
    }
    const QJsonArray capabilities = adapters[0].toObject()["capabilities"].toArray();
    // When the case has no details, the first adapter's JSON capability array must be empty as
    // well.
    ASSERT_EQ(static_cast<size_t>(capabilities.size()), c.details.size());
    for (qsizetype i = 0; i < capabilities.size(); ++i) {
        const QJsonObject cap = capabilities[i].toObject();
        const QString detail = QString::fromUtf8(c.details[static_cast<size_t>(i)]);
        EXPECT_EQ(cap["detail"].toString(), detail);
        EXPECT_EQ(cap["configurationCreated"].toBool(), detail == QString::fromUtf8(kCreated));
        EXPECT_EQ(cap["chroma"].toString(), QStringLiteral("4:2:0"));
        EXPECT_EQ(cap["bitDepth"].toInt(), i >= 6 ? 10 : 8);
    }
}

// Each case becomes a named instance of both parameterised tests, so a failure names the machine
// it ran on.
INSTANTIATE_TEST_SUITE_P(Machines, GpuProbeTest, ::testing::ValuesIn(probeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside test fixtures the probe recommends the CPU-backed device: a ready adapter of its
// own, not NVIDIA's (which would switch on the forced NVIDIA decoding policy).
TEST(GpuProbeDefaultMachine, RecommendsTheCpuBackedDeviceAsAReadyAdapter)
{
    // Probes the default machine, with no scoped fixture machine in place.
    pg::resetMachine();
    const GpuReport report = GpuDevice::probe();
    // Two rows are expected: the CPU-backed device first and the excluded software adapter second.
    ASSERT_EQ(report.adapters.size(), 2u);
    const GpuAdapter& device = report.adapters[0];
    EXPECT_EQ(device.luid, report.selectedLuid);
    EXPECT_EQ(device.name, QStringLiteral("Corvane CPU Graphics"));
    EXPECT_NE(device.vendorId, 0x10DEu);
    EXPECT_FALSE(device.excluded);
    EXPECT_TRUE(device.deviceReady);
    const GpuAdapter& software = report.adapters[1];
    EXPECT_TRUE(software.excluded);
    EXPECT_EQ(software.detail, QStringLiteral("已排除软件适配器"));
    EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    // cachedProbe is expected to select the same adapter as the fresh probe on this machine.
    EXPECT_EQ(GpuDevice::cachedProbe().selectedLuid, device.luid);
}

TEST(GpuProbeCache, AFailedBuildCheckProbesNoAdapterAndKeepsTheCache)
{
    // The first cachedProbe on a machine with one good adapter fills the cache with a report that
    // selects it.
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd()}));
    const GpuReport good = GpuDevice::cachedProbe();
    EXPECT_EQ(good.selectedLuid, QStringLiteral("00000000:00003000"));

    pg::MachineFixture noHevc = fixtures::machineWith({fixtures::amd()});
    // Switching off the HEVC backend fails the build check. The expected report then has no
    // adapters at all, a build error, and HEVC marked missing in its first line.
    noHevc.backend.hevc = false;
    pg::setMachine(noHevc);
    const GpuReport report = GpuDevice::probe();
    EXPECT_FALSE(report.hevcD3d11);
    EXPECT_TRUE(report.h264D3d11);
    EXPECT_TRUE(report.adapters.empty());
    EXPECT_EQ(report.error,
              QStringLiteral("FFmpeg 缺少 D3D11VA / H.264 / HEVC 硬件后端，请重新运行 scripts/build-ffmpeg.sh"));
    const QStringList lines = report.description().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" · HEVC 缺失")));
    EXPECT_EQ(lines[lines.size() - 3], report.error);
    // The failed probe must leave the cached good report in place.
    EXPECT_EQ(GpuDevice::cachedProbe().selectedLuid, good.selectedLuid);

    // With a good cache, the cached copy is returned without probing the changed machine.
    pg::setMachine(pg::softwareOnlyMachine());
    EXPECT_EQ(GpuDevice::cachedProbe().selectedLuid, good.selectedLuid);
}

// Probes run at once from several threads (the shell's task, channel workers, a camera
// start) each on devices of their own; the cache ends with a whole report.
TEST(GpuProbeCache, ProbesFromSeveralThreadsAtOnceEachGiveTheWholeReport)
{
    // The two adapter fixtures give three report rows, and the test expects nine capabilities on
    // each of the first two.
    fixtures::ScopedMachine machine(fixtures::machineWith({fixtures::amd(), fixtures::nvidia()}));
    std::vector<GpuReport> reports(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < reports.size(); ++i)
        threads.emplace_back([&reports, i] { reports[i] = i % 2 ? GpuDevice::probe() : GpuDevice::cachedProbe(); });
    for (auto& t : threads) t.join();
    // Every report must be complete, whichever path produced it and whenever it ran.
    for (const GpuReport& report : reports) {
        EXPECT_EQ(report.selectedLuid, QStringLiteral("00000000:00002000"));
        ASSERT_EQ(report.adapters.size(), 3u);
        EXPECT_EQ(report.adapters[0].capabilities.size(), 9u);
        EXPECT_EQ(report.adapters[1].capabilities.size(), 9u);
    }
    const GpuReport cached = GpuDevice::cachedProbe();
    EXPECT_EQ(cached.selectedLuid, QStringLiteral("00000000:00002000"));
    EXPECT_EQ(cached.adapters.size(), 3u);
}

// A report filled in by hand, independent of any machine. It has one ready, selected adapter with
// one created and one failing capability, one excluded adapter with no driver version and no
// memory, and an error. hevcD3d11 is left unset, which the tests expect to make buildReady false
// and to show HEVC as missing in the text.
GpuReport handMadeReport()
{
    GpuReport report;
    report.ffmpegVersion = QStringLiteral("5.1.9");
    report.avformatVersion = QStringLiteral("59.27.100");
    report.d3d11va = report.h264D3d11 = true;
    report.fileMedia = true;
    report.selectedLuid = QStringLiteral("00000000:00002000");
    GpuAdapter nvidia;
    nvidia.name = QStringLiteral("NVIDIA GeForce RTX 4070");
    nvidia.luid = QStringLiteral("00000000:00002000");
    nvidia.driverVersion = QStringLiteral("31.0.15.3758");
    nvidia.vendorId = 0x10DE;
    nvidia.deviceId = 0x2786;
    // 8 GiB, which the text shows as 8192 MiB after the 20-bit shift.
    nvidia.dedicatedVideoMemory = 8589934592ull;
    nvidia.deviceReady = true;
    nvidia.detail = QStringLiteral("D3D11VA 设备初始化成功");
    nvidia.capabilities = {GpuCapability{"H.264", "High", "NV12", 8, 1920, 1080, true, "解码配置创建成功"},
                           GpuCapability{"HEVC", "Main10", "P010", 10, 3840, 2160, false, "此尺寸没有解码配置"}};
    GpuAdapter intel;
    intel.name = QStringLiteral("Intel(R) UHD Graphics");
    intel.luid = QStringLiteral("00000000:00004000");
    intel.vendorId = 0x8086;
    intel.excluded = true;
    intel.detail = QStringLiteral("已排除虚拟显示适配器");
    report.adapters = {nvidia, intel};
    report.error = QStringLiteral("some failure");
    return report;
}

TEST(GpuReportText, DescribesTheBuildEachAdapterAndEachCapability)
{
    // The description is compared whole, which fixes its layout: two build lines, a blank line
    // before each adapter block, the error, a blank line, then the closing notice.
    const QString expected = QStringLiteral(
        "FFmpeg 5.1.9 · D3D11VA 可用 · H.264 可用 · HEVC 缺失\n"
        "MP4 / MOV 文件读取 可用 · avformat 59.27.100\n"
        "\n"
        "NVIDIA GeForce RTX 4070（优先设备）\n"
        "驱动版本 31.0.15.3758\n"
        "LUID 00000000:00002000 · vendor 0x10de · 显存 8192 MiB\n"
        "D3D11VA 设备初始化成功\n"
        "  H.264 High · 8-bit 4:2:0 · NV12 · 1920×1080：配置可用\n"
        "  HEVC Main10 · 10-bit 4:2:0 · P010 · 3840×2160：此尺寸没有解码配置\n"
        "\n"
        "Intel(R) UHD Graphics\n"
        "驱动未提供版本信息\n"
        "LUID 00000000:00004000 · vendor 0x8086 · 显存 0 MiB\n"
        "已排除虚拟显示适配器\n"
        "\n"
        "some failure\n"
        "\n"
        "以上为指定格式和尺寸的驱动配置探测；实际码流仍需验证，不表示正在使用 GPU 解码。");
    EXPECT_EQ(handMadeReport().description(), expected);
}

TEST(GpuReportText, JsonCarriesEveryFieldUnderItsKey)
{
    // buildReady comes out false because hevcD3d11 was never set. Large values such as the memory
    // size must survive as 64-bit integers.
    const QJsonObject json = handMadeReport().json();
    EXPECT_EQ(json["scope"].toString(), QStringLiteral("build_and_driver_configuration_probe"));
    EXPECT_FALSE(json["buildReady"].toBool());
    EXPECT_TRUE(json["h264D3d11"].toBool());
    EXPECT_EQ(json["selectedLuid"].toString(), QStringLiteral("00000000:00002000"));
    EXPECT_EQ(json["avformatVersion"].toString(), QStringLiteral("59.27.100"));
    const QJsonObject adapter = json["adapters"].toArray()[0].toObject();
    EXPECT_EQ(adapter["vendorId"].toInteger(), 0x10DE);
    EXPECT_EQ(adapter["deviceId"].toInteger(), 0x2786);
    EXPECT_EQ(adapter["dedicatedVideoMemory"].toInteger(), 8589934592LL);
    EXPECT_TRUE(adapter["deviceReady"].toBool());
    EXPECT_FALSE(adapter["excluded"].toBool());
    const QJsonObject capability = adapter["capabilities"].toArray()[1].toObject();
    EXPECT_EQ(capability["chroma"].toString(), QStringLiteral("4:2:0"));
    EXPECT_EQ(capability["bitDepth"].toInt(), 10);
    EXPECT_EQ(capability["pixelFormat"].toString(), QStringLiteral("P010"));
    EXPECT_FALSE(capability["configurationCreated"].toBool());
    EXPECT_EQ(capability["detail"].toString(), QStringLiteral("此尺寸没有解码配置"));
    EXPECT_EQ(json["adapters"].toArray()[1].toObject()["excluded"].toBool(), true);
}

}  // namespace
