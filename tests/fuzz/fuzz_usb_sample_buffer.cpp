// One sample buffer from the phone: parsed, cut into samples and checked unit by unit.
#include "sources/usb/cm_sample_buffer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool malformed = false;
    CMSampleBuffer buffer(data, size, size % 2 ? 0x76696465 : 0x736F756E, &malformed);
    if (malformed) return 0;
    const auto slices = cm_sample_slices(buffer, orvenk::CMTimeTo100ns(buffer.PresentationTime).value_or(0));
    if (cm_slices_well_formed(buffer.SampleData, slices)) {
        size_t total = 0;
        for (const auto& s : slices) total += s.size;
        if (total > buffer.SampleData.size()) std::abort();
    }
    return 0;
}
