// The library's exports other than registration, and its load hooks.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "camera/camera_class_factory.h"
#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_module.h"

namespace camera {

namespace {

struct ModuleState {
    std::string path;
};

ModuleState& module_state()
{
    static ModuleState state;
    return state;
}

}  // namespace

const std::string& camera_module_path()
{
    return module_state().path;
}

}  // namespace camera

using namespace camera;

HRESULT DllGetClassObject(const GUID* clsid, const GUID* riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!clsid || !riid) return E_POINTER;
    if (*riid != IID_IUnknown && *riid != IID_IClassFactory) return E_NOINTERFACE;
    if (*clsid != CLSID_CanvasCamera) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new CanvasCameraClassFactory();
    return factory->NonDelegatingQueryInterface(*riid, ppv);
}

HRESULT DllCanUnloadNow()
{
    return CanvasCameraClassFactory::serverLocks() > 0 || CUnknown::liveObjects() > 0 ? S_FALSE : S_OK;
}

HRESULT DllInstall(int32_t, const char16_t*)
{
    return S_OK;
}

int32_t DllMain(void* module, uint32_t reason, void*)
{
    // On attach keep where the library lives: registration writes that path.
    if (reason == 1) {
        Dl_info info{};
        if (module && dladdr(module, &info) && info.dli_fname) {
            // The loader reports the name it was given, which may be relative.
            char full[PATH_MAX];
            module_state().path = realpath(info.dli_fname, full) ? full : info.dli_fname;
        }
    }
    return 1;
}

namespace {

__attribute__((constructor)) void camera_library_loaded()
{
    DllMain(reinterpret_cast<void*>(&camera_library_loaded), 1, nullptr);
}

__attribute__((destructor)) void camera_library_unloaded()
{
    DllMain(nullptr, 0, nullptr);
}

}  // namespace
