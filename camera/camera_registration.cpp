#include "camera/camera_registration.h"

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_module.h"
#include "platform/com/apartment.h"
#include "platform/dshow/filter_registration.h"
#include "platform/registry/registry_store.h"
#include "platform/text/text_encoding.h"

namespace camera {

namespace {

constexpr size_t kNameUnits = 64;  // the value fits a zeroed buffer of 65 UTF-16 units

// White space and control characters as the main program judges them, whatever locale
// the host program has set: the C library's iswspace/iswcntrl know only ASCII in the
// default locale, so a name ending in an ideographic space would pass here and fail
// there, and the main program would take the camera for a different one.
bool is_space(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool acceptable_name(const std::u16string& name)
{
    if (name.empty() || name.size() > kNameUnits) return false;
    if (is_space(name.front()) || is_space(name.back())) return false;
    for (char16_t c : name)
        if (is_control(c)) return false;
    return true;
}

}  // namespace

std::u16string readCameraName()
{
    std::u16string name;
    if (!registry_read_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", &name))
        return kDefaultCameraName;
    // A value longer than the buffer fails the read as a whole.
    if (name.size() > kNameUnits) return kDefaultCameraName;
    // The name ends at its first terminator, as a C string read would.
    if (const size_t nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    return acceptable_name(name) ? name : std::u16string(kDefaultCameraName);
}

namespace {

const REGPINTYPES kPinTypes{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
const REGFILTERPINS kPins{u"Output", false, true, false, false, &CLSID_NULL, nullptr, 1, &kPinTypes};
const REGFILTER2 kFilterData{1, MERIT_DO_NOT_USE, 1, &kPins};

HRESULT register_canvas_camera(IFilterMapper2* mapper, const GUID& clsid, const std::u16string& path)
{
    const std::u16string name = readCameraName();
    const std::u16string id = guid_to_u16string(clsid);
    HRESULT result = AMovieSetupRegisterServer(clsid, name, path, u"Both", u"InprocServer32");
    if (FAILED(result)) return result;
    result =
        mapper->RegisterFilter(clsid, name.c_str(), nullptr, &CLSID_VideoInputDeviceCategory, nullptr, &kFilterData);
    if (FAILED(result)) return result;
    RegistryResult r = registry_write_dword(RegistryHive::ClassesRoot, u"CLSID\\" + id + u"\\InprocServer32",
                                            u"CorvaneProtocol", kCorvaneProtocol);
    if (!r) return registry_hresult(r.code);
    r = registry_write_string(RegistryHive::ClassesRoot,
                              u"CLSID\\" + guid_to_u16string(CLSID_VideoInputDeviceCategory) + u"\\Instance\\" + id,
                              u"DevicePath", kDevicePath);
    return registry_hresult(r.code);
}

HRESULT unregister_camera(IFilterMapper2* mapper, const GUID& clsid)
{
    HRESULT mapped = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, clsid);
    if (mapped == hresult_from_win32(kRegistryNotFound)) mapped = S_OK;
    const RegistryResult removed =
        registry_delete_key_tree(RegistryHive::ClassesRoot, u"CLSID\\" + guid_to_u16string(clsid));
    if (FAILED(mapped)) return mapped;
    if (!removed && removed.code != kRegistryNotFound) return registry_hresult(removed.code);
    return S_OK;
}

}  // namespace

HRESULT registerCanvasCameras(bool registerMode)
{
    const std::u16string path = utf16_from_utf8(camera_module_path());
    if (path.empty()) return hresult_from_win32(126);        // module not found
    if (path.size() >= 260) return hresult_from_win32(122);  // longer than the path buffer
    const HRESULT initialised = co_initialize();
    if (FAILED(initialised)) return initialised;

    IFilterMapper2* mapper = nullptr;
    HRESULT result = co_create_instance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                        reinterpret_cast<void**>(&mapper));
    if (FAILED(result)) {
        co_free_unused_libraries();
        co_uninitialize();
        return result;
    }
    HRESULT overall = S_OK;
    for (int index = 0; index < kCameraClassCount; ++index) {
        const GUID clsid = camera_class_id(index);
        const HRESULT camera = registerMode && index == kCanvasCameraIndex ? register_canvas_camera(mapper, clsid, path)
                                                                           : unregister_camera(mapper, clsid);
        if (FAILED(camera) && SUCCEEDED(overall)) overall = camera;
    }
    mapper->Release();
    co_free_unused_libraries();
    co_uninitialize();
    return overall;
}

}  // namespace camera

com::HRESULT DllRegisterServer()
{
    return camera::registerCanvasCameras(true);
}
com::HRESULT DllUnregisterServer()
{
    return camera::registerCanvasCameras(false);
}
