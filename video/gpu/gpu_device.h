#pragma once

#include "platform/gpu/adapters.h"
#include "video/gpu/gpu_adapter.h"
#include "video/gpu/gpu_report.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct AVBufferRef;
struct GpuDeviceContext;

// An enumerated adapter with the adapter object itself.
struct AdapterEntry {
    std::shared_ptr<platform::gpu::Adapter> adapter;
    GpuAdapter info;
};

// The adapters of the machine in preference order (excluded ones included). `error` is
// written only on failure.
std::vector<AdapterEntry> enumerateAdapters(QString& error);
// "<call>: HRESULT 0x<8 hex digits>".
QString hresult(const char* call, int32_t result);
// LUID text of an adapter: high and low part as 8 lower-case hex digits, joined by ':'.
QString luidText(uint32_t high, uint32_t low);

// The device of one adapter, shared by every decoder, uploader and canvas on it.
class GpuDevice {
public:
    GpuDevice() = default;
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;
    ~GpuDevice();

    bool openAdapter(const platform::gpu::Adapter& adapter, QString& error);
    bool open(const QString& luid, QString& error);
    // The one live device of that adapter, created when needed; null with `error` on failure.
    static std::shared_ptr<GpuDevice> shared(const QString& luid, QString& error);

    static GpuReport checkBuild();
    static GpuReport probe();
    static GpuReport cachedProbe();

    // The device context buffer (null while closed) and the context inside it.
    AVBufferRef* context = nullptr;
    GpuDeviceContext* deviceContext() const;

private:
    void release();
};
