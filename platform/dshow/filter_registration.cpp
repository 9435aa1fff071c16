#include "platform/dshow/filter_registration.h"

#include <string>

#include "platform/dshow/system_clock.h"
#include "platform/registry/registry_store.h"

namespace dshow {

using namespace com;

HRESULT registry_hresult(uint32_t code)
{
    return hresult_from_win32(code);
}

namespace {

std::u16string clsid_key(const GUID& clsid)
{
    return u"CLSID\\" + guid_to_u16string(clsid);
}

std::u16string instance_key(const GUID& category, const GUID& clsid)
{
    return clsid_key(category) + u"\\Instance\\" + guid_to_u16string(clsid);
}

class FilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    FilterMapper() : CUnknown(nullptr) {}
    COM_FORWARD_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const GUID& riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT RegisterFilter(const GUID& clsid, const char16_t* name, void** moniker, const GUID* category,
                           const char16_t* instance, const REGFILTER2* data) override
    {
        // A moniker cannot be returned, so the moniker argument must be null. From data only the
        // merit is used.
        if (!name || !data || moniker) return E_INVALIDARG;
        // Without a category, the filter goes under the legacy filter category.
        const GUID& under = category ? *category : CLSID_LegacyFilterCategory;
        const std::u16string key =
            instance ? clsid_key(under) + u"\\Instance\\" + instance : instance_key(under, clsid);
        RegistryResult r = registry_write_string(RegistryHive::ClassesRoot, key, u"FriendlyName", name);
        // Each write runs only if the previous one succeeded; r.code carries the first failure.
        if (r) r = registry_write_string(RegistryHive::ClassesRoot, key, u"CLSID", guid_to_u16string(clsid));
        if (r) r = registry_write_dword(RegistryHive::ClassesRoot, key, u"Merit", data->dwMerit);
        return registry_hresult(r.code);
    }

    HRESULT UnregisterFilter(const GUID* category, const char16_t* instance, const GUID& clsid) override
    {
        const GUID& under = category ? *category : CLSID_LegacyFilterCategory;
        const std::u16string key =
            instance ? clsid_key(under) + u"\\Instance\\" + instance : instance_key(under, clsid);
        // A missing key returns the not-found code without attempting a delete.
        if (!registry_key_exists(RegistryHive::ClassesRoot, key)) return registry_hresult(kRegistryNotFound);
        return registry_hresult(registry_delete_key_tree(RegistryHive::ClassesRoot, key).code);
    }

private:
    // {083863F1-70DE-11D0-BD40-00A0C911CE86}
    static constexpr GUID CLSID_LegacyFilterCategory{
        0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
};

}  // namespace

HRESULT AMovieSetupRegisterServer(const GUID& clsid, std::u16string_view name, std::u16string_view path,
                                  std::u16string_view threadingModel, std::u16string_view serverType)
{
    const std::u16string key = clsid_key(clsid);
    const std::u16string server = key + u"\\" + std::u16string(serverType);
    // The empty value name writes the key's default value.
    RegistryResult r = registry_write_string(RegistryHive::ClassesRoot, key, u"", name);
    if (r) r = registry_write_string(RegistryHive::ClassesRoot, server, u"", path);
    if (r) r = registry_write_string(RegistryHive::ClassesRoot, server, u"ThreadingModel", threadingModel);
    return registry_hresult(r.code);
}

HRESULT co_create_instance(const GUID& clsid, IUnknown* outer, uint32_t, const GUID& riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Neither class supports aggregation.
    if (outer) return CLASS_E_NOAGGREGATION;
    if (clsid == CLSID_FilterMapper2) {
        auto* mapper = new FilterMapper();
        // The temporary reference keeps the mapper alive through the query; releasing it
        // afterwards leaves any reference the query handed out as the one that keeps it.
        mapper->NonDelegatingAddRef();
        const HRESULT result = mapper->NonDelegatingQueryInterface(riid, ppv);
        mapper->NonDelegatingRelease();
        return result;
    }
    if (clsid == CLSID_SystemClock) {
        IReferenceClock* clock = new_system_clock();
        const HRESULT result = clock->QueryInterface(riid, ppv);
        // Drops the clock's own reference, so the caller holds only what the query returned.
        clock->Release();
        return result;
    }
    // Any other class is unknown here.
    return REGDB_E_CLASSNOTREG;
}

}  // namespace dshow
