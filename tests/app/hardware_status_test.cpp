// The hardware sampler against a fake /proc and /sys tree with an injected clock, and the
// status bar's texts.
#include "app/hardware_sampler.h"
#include "app/hardware_status_bar.h"

#include "language/ui_language.h"
#include "tests/app/sample_hardware_usage.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace {

// 1024³ bytes, the unit the expected memory and GPU sizes are built from.
constexpr quint64 kGiB = 1073741824ull;

// A /proc and /sys tree in a folder of the test.
class FakeMachine {
public:
    // A temporary folder that failed to be created is reported here, rather than as puzzling read
    // failures later.
    FakeMachine() { EXPECT_TRUE(dir.isValid()); }
    // Handed to SystemReader as the root, so a path such as /proc/stat is read from beneath this
    // folder.
    std::string root() const { return dir.path().toStdString(); }

    void write(const QString& path, const QByteArray& text)
    {
        const QString full = dir.path() + path;
        // Parent folders are created first; Truncate makes a rewrite replace the old content
        // instead of leaving a longer tail behind.
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void mkdir(const QString& path) { QDir().mkpath(dir.path() + path); }
    void remove(const QString& path) { QDir(dir.path() + path).removeRecursively(); }

    // One network interface; `device` makes it a hardware one.
    void net(const QString& name, int index, const QByteArray& devtype, bool device, bool up = true,
             bool carrier = true, bool wireless = false)
    {
        // Writes the sysfs files the sampler reads for an interface. DEVTYPE appears in uevent
        // only when devtype is given, and counters start at zero.
        const QString base = "/sys/class/net/" + name + "/";
        write(base + "ifindex", QByteArray::number(index) + "\n");
        write(base + "type", "1\n");
        write(base + "operstate", up ? "up\n" : "down\n");
        write(base + "carrier", carrier ? "1\n" : "0\n");
        write(base + "uevent", "INTERFACE=" + name.toUtf8() + "\nIFINDEX=" + QByteArray::number(index) +
                                   (devtype.isEmpty() ? QByteArray() : "\nDEVTYPE=" + devtype) + "\n");
        // The device folder marks a hardware interface; the wireless folder marks Wi-Fi for an
        // interface whose uevent gives no type.
        if (device) mkdir(base + "device");
        if (wireless) mkdir(base + "wireless");
        counters(name, 0, 0);
    }
    void counters(const QString& name, quint64 received, quint64 sent)
    {
        write("/sys/class/net/" + name + "/statistics/rx_bytes", QByteArray::number(received) + "\n");
        write("/sys/class/net/" + name + "/statistics/tx_bytes", QByteArray::number(sent) + "\n");
    }

private:
    QTemporaryDir dir;
};

struct Fixture : testing::Test {
    // Expected texts are English; TearDown restores the Chinese choice for the tests that follow.
    void SetUp() override { UiLanguage::instance()->setChoice("en", false); }
    void TearDown() override { UiLanguage::instance()->setChoice("zh_CN", false); }

    // The clock lambda captures this, so a test moves time by changing now; the sampler must not
    // outlive the fixture.
    std::shared_ptr<HardwareSampler> makeSampler(std::vector<HardwareSampler::Adapter> adapters = {})
    {
        return std::make_shared<HardwareSampler>(
            SystemReader(machine.root()), [adapters] { return adapters; }, [this] { return now; });
    }

