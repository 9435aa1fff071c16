#pragma once

#include <cstdint>

namespace com {

// Result of every COM-style call: negative is a failure, 0 and positive values succeed.
using HRESULT = int32_t;

constexpr HRESULT hr(uint32_t bits)
{
    return static_cast<HRESULT>(bits);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002u);
constexpr HRESULT E_POINTER = hr(0x80004003u);
constexpr HRESULT E_FAIL = hr(0x80004005u);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hr(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111u);

constexpr bool SUCCEEDED(HRESULT value)
{
    return value >= 0;
}
constexpr bool FAILED(HRESULT value)
{
    return value < 0;
}

// A Win32-style error number as a result code (0 stays success).
constexpr HRESULT hresult_from_win32(uint32_t error)
{
    return error == 0 ? S_OK : hr((error & 0xFFFFu) | 0x80070000u);
}

}  // namespace com
