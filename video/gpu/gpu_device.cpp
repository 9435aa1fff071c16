/*
 * Lists the machine's display adapters, ranks them, and opens a D3D11 device with BGRA and video
 * support on one of them. The device is kept inside the reference-counted device context buffer.
 * enumerateAdapters describes each adapter, marks some as excluded with a reason, and orders the
 * list by preference score. open finds an adapter by its LUID text and hands it to openAdapter.
 * shared keeps one weak entry per LUID behind a mutex and returns a live device unless that device
 * reports it was removed. Failures come back as text, and HRESULT failures as the call name plus a
 * hex code.
 */
#include "video/gpu/gpu_device.h"

#include "language/ui_text.h"
#include "video/gpu/gpu_device_context.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <map>
#include <mutex>

namespace pg = platform::gpu;

// The cast keeps a negative HRESULT as its bit pattern, so -1 prints as "call: HRESULT 0xffffffff"
// in lower-case hex.
QString hresult(const char* call, int32_t result)
{
    return QStringLiteral("%1: HRESULT 0x%2")
        .arg(QString::fromLatin1(call))
        .arg(static_cast<uint32_t>(result), 8, 16, QLatin1Char('0'));
}

QString luidText(uint32_t high, uint32_t low)
{
    return QStringLiteral("%1:%2").arg(high, 8, 16, QLatin1Char('0')).arg(low, 8, 16, QLatin1Char('0'));
}

namespace {

constexpr uint32_t kNvidia = 0x10DE;
constexpr uint32_t kAmd = 0x1002;
constexpr uint32_t kIntel = 0x8086;

// Checks run in order and the first match gives the reason. An empty result means usable, and
// `excluded` is derived from that emptiness. The name checks are case-insensitive substring tests.
QString exclusionReason(const pg::AdapterDesc& desc, const QString& name)
{
    if (desc.software) return uiText("已排除软件适配器");
    if (desc.vendorId != kNvidia && desc.vendorId != kAmd && desc.vendorId != kIntel)
        return uiText("已排除虚拟或非 NVIDIA / AMD / Intel 适配器");
    for (const char* word : {"ToDesk", "GameViewer", "Virtual", "Indirect", "Remote"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive)) return uiText("已排除虚拟显示适配器");
    return {};
}

// Excluded adapters score 0. The first listed vendor scores 4 when its name contains the checked
// substring and 3 otherwise. Any other adapter scores 2 with dedicated memory and 1 without.
int preferenceScore(const GpuAdapter& a)
{
    if (a.excluded) return 0;
    if (a.vendorId == kNvidia) return a.name.contains(QLatin1String("RTX"), Qt::CaseInsensitive) ? 4 : 3;
    return a.dedicatedVideoMemory > 0 ? 2 : 1;
}

}  // namespace

std::vector<AdapterEntry> enumerateAdapters(QString& error)
{
    std::vector<AdapterEntry> entries;
    std::unique_ptr<pg::Factory> factory;
    // If the factory cannot be created, the list is empty and `error` is set.
    if (const pg::HResult hr = pg::Factory::create(factory); pg::failed(hr)) {
        error = hresult("CreateDXGIFactory1", hr);
        return entries;
    }
    // Stops at not-found. Any other enumeration or description failure also stops, sets `error`,
    // and keeps the entries already gathered.
    for (uint32_t index = 0;; ++index) {
        std::shared_ptr<pg::Adapter> adapter;
        const pg::HResult hr = factory->enumAdapter(index, adapter);
        if (hr == pg::kNotFound) break;
        if (pg::failed(hr)) {
            error = hresult("EnumAdapters1", hr);
            break;
        }
        pg::AdapterDesc desc;
        if (const pg::HResult d = pg::describeAdapter(*adapter, desc); pg::failed(d)) {
            error = hresult("GetDesc1", d);
            break;
        }
        AdapterEntry entry;
        entry.adapter = adapter;
        GpuAdapter& info = entry.info;
        info.name = QString::fromStdString(desc.name);
        info.luid = luidText(desc.luidHigh, desc.luidLow);
        info.vendorId = desc.vendorId;
        info.deviceId = desc.deviceId;
        info.dedicatedVideoMemory = desc.dedicatedVideoMemory;
        uint64_t version = 0;
        if (!pg::failed(pg::driverVersion(*adapter, version)))
            info.driverVersion = QStringLiteral("%1.%2.%3.%4")
                                     .arg((version >> 48) & 0xFFFF)
                                     .arg((version >> 32) & 0xFFFF)
                                     .arg((version >> 16) & 0xFFFF)
                                     .arg(version & 0xFFFF);
        info.detail = exclusionReason(desc, info.name);
        info.excluded = !info.detail.isEmpty();
        entries.push_back(std::move(entry));
    }
    // stable_sort keeps enumeration order among adapters with equal score and equal dedicated
    // memory.
    std::stable_sort(entries.begin(), entries.end(), [](const AdapterEntry& a, const AdapterEntry& b) {
        const int sa = preferenceScore(a.info);
        const int sb = preferenceScore(b.info);
        if (sa != sb) return sa > sb;
        return a.info.dedicatedVideoMemory > b.info.dedicatedVideoMemory;
    });
    return entries;
}