    FakeMachine machine;
    // Nanoseconds, so the clock starts at five seconds.
    qint64 now = 5'000'000'000;
};

TEST(HardwareTexts, SizesAndRatesAre1024Based)
{
    struct Case {
        double value;
        const char* label;    // networkRate
        const char* summary;  // byteRateText
        const char* size;     // byteSizeText
    };
    // networkRate labels its units KB to GB and stops there, while byteRateText and byteSizeText
    // use KiB to TiB. Example: 1536 / 1024 gives 1.5 in all three.
    const Case cases[] = {
        {0, "0 B/s", "0 B/s", "0 B"},
        {1023, "1023 B/s", "1023 B/s", "1023 B"},
        {1024, "1.0 KB/s", "1.0 KiB/s", "1.0 KiB"},
        {1536, "1.5 KB/s", "1.5 KiB/s", "1.5 KiB"},
        {1048576.0 * 2.25, "2.3 MB/s", "2.3 MiB/s", "2.3 MiB"},  // 2.25 keeps one decimal
        {1073741824.0 * 3, "3.0 GB/s", "3.0 GiB/s", "3.0 GiB"},
        {1099511627776.0 * 2, "2048.0 GB/s", "2.0 TiB/s", "2.0 TiB"},              // the rate stops at GB/s
        {1099511627776.0 * 5120, "5242880.0 GB/s", "5120.0 TiB/s", "5120.0 TiB"},  // sizes stop at TiB
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HardwareStatusBar::networkRate(c.value), QString::fromUtf8(c.label)) << c.value;
        EXPECT_EQ(byteRateText(c.value), QString::fromUtf8(c.summary)) << c.value;
        EXPECT_EQ(byteSizeText(c.value), QString::fromUtf8(c.size)) << c.value;
    }
}

TEST(HardwareTexts, PercentAndMemory)
{
    // Negative values mean unknown. Rounding is to the nearest whole number, halves upward: 0.5
    // gives 1%, 2.4 gives 2% and 99.5 gives 100%.
    const std::pair<double, const char*> percents[] = {{-1, "--"},  {-0.1, "--"}, {0, "0%"},      {37.5, "38%"},
                                                       {0.5, "1%"}, {2.4, "2%"},  {99.5, "100%"}, {100, "100%"}};
    for (const auto& [value, text] : percents) EXPECT_EQ(percent(value), QString::fromLatin1(text)) << value;
    // 1610612736 bytes is 1.5 GiB and 8589934592 is 8 GiB, both shown as GB with one decimal.
    EXPECT_EQ(memoryUsage(1610612736ull, 8589934592ull), "1.5/8.0 GB");
    EXPECT_EQ(memoryUsage(6 * kGiB, 16 * kGiB), "6.0/16.0 GB");
    EXPECT_EQ(memoryUsage(0, 0), "0.0/0.0 GB");
}

TEST_F(Fixture, CpuFromIdlePlusIowaitAndMemoryFromTotalMinusAvailable)
{
    // user nice system idle iowait irq softirq steal
    machine.write("/proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4 5\n");
    // 16777216 kB is 16 GiB and 10485760 kB available is 10 GiB, so 6 GiB is used; MemFree plays
    // no part.
    machine.write("/proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:   10485760 kB\n");
    auto sampler = makeSampler();
    HardwareUsage first = takeHardwareSample(*sampler);
    EXPECT_EQ(first.cpu, -1) << "no previous times yet";
    EXPECT_EQ(first.memoryUsed, 6 * kGiB);
    EXPECT_EQ(first.memoryTotal, 16 * kGiB);

    struct Step {
        const char* stat;
        double cpu;
    };
    // Worked first step: user and system rise by 50 each (100 busy), while idle and iowait rise by
    // 150 each (300 idle), giving 100 / 400 = 25%. The last step reads busy 1 and idle 3, again
    // 25%; the step before it only restores the previous times.
    const Step steps[] = {
        {"cpu  150 0 150 850 250 0 0 0\n", 25.0},  // 100 busy of 400: idle and iowait both count idle
        {"cpu  150 0 150 850 250 0 0 0\n", -1},    // no time passed
        {"cpu  100 0 100 700 100 0 0 0\n", -1},    // counters went back (a new boot of the readings)
        {"cpu  200 0 200 700 100 0 0 0\n", 100},
        {"intr 1 2 3\n", -1},  // unreadable: no value, and no previous times next
        {"cpu  300 0 300 700 100 0 0 0\n", -1},
        {"cpu  301 0 300 703 100 0 0 0\n", 25.0},
    };
    for (const Step& step : steps) {
        machine.write("/proc/stat", step.stat);
        EXPECT_DOUBLE_EQ(takeHardwareSample(*sampler).cpu, step.cpu) << step.stat;
    }
    // Without /proc, both readings fall back to their unknown values, 0 total memory and cpu -1.
    machine.remove("/proc");
    HardwareUsage none = takeHardwareSample(*sampler);
    EXPECT_EQ(none.memoryTotal, 0u);
    EXPECT_EQ(none.cpu, -1);
}

