/*
 * Chooses the decoder's acceleration and adapter for a run. Only a CPU-only request outside the
 * test pattern probes the GPUs, and it then takes the probe's selected adapter if that adapter is
 * a ready NVIDIA device.
 */
#include "sources/stream_decoder_policy.h"

namespace {
constexpr uint32_t kNvidiaVendor = 0x10DE;
}

StreamDecoderPolicy stream_decoder_policy(bool testPattern, VideoAcceleration acceleration, const QString& adapterLuid,
                                          const std::function<GpuReport()>& probe)
{
    QString luid = adapterLuid;
    if (acceleration == VideoAcceleration::CpuOnly && !testPattern) {
        GpuReport report = probe();
        // The caller's adapter is dropped in this case, so without a matching adapter the CPU-only
        // request stands.
        luid.clear();
        for (const GpuAdapter& adapter : report.adapters) {
            if (!report.selectedLuid.isEmpty() && adapter.luid == report.selectedLuid &&
                adapter.vendorId == kNvidiaVendor && adapter.deviceReady) {
                luid = adapter.luid;
                break;
            }
        }
    }
    // Any non-empty adapter, whether passed in or probed, turns the request into NVIDIA hardware
    // decoding on it. Otherwise the adapter is cleared.
    if (!luid.isEmpty()) return {VideoAcceleration::NvidiaHardware, luid};
    return {acceleration, QString()};
}
