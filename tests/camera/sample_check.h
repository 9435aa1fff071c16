#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "tests/camera/capture_sink.h"

namespace capture {

std::string hex(com::HRESULT hr);
// 64-bit FNV-1a of a byte range.
uint64_t fnv1a(const uint8_t* data, size_t size);
// True when the bytes are the black frame of the format.
bool is_black(uint32_t code, const std::vector<uint8_t>& bytes, int32_t width, int32_t height);
// "sample <i> arrived_ns=.. start=.. stop=.. media=.. sync=.. length=.. black=.. first=.. hash=.."
std::string describe_sample(size_t index, const ReceivedSample& sample, uint32_t code, int32_t width, int32_t height);

}  // namespace capture
