/*
 * Serves the COM class factory for the canvas camera filter. CreateInstance builds a filter and
 * returns the requested interface on it. LockServer moves a process-wide lock count that
 * serverLocks reports.
 */
#include "camera/camera_class_factory.h"

#include "camera/canvas_camera_filter.h"

namespace camera {

namespace {

// A function-local static is created on first use, so the count is ready before any factory
// exists.
std::atomic<long>& lock_count()
{
    static std::atomic<long> count{0};
    return count;
}

}  // namespace

long CanvasCameraClassFactory::serverLocks()
{
    return lock_count().load();
}

HRESULT CanvasCameraClassFactory::NonDelegatingQueryInterface(const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CanvasCameraClassFactory::LockServer(bool lock)
{
    if (lock)
        ++lock_count();
    else if (lock_count() > 0)
        --lock_count();
    return S_OK;
}

HRESULT CanvasCameraClassFactory::CreateInstance(IUnknown* outer, const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Under aggregation an outer object may only ask for IUnknown.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT result = S_OK;
    CanvasCameraFilter* filter = CanvasCameraFilter::createInstance(outer, &result);
    // A null filter with a success code is reported as out of memory.
    if (!filter) return FAILED(result) ? result : E_OUTOFMEMORY;
    // The temporary reference keeps the filter alive during the query. The release afterwards
    // leaves only the reference the query added, if any.
    filter->NonDelegatingAddRef();
    result = filter->NonDelegatingQueryInterface(riid, ppv);
    filter->NonDelegatingRelease();
    return result;
}

}  // namespace camera
