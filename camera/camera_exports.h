#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// The entry points a capture program finds in the camera library (by name, with dlsym).
#define CAMERA_EXPORT extern "C" __attribute__((visibility("default")))

CAMERA_EXPORT com::HRESULT DllGetClassObject(const com::GUID* clsid, const com::GUID* riid, void** ppv);
CAMERA_EXPORT com::HRESULT DllCanUnloadNow();
CAMERA_EXPORT com::HRESULT DllRegisterServer();
CAMERA_EXPORT com::HRESULT DllUnregisterServer();
CAMERA_EXPORT com::HRESULT DllInstall(int32_t install, const char16_t* commandLine);
// Load and unload notifications (reason 1 attach, 0 detach); the library's own load
// hooks call it, as the system loader would.
CAMERA_EXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);

// Signatures for a host that resolves the entry points at run time.
using DllGetClassObjectFunction = com::HRESULT (*)(const com::GUID*, const com::GUID*, void**);
using DllPlainFunction = com::HRESULT (*)();
using DllInstallFunction = com::HRESULT (*)(int32_t, const char16_t*);
