/*
 * Takes one machine-wide sample per call. Processor load comes from the change in CPU times since
 * the last call, memory from the system reader, GPU load and memory from matching the platform's
 * adapters to DRM cards, and network rates from per-interface byte counters. takeHardwareSample
 * drives each call and initialises the sampler on first use, so the adapter list is read once.
 * Between calls the sampler keeps the previous CPU times, the last counters of each interface and
 * running byte totals, so the first call yields no CPU percentage and no rates. A reading that
 * cannot be taken stays -1 or leaves its totals 0.
 */
#include "app/hardware_sampler.h"

#include "language/ui_text.h"
#include "platform/clock/monotonic_clock.h"
#include "platform/gpu/adapters.h"

#include <algorithm>
#include <cmath>

namespace {

namespace pg = platform::gpu;

// Lists the non-software adapters in enumeration order, stopping at the first index that fails to
// enumerate; the list is empty when the factory cannot be created. An adapter that cannot be
// described is skipped without ending the list.
std::vector<HardwareSampler::Adapter> platformAdapters()
{
    std::vector<HardwareSampler::Adapter> adapters;
    std::unique_ptr<pg::Factory> factory;
    if (pg::failed(pg::Factory::create(factory))) return adapters;
    for (uint32_t index = 0;; ++index) {
        std::shared_ptr<pg::Adapter> adapter;
        if (pg::failed(factory->enumAdapter(index, adapter))) break;
        pg::AdapterDesc desc;
        if (pg::failed(pg::describeAdapter(*adapter, desc)) || desc.software) continue;
        HardwareSampler::Adapter entry;
        entry.description = QString::fromStdString(desc.name);
        // Each LUID half becomes 8 zero-padded hex digits, e.g. high 0 and low 0x1a2b give
        // "00000000:00001a2b"; this text is the key of adapterUsage.
        entry.key = QStringLiteral("%1:%2")
                        .arg(desc.luidHigh, 8, 16, QLatin1Char('0'))
                        .arg(desc.luidLow, 8, 16, QLatin1Char('0'));
        entry.vendorId = desc.vendorId;
        entry.deviceId = desc.deviceId;
        entry.dedicatedVideoMemory = desc.dedicatedVideoMemory;
        adapters.push_back(entry);
    }
    return adapters;
}

}  // namespace

HardwareSampler::HardwareSampler()
    : HardwareSampler(SystemReader(), platformAdapters, [] { return qint64(clock_monotonic_ns()); })
{}

HardwareSampler::HardwareSampler(SystemReader reader, AdapterList adapters, Clock clock)
    : reader(std::move(reader)), listAdapters(std::move(adapters)), clock(std::move(clock))
{}

void HardwareSampler::initialize()
{
    started = true;
    // Without an adapter-list function there are no GPUs, and every sample reports that no
    // hardware GPU was found.
    gpus = listAdapters ? listAdapters() : std::vector<Adapter>();
}

void HardwareSampler::sampleGpu(HardwareUsage& usage)
{
    if (gpus.empty()) {
        // With the fields at 0, as expected on entry, this leaves the GPU memory unknown.
        usage.gpuMemoryKnown = usage.gpuMemoryTotal != 0;
        usage.gpuDetails = uiText("未检测到硬件 GPU");
        return;
    }
    // The DRM layer lists the cards; an adapter takes the first card of its vendor and
    // device that no earlier adapter took. Cards whose driver gives no figure read as "--".
    std::vector<DrmCard> cards = reader.drmCards();
    std::vector<bool> taken(cards.size(), false);
    QStringList lines;
    for (const Adapter& adapter : gpus) {
        const DrmCard* card = nullptr;
        for (size_t i = 0; i < cards.size(); ++i) {
            // The taken flags pair identical cards with identical adapters in order, first with
            // first; a third adapter of the same model gets no card and reads "--".
            if (taken[i] || cards[i].vendorId != adapter.vendorId || cards[i].deviceId != adapter.deviceId) continue;
            taken[i] = true;
            card = &cards[i];
            break;
        }
        // A negative, NaN or infinite busy figure becomes -1, meaning unknown; any other figure is
        // clamped to 0..100, so 104.2 reads 100.
        const double use = card && card->busyPercent >= 0 && std::isfinite(card->busyPercent)
                               ? std::clamp(card->busyPercent, 0.0, 100.0)
                               : -1.0;
        // The overall GPU reading is the busiest adapter's; it stays -1 only when no adapter had a
        // figure.
        usage.gpu = std::max(usage.gpu, use);
        usage.adapterUsage.insert(adapter.key, use);
        QString memory = QStringLiteral("--");
        if (card && card->memoryKnown) {
            usage.gpuMemoryUsed += card->memoryUsed;
            // The total counts only adapters whose card reports memory, so used and total cover
            // the same adapters.
            usage.gpuMemoryTotal += adapter.dedicatedVideoMemory;
            memory = memoryUsage(card->memoryUsed, adapter.dedicatedVideoMemory);
        }
        lines << uiText("%1 · GPU %2 · 专用显存 %3").arg(adapter.description, percent(use), memory);
    }
    usage.gpuMemoryKnown = usage.gpuMemoryTotal != 0;
    usage.gpuDetails = lines.join(QLatin1Char('\n'));
}

