#pragma once

#include <atomic>

#include "camera/camera_com.h"

namespace camera {

// Makes canvas camera filters; counts the server locks that keep the library loaded.
class CanvasCameraClassFactory final : public CUnknown, public IClassFactory {
public:
    CanvasCameraClassFactory() : CUnknown(nullptr) {}

    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override;

    HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** ppv) override;
    HRESULT LockServer(bool lock) override;

    static long serverLocks();
};

}  // namespace camera