TEST_F(Fixture, NetworkRatesUseFractionalSecondsAndCountOnlyConnectedHardware)
{
    // Wired counts eth0 and eth1, and wireless counts wlan0 and wlp1s0. Bluetooth, the virtual
    // veth0, the down eth2, the cable-less eth3 and lo are all left out.
    machine.net("eth0", 2, "", true);
    machine.net("eth1", 3, "", true);
    machine.net("wlan0", 4, "wlan", true);
    machine.net("wlp1s0", 5, "", true, true, true, true);  // told apart by its wireless folder
    machine.net("bnep0", 6, "bluetooth", true);            // Bluetooth is left out
    machine.net("veth0", 7, "", false);                    // no device: virtual
    machine.net("eth2", 8, "", true, false);               // down
    machine.net("eth3", 9, "", true, true, false);         // no cable
    // An ifalias replaces the interface name in the list, so eth1 appears as "Dock".
    machine.write("/sys/class/net/eth1/ifalias", "Dock\n");
    machine.net("lo", 1, "", false);
    auto sampler = makeSampler();
    // initialize comes before any sampleNetwork call.
    sampler->initialize();

    HardwareUsage first;
    sampler->sampleNetwork(first);
    EXPECT_TRUE(first.wired.present);
    // The first sample has nothing to compare with: interfaces are present but no rate is known.
    EXPECT_FALSE(first.wired.rateKnown);
    EXPECT_EQ(first.wired.interfaces, QStringList({"eth0", "Dock"}));
    EXPECT_EQ(first.wireless.interfaces, QStringList({"wlan0", "wlp1s0"}));
    EXPECT_EQ(first.wired.receiveRate, 0);

    struct Step {
        qint64 elapsedNs;
        quint64 eth0In, eth0Out, eth1In, wlanIn, bnepIn;
        double wiredIn, wiredOut, wirelessIn;
        bool rateKnown;
        quint64 wiredTotalIn, wirelessTotalIn;
    };
    // Worked rates: 1000 bytes in 0.5 s gives 2000 B/s. Then (3000 + 1500) bytes in 1.5 s gives
    // 3000 B/s. Then only eth1's 1024 bytes in 1 s counts, taking the wired total from 5500 to
    // 6524. bnep0's 99999 never counts.
    const Step steps[] = {
        // Half a second: whole seconds would be 0 and the rate a division by zero.
        {500'000'000, 1000, 500, 0, 300, 99999, 2000, 1000, 600, true, 1000, 300},
        // A second and a half: whole seconds would give 1 and a rate 1.5 times too high.
        {1'500'000'000, 4000, 500, 1500, 300, 99999, 3000, 0, 0, true, 5500, 300},
        // eth0's counter went back: no rate and no total from it; eth1 still counts.
        {1'000'000'000, 10, 10, 2524, 1324, 99999, 1024, 0, 1024, true, 6524, 1324},
        // No time passed: nothing measurable.
        {0, 20, 20, 3000, 2000, 99999, 0, 0, 0, false, 6524, 1324},
    };
    for (const Step& step : steps) {
        // The clock moves before the counters change; sampleNetwork reads both.
        now += step.elapsedNs;
        machine.counters("eth0", step.eth0In, step.eth0Out);
        machine.counters("eth1", step.eth1In, 0);
        machine.counters("wlan0", step.wlanIn, 0);
        machine.counters("bnep0", step.bnepIn, step.bnepIn);
        HardwareUsage usage;
        sampler->sampleNetwork(usage);
        SCOPED_TRACE(step.elapsedNs);
        EXPECT_EQ(usage.wired.rateKnown, step.rateKnown);
        EXPECT_DOUBLE_EQ(usage.wired.receiveRate, step.wiredIn);
        EXPECT_DOUBLE_EQ(usage.wired.sendRate, step.wiredOut);
        EXPECT_DOUBLE_EQ(usage.wireless.receiveRate, step.wirelessIn);
        EXPECT_EQ(usage.wired.totalReceived, step.wiredTotalIn);
        EXPECT_EQ(usage.wireless.totalReceived, step.wirelessTotalIn);
    }

    // An unreadable interface table forgets the previous samples: the next call has no rates.
    machine.remove("/sys/class/net");
    HardwareUsage gone;
    sampler->sampleNetwork(gone);
    EXPECT_FALSE(gone.wired.present);
    EXPECT_EQ(gone.wired.totalReceived, 0u) << "totals are not copied when the table cannot be read";
    // The interface comes back with zero counters; its first sample again has no rate, but the
    // totals kept before still hold.
    machine.net("eth0", 2, "", true);
    now += 1'000'000'000;
    HardwareUsage back;
    sampler->sampleNetwork(back);
    EXPECT_TRUE(back.wired.present);
    EXPECT_FALSE(back.wired.rateKnown);
    EXPECT_EQ(back.wired.totalReceived, 6524u) << "the running totals stay";
}

TEST_F(Fixture, GpuUseAndMemoryComeFromTheDriverWhereItOffersThem)
{
    // Writes a card's vendor and device ids, and optionally its busy percentage and used VRAM,
    // with an 8 GiB total.
    auto card = [this](const QString& name, const char* vendor, const char* device, const char* busy,
                       const char* used) {
        const QString base = "/sys/class/drm/" + name + "/device/";
        machine.write(base + "vendor", vendor);
        machine.write(base + "device", device);
        if (busy) machine.write(base + "gpu_busy_percent", busy);
        if (used) {
            machine.write(base + "mem_info_vram_used", used);
            machine.write(base + "mem_info_vram_total", "8589934592\n");
        }
    };
    // card0 reports 130, beyond 100, and the expected use for its adapter is 100.
    card("card0", "0x1002\n", "0x73bf\n", "130\n", "1610612736\n");  // a driver beyond 100: counts 100
    card("card1", "0x8086\n", "0x4680\n", nullptr, nullptr);         // a driver without figures
    // card2 has the same ids as card0, yet the expected figures keep the two apart: card0's go to
    // Radeon A and card2's to Radeon B.
    card("card2", "0x1002\n", "0x73bf\n", "12\n", "1073741824\n");   // second card of the same model
    machine.mkdir("/sys/class/drm/card0-DP-1");                      // a connector, not a card
    // Remote Display has no card in the tree, so it gets -1 and no memory, like Intel UHD, whose
    // driver offers no figures.
    std::vector<HardwareSampler::Adapter> adapters = {
        {"Radeon A", "00000000:0000a001", 0x1002, 0x73bf, 8 * kGiB},
        {"Intel UHD", "00000000:0000b002", 0x8086, 0x4680, 0},
        {"Radeon B", "00000000:0000c003", 0x1002, 0x73bf, 8 * kGiB},
        {"Remote Display", "00000000:0000d004", 0x1414, 0x8c, 0},
    };
    auto sampler = makeSampler(adapters);
    sampler->initialize();
    HardwareUsage usage;
    usage.gpu = -1;
    sampler->sampleGpu(usage);
    // The overall figure expected is 100, card0's, and not an average of 100 and 12.
    EXPECT_EQ(usage.gpu, 100);
    const QMap<QString, double> expected{
        {"00000000:0000a001", 100}, {"00000000:0000b002", -1}, {"00000000:0000c003", 12}, {"00000000:0000d004", -1}};
    EXPECT_EQ(usage.adapterUsage, expected);
    EXPECT_TRUE(usage.gpuMemoryKnown);
    // Only cards with VRAM figures add up: 1.5 + 1 GiB used out of 8 + 8 GiB.
    EXPECT_EQ(usage.gpuMemoryUsed, 1610612736ull + kGiB);
    EXPECT_EQ(usage.gpuMemoryTotal, 16 * kGiB);
    // One line per adapter, in the adapter list's order, with -- where a figure is unknown.
    EXPECT_EQ(usage.gpuDetails,
              "Radeon A · GPU 100% · Dedicated VRAM 1.5/8.0 GB\n"
              "Intel UHD · GPU -- · Dedicated VRAM --\n"
              "Radeon B · GPU 12% · Dedicated VRAM 1.0/8.0 GB\n"
              "Remote Display · GPU -- · Dedicated VRAM --");

    // With no adapters the gpu value given in stays -1, and the details hold a single message.
    auto none = makeSampler();
    none->initialize();
    HardwareUsage empty;
    empty.gpu = -1;
    none->sampleGpu(empty);
    EXPECT_EQ(empty.gpu, -1);
    EXPECT_FALSE(empty.gpuMemoryKnown);
    EXPECT_EQ(empty.gpuDetails, "No hardware GPU detected");
}

struct StatusBarTest : Fixture {
    void TearDown() override
    {
        // A failed assertion must not leave a sample blocked for ever.
        try {
            // set_value throws future_error when a test already released the gate; that is ignored
            // so teardown can carry on.
            release.set_value();
        } catch (const std::future_error&) {}
        Fixture::TearDown();
    }
    // A bar whose samples block until the test lets them go; counts the samples taken.
    std::unique_ptr<HardwareStatusBar> makeBar()
    {
        // A shared future lets every clock call wait on the one gate. Once released, every later
        // call passes at once.
        auto gate = release.get_future().share();
        auto sampler = std::make_shared<HardwareSampler>(
            SystemReader(machine.root()), [] { return std::vector<HardwareSampler::Adapter>(); },
            [gate, samples = samples] {
                ++*samples;
                gate.wait();
                return qint64(1'000'000'000);
            });
        return std::make_unique<HardwareStatusBar>(nullptr, sampler);
    }
    QString text(HardwareStatusBar& bar, const char* name)
    {
        // Looks a label up by its object name among the bar's children.
        return bar.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QString tip(HardwareStatusBar& bar, const char* name)
    {
        return bar.findChild<QLabel*>(QString::fromLatin1(name))->toolTip();
    }

    std::promise<void> release;
    std::shared_ptr<std::atomic<int>> samples = std::make_shared<std::atomic<int>>(0);
};

TEST_F(StatusBarTest, ShowsTheReadingsAndPublishesTheSummary)
{
    auto bar = makeBar();
    // Until a sample arrives, every reading shows -- and both network labels are hidden.
    EXPECT_EQ(text(*bar, "cpuUsage"), "CPU --");
    EXPECT_EQ(text(*bar, "ramUsage"), "RAM --");
    EXPECT_EQ(text(*bar, "gpuUsage"), "GPU --");
    EXPECT_EQ(text(*bar, "gpuRamUsage"), "GPU RAM --");
    EXPECT_TRUE(bar->findChild<QLabel*>("ethernetUsage")->isHidden());
    EXPECT_TRUE(bar->findChild<QLabel*>("wifiUsage")->isHidden());

    QSignalSpy summaries(bar.get(), &HardwareStatusBar::networkSummaryChanged);
    QSignalSpy gpus(bar.get(), &HardwareStatusBar::gpuUsageChanged);
    struct Case {
        const char* name;
        HardwareUsage usage;
        const char* ram;
        const char* ramTip;
        const char* summary;
        bool ethernetShown, wifiShown;
    };
    HardwareUsage six;
    // 12.4 shows as CPU 12%. 6 of 16 GiB is 37.5%, which the RAM tooltip rounds to 38%.
    six.cpu = 12.4;
    six.gpu = -1;
    six.memoryUsed = 6 * kGiB;
    six.memoryTotal = 16 * kGiB;
    HardwareUsage wifiOnly = six;
    wifiOnly.wireless.present = true;
    wifiOnly.wireless.rateKnown = true;
    // 1024 B/s shows as 1.0 KiB/s in the summary and 1.0 KB/s on the label; 1023 stays in bytes.
    wifiOnly.wireless.receiveRate = 1024;
    wifiOnly.wireless.sendRate = 1023;
    wifiOnly.wireless.interfaces = QStringList{"wlan0", "wlan1"};
    wifiOnly.wireless.totalReceived = 5 * kGiB;
    HardwareUsage both = wifiOnly;
    both.wired.present = true;  // first sample of the interface: no rates yet
    both.wired.interfaces = QStringList{"eth0"};
    const Case cases[] = {
        {"none", six, "RAM 6.0/16.0 GB", "Physical memory: used / total · 38%", "Ethernet / Wi-Fi disconnected", false,
         false},
        {"wifi", wifiOnly, "RAM 6.0/16.0 GB", "Physical memory: used / total · 38%",
         "Wi-Fi ↓1.0 KiB/s ↑1023 B/s · Total ↓5.0 GiB ↑0 B", false, true},
        {"both", both, "RAM 6.0/16.0 GB", "Physical memory: used / total · 38%",
         "Ethernet ↓-- ↑-- · Total ↓0 B ↑0 B\nWi-Fi ↓1.0 KiB/s ↑1023 B/s · Total ↓5.0 GiB ↑0 B", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies are cleared so each case counts only its own signals: exactly one summary and
        // one GPU update per applyUsage.
        summaries.clear();
        gpus.clear();
        bar->applyUsage(c.usage);
        EXPECT_EQ(text(*bar, "cpuUsage"), "CPU 12%");
        EXPECT_EQ(text(*bar, "ramUsage"), QString::fromUtf8(c.ram));
        EXPECT_EQ(tip(*bar, "ramUsage"), QString::fromUtf8(c.ramTip));
        ASSERT_EQ(summaries.count(), 1);
        EXPECT_EQ(summaries.at(0).at(0).toString(), QString::fromUtf8(c.summary));
        EXPECT_EQ(gpus.count(), 1);
        EXPECT_EQ(!bar->findChild<QLabel*>("ethernetUsage")->isHidden(), c.ethernetShown);
        EXPECT_EQ(!bar->findChild<QLabel*>("wifiUsage")->isHidden(), c.wifiShown);
    }
    // After the loop the labels still show the last case, "both".
    EXPECT_EQ(text(*bar, "wifiUsage"), QString::fromUtf8("Wi-Fi ↓1.0 KB/s ↑1023 B/s"));
    EXPECT_EQ(text(*bar, "ethernetUsage"), QString::fromUtf8("Ethernet ↓-- ↑--"));
    // The tooltip lists the interfaces joined by 、, then the rate description, then the session
    // totals.
    EXPECT_EQ(tip(*bar, "wifiUsage"),
              QString::fromUtf8("wlan0、wlan1\nSystem download ↓ / upload ↑ · Includes other apps · All connected "
                                "physical adapters · Updated every second\nSession totals ↓5.0 GiB ↑0 B"));
    // Lets the constructor's blocked sample end before teardown.
    release.set_value();
}

// In a window too narrow for one line of readings they flow onto a second line, each
// whole and inside the window, and the bar grows by that line; a wide window has them
// all on one line.
TEST_F(StatusBarTest, ReadingsFlowOntoASecondLineInANarrowWindow)
{
    QMainWindow window;
    // release hands the bar over, since setStatusBar makes the window its owner.
    HardwareStatusBar* bar = makeBar().release();
    window.setStatusBar(bar);
    // The readings, laid out before a sample of the bar's own can replace them.
    const auto showReadings = [bar] {
        bar->applyUsage(sampleHardwareUsage());
        // Posted layout requests are flushed so the labels' sizes and places follow the new texts
        // right away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    showReadings();
    const QList<QLabel*> labels = bar->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 6);
    // The summed size hints are the width one line of readings needs.
    int total = 0;
    for (QLabel* label : labels) total += label->sizeHint().width();
    const auto rowsAt = [&](int width) {
        window.resize(width, 300);
        window.show();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        showReadings();
        QList<int> tops;
        for (QLabel* label : labels) {
            const QRect place(label->mapTo(&window, QPoint()), label->size());
            EXPECT_TRUE(QRect(bar->mapTo(&window, QPoint()), bar->size()).contains(place))
                << label->objectName().toStdString() << " at " << width << " px";
            EXPECT_GE(place.width(), label->sizeHint().width()) << label->objectName().toStdString();
            for (QLabel* other : labels) {
                if (other == label) continue;
                EXPECT_FALSE(place.intersects(QRect(other->mapTo(&window, QPoint()), other->size())))
                    << label->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
            }
            // Each distinct label top is one row, so the count of tops is the number of rows.
            if (!tops.contains(place.top())) tops << place.top();
        }
        return tops.size();
    };
    // 40 pixels wider than all labels together fits one row; two thirds of that width needs two.
    EXPECT_EQ(rowsAt(total + 40), 1);
    const int oneLine = bar->height();
    EXPECT_EQ(rowsAt(total * 2 / 3), 2);
    // The bar grows by more than half a label's height, a whole second line rather than a slight
    // stretch.
    EXPECT_GT(bar->height(), oneLine + labels[0]->height() / 2);
}

TEST_F(StatusBarTest, ATickWhileASampleRunsStartsNoSecondOne)
{
    machine.net("eth0", 2, "", true);
    auto bar = makeBar();  // the constructor started the first sample
    QSignalSpy summaries(bar.get(), &HardwareStatusBar::networkSummaryChanged);
    // Both ticks come while the first sample is blocked in the clock.
    bar->refresh();
    bar->refresh();
    release.set_value();
    ASSERT_TRUE(summaries.wait(60000));
    // A single clock read means the two ticks started no sample of their own.
    EXPECT_EQ(*samples, 1);
    // The first sample of eth0 has nothing to compare with, so its rates show --.
    EXPECT_EQ(summaries.at(0).at(0).toString(), QString::fromUtf8("Ethernet ↓-- ↑-- · Total ↓0 B ↑0 B"));
    // Delivered: the next tick starts the next sample.
    bar->refresh();
    ASSERT_TRUE(summaries.wait(60000));
    EXPECT_EQ(*samples, 2);
}

// Held readings stay: the sample in flight when they came is dropped when it ends, and
// a tick starts no other.
TEST_F(StatusBarTest, HeldReadingsOutlastTheSampleInFlightAndNoTickReplacesThem)
{
    machine.net("eth0", 2, "", true);
    auto bar = makeBar();  // the constructor started the first sample
    // The watcher of the sample the constructor started.
    auto* inFlight = bar->findChild<QFutureWatcherBase*>();
    ASSERT_NE(inFlight, nullptr);
    QSignalSpy delivered(inFlight, &QFutureWatcherBase::finished);
    QSignalSpy summaries(bar.get(), &HardwareStatusBar::networkSummaryChanged);
    // Holding readings emits their summary at once, before the sample in flight ends.
    bar->holdUsage(sampleHardwareUsage());
    const QString held = text(*bar, "ethernetUsage");
    ASSERT_EQ(summaries.count(), 1);
    release.set_value();
    ASSERT_TRUE(delivered.wait(60000));
    EXPECT_EQ(summaries.count(), 1) << "the machine's own sample was shown";
    EXPECT_EQ(text(*bar, "ethernetUsage"), held);
    // Deferred deletions are flushed, so the finished sample's watcher no longer counts as a child
    // when the tick is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bar->refresh();
    EXPECT_EQ(bar->findChild<QFutureWatcherBase*>(), nullptr) << "a tick started a sample";
    // Waiting on the pool lets any sample a tick might have started finish and be counted.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(*samples, 1);
}

// Held readings come back after a language change, in the new language, over the text
// that a label waiting for the first sample is bound to.
TEST_F(StatusBarTest, HeldReadingsAreShownAgainInANewLanguage)
{
    auto bar = makeBar();
    QLabel summary;
    // The label's text is bound to a source string, which a language change sets again.
    UiLanguage::bind(&summary, "text", "网卡流量：等待统计");
    // Each summary the bar emits overwrites the bound text.
    QObject::connect(bar.get(), &HardwareStatusBar::networkSummaryChanged, &summary, &QLabel::setText);
    bar->holdUsage(sampleHardwareUsage());
    ASSERT_TRUE(summary.text().contains(QStringLiteral(" · Total ↓"))) << summary.text().toStdString();
    UiLanguage::instance()->setChoice("zh_CN", false);
    // The held readings are emitted again in the new language, after the bound text, so the
    // summary wins.
    EXPECT_TRUE(summary.text().contains(QStringLiteral(" · 累计 ↓"))) << summary.text().toStdString();
    EXPECT_TRUE(text(*bar, "gpuUsage").endsWith(QStringLiteral("41%")));
}

TEST_F(StatusBarTest, DestroyedWhileASampleRunsDeliversNothing)
{
    machine.net("eth0", 2, "", true);
    auto bar = makeBar();
    // The bar is destroyed while its first sample waits on the gate.
    bar.reset();
    release.set_value();  // the task ends with its own share of the sampler
    QThreadPool::globalInstance()->waitForDone();
    // Any delivery queued by the finished task would run here, against a bar that no longer
    // exists.
    QCoreApplication::processEvents();
    EXPECT_EQ(*samples, 1);
}

}  // namespace