void HardwareSampler::sampleNetwork(HardwareUsage& usage)
{
    std::vector<NetworkInterface> interfaces;
    // Forgetting the last counters after a failed read makes the next good read start afresh, with
    // no rate spanning the gap.
    if (!reader.networkInterfaces(&interfaces)) {
        networkSamples.clear();
        return;
    }
    const qint64 now = clock();
    QMap<quint64, NetworkSample> samples;
    for (const NetworkInterface& item : interfaces) {
        if (!item.up || !item.connected || !item.hardware) continue;
        int group = 0;
        if (item.kind == NetworkKind::Wireless)
            group = 1;
        else if (item.kind != NetworkKind::Ethernet)
            continue;  // Bluetooth and everything else
        HardwareUsage::Network& network = group == 0 ? usage.wired : usage.wireless;
        network.present = true;
        network.interfaces << QString::fromStdString(item.alias);
        // A rate needs a previous sample of the same interface index, a clock that moved forward
        // and counters that did not go backwards; otherwise only the sample is recorded. Example:
        // 3,000,000 more bytes received over 1.5 s adds 2,000,000 B/s to the group.
        const auto previous = networkSamples.constFind(item.index);
        if (previous != networkSamples.cend() && previous->timestamp < now &&
            item.receivedBytes >= previous->inOctets && item.sentBytes >= previous->outOctets) {
            // Floating-point seconds: intervals of about a second must not become 0.
            const double seconds = double(now - previous->timestamp) / 1e9;
            const quint64 received = item.receivedBytes - previous->inOctets;
            const quint64 sent = item.sentBytes - previous->outOctets;
            network.receiveRate += double(received) / seconds;
            network.sendRate += double(sent) / seconds;
            // Only measured deltas are added, so bytes counted before the first sample or lost
            // across a counter reset never reach the totals.
            totalReceived[group] += received;
            totalSent[group] += sent;
            network.rateKnown = true;
        }
        samples.insert(item.index, NetworkSample{item.receivedBytes, item.sentBytes, now});
    }
    // Replacing the map drops interfaces that went away or down; when one returns, its first
    // sample has no rate.
    networkSamples = std::move(samples);
    usage.wired.totalReceived = totalReceived[0];
    usage.wired.totalSent = totalSent[0];
    usage.wireless.totalReceived = totalReceived[1];
    usage.wireless.totalSent = totalSent[1];
}

HardwareUsage takeHardwareSample(HardwareSampler& sampler)
{
    if (!sampler.initialized()) sampler.initialize();
    HardwareUsage usage;
    usage.cpu = -1;
    usage.gpu = -1;
    CpuTimes times;
    // A failed read clears cpuValid, so the next good read only records its times and gives no
    // percentage.
    if (!sampler.system().cpuTimes(&times)) {
        sampler.cpuValid = false;
    } else {
        // Example: total up 400 and idle up 300 give (400 - 300) * 100 / 400 = 25%. A growing
        // total keeps the division away from zero, and dTotal >= dIdle keeps the result within
        // 0..100.
        if (sampler.cpuValid && times.total > sampler.previousTotal && times.idle >= sampler.previousIdle) {
            const quint64 dTotal = times.total - sampler.previousTotal;
            const quint64 dIdle = times.idle - sampler.previousIdle;
            if (dTotal >= dIdle) usage.cpu = double(dTotal - dIdle) * 100.0 / double(dTotal);
        }
        sampler.previousTotal = times.total;
        sampler.previousIdle = times.idle;
        sampler.cpuValid = true;
    }
    MemoryStatus memory;
    if (sampler.system().memoryStatus(&memory)) {
        // When memoryStatus fails both fields stay 0, which the status bar shows as "--".
        usage.memoryUsed = memory.total - memory.available;
        usage.memoryTotal = memory.total;
    }
    // Both rely on the fresh value: gpu -1, GPU memory fields 0 and empty network groups.
    sampler.sampleGpu(usage);
    sampler.sampleNetwork(usage);
    return usage;
}

QString percent(double value)
{
    if (value < 0) return QStringLiteral("--");
    // std::llround rounds half away from zero: 49.5 gives "50%".
    return QStringLiteral("%1%").arg(std::llround(value));
}

QString memoryUsage(quint64 used, quint64 total)
{
    // Divides by 2^30: 3221225472 used of 8589934592 gives "3.0/8.0 GB".
    return QStringLiteral("%1/%2 GB")
        .arg(double(used) / 1073741824.0, 0, 'f', 1)
        .arg(double(total) / 1073741824.0, 0, 'f', 1);
}
