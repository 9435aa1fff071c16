#pragma once

#include <cstdint>

// Error codes in the numbering the transport records as its "last error", so a
// diagnostic reads the same on every platform.
inline constexpr uint32_t kIpcErrorFileNotFound = 2;
inline constexpr uint32_t kIpcErrorAccessDenied = 5;
inline constexpr uint32_t kIpcErrorNotEnoughMemory = 8;
inline constexpr uint32_t kIpcErrorGeneric = 31;
inline constexpr uint32_t kIpcErrorTooManyNames = 69;
inline constexpr uint32_t kIpcErrorInvalidParameter = 87;
inline constexpr uint32_t kIpcErrorInvalidName = 123;
inline constexpr uint32_t kIpcErrorAlreadyExists = 183;
inline constexpr uint32_t kIpcErrorTimeout = 1460;

uint32_t ipc_error_from_errno(int errnoValue);
