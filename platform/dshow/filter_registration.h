#pragma once

#include <string_view>

#include "platform/dshow/interfaces.h"

namespace dshow {

// CLSID\{clsid} (default) = name; CLSID\{clsid}\<serverType> (default) = path and
// "ThreadingModel" = threadingModel, under the classes root.
HRESULT AMovieSetupRegisterServer(const GUID& clsid, std::u16string_view name, std::u16string_view path,
                                  std::u16string_view threadingModel, std::u16string_view serverType);

// The classes the platform creates by identifier: CLSID_FilterMapper2 (IFilterMapper2,
// which records filters under CLSID\{category}\Instance\{clsid} in the classes root)
// and CLSID_SystemClock (IReferenceClock). Others give REGDB_E_CLASSNOTREG.
HRESULT co_create_instance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& riid, void** ppv);

constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
constexpr HRESULT REGDB_E_CLASSNOTREG = com::hr(0x80040154u);

// Registry result as a result code (0 stays S_OK).
HRESULT registry_hresult(uint32_t code);

}  // namespace dshow
