#pragma once

#include "platform/com/hresult.h"

#include <cstdint>
#include <string>

namespace platform::media {

// Result of a camera call, shaped like the desktop's: negative is a failure. The codes
// that callers tell apart have their desktop values; any other system error is carried
// as 0xA0000000 | errno.
using MediaResult = com::HRESULT;

constexpr MediaResult result(uint32_t bits)
{
    return com::hr(bits);
}

constexpr MediaResult kOk = com::S_OK;
constexpr MediaResult kFail = com::E_FAIL;
constexpr MediaResult kOutOfMemory = com::E_OUTOFMEMORY;
constexpr MediaResult kAccessDenied = result(0x80070005u);
constexpr MediaResult kSharingViolation = result(0x80070020u);
constexpr MediaResult kDeviceInvalidated = result(0xC00D3EA2u);
constexpr MediaResult kDevicePreempted = result(0xC00D3EA3u);
constexpr MediaResult kStartStreamingFailed = result(0xC00D3704u);
constexpr MediaResult kInvalidMediaType = result(0xC00D36B4u);
constexpr MediaResult kNoMoreTypes = result(0xC00D36B9u);
constexpr MediaResult kInvalidRequest = result(0xC00D36B2u);
constexpr MediaResult kShutdown = result(0xC00D3E85u);

constexpr bool failed(MediaResult value)
{
    return com::FAILED(value);
}

// The result for a failed system call's errno.
MediaResult result_from_errno(int error);
// The system's message for a result that carries an errno; empty for any other result.
std::string result_system_message(MediaResult value);

}  // namespace platform::media
