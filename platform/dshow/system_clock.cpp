/*
 * Provides a graph reference clock that reads the monotonic system clock in 100-ns units.
 * new_system_clock builds one with no outer unknown and returns it already holding one reference
 * for the caller.
 */
#include "platform/dshow/system_clock.h"

#include <time.h>

#include "platform/com/unknown.h"

namespace dshow {

using namespace com;

namespace {

class SystemClock final : public CUnknown, public IReferenceClock {
public:
    SystemClock() : CUnknown(nullptr) {}
    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTime(REFERENCE_TIME* time) override
    {
        if (!time) return E_POINTER;
        timespec now{};
        // Seconds scale by 10,000,000 and nanoseconds divide by 100: 2 s and 500 ns give
        // 20,000,005.
        clock_gettime(CLOCK_MONOTONIC, &now);
        *time = static_cast<REFERENCE_TIME>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
        return S_OK;
    }
};

}  // namespace

IReferenceClock* new_system_clock()
{
    auto* clock = new SystemClock();
    clock->AddRef();
    return clock;
}

}  // namespace dshow