GpuDevice::~GpuDevice()
{
    release();
}

// Drops only this object's reference; the context and device live on while decoders or frames
// still hold the buffer.
void GpuDevice::release()
{
    av_buffer_unref(&context);
}

GpuDeviceContext* GpuDevice::deviceContext() const
{
    return gpuDeviceContext(context);
}

// Releasing first means any failure leaves the object closed. A device created before a later
// failure is freed with the local pointer.
bool GpuDevice::openAdapter(const pg::Adapter& adapter, QString& error)
{
    release();
    std::shared_ptr<pg::Device> device;
    if (const pg::HResult hr = pg::Device::create(adapter, pg::kCreateBgraSupport | pg::kCreateVideoSupport, device);
        pg::failed(hr)) {
        error = hresult("D3D11CreateDevice", hr);
        return false;
    }
    if (const pg::HResult hr = device->setMultithreadProtected(true); pg::failed(hr)) {
        error = hresult("ID3D10Multithread", hr);
        return false;
    }
    context = gpuDeviceContextAlloc();
    if (!context) {
        error = uiText("无法分配 FFmpeg D3D11VA 设备上下文");
        return false;
    }
    GpuDeviceContext* hw = gpuDeviceContext(context);
    hw->device = std::move(device);
    // These raw pointers lead into the device owned by the same context, so they are valid as long
    // as hw->device is.
    hw->deviceContext = &hw->device->immediateContext();
    hw->videoDevice = &hw->device->videoDevice();
    error.clear();
    return true;
}

// An error from enumeration is kept when the LUID is not found; otherwise a not-found message is
// set. An excluded adapter is refused with its exclusion reason.
bool GpuDevice::open(const QString& luid, QString& error)
{
    release();
    error.clear();
    std::vector<AdapterEntry> entries = enumerateAdapters(error);
    for (const AdapterEntry& entry : entries) {
        if (entry.info.luid != luid) continue;
        if (entry.info.excluded) {
            error = entry.info.detail;
            return false;
        }
        return openAdapter(*entry.adapter, error);
    }
    if (error.isEmpty()) error = uiText("找不到指定的硬件适配器 LUID：%1").arg(luid);
    return false;
}

// The mutex is held through open, so concurrent calls for any LUID wait for each other. The weak
// entry lets the device go with its last user. An entry whose device was removed, or whose open
// failed, is replaced on the next successful call.
std::shared_ptr<GpuDevice> GpuDevice::shared(const QString& luid, QString& error)
{
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<GpuDevice>> devices;
    std::lock_guard lock(mutex);
    std::weak_ptr<GpuDevice>& entry = devices[luid];
    if (std::shared_ptr<GpuDevice> live = entry.lock()) {
        GpuDeviceContext* hw = live->deviceContext();
        if (hw && !pg::failed(hw->device->removedReason())) {
            error.clear();
            return live;
        }
    }
    auto device = std::make_shared<GpuDevice>();
    if (!device->open(luid, error)) return nullptr;
    entry = device;
    return device;
}
