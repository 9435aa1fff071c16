/*
 * A cursor over a fixed byte span that hands out bytes, little-endian numbers and text slices,
 * never reading past its end.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Reads fuzz bytes front to back; past the end every read gives zeros.
class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t number(int width)
    {
        uint64_t n = 0;
        // Little-endian: with width 2, bytes 0x34 then 0x12 give 0x1234, and bytes past the end
        // count as zero.
        for (int i = 0; i < width; ++i) n |= uint64_t(byte()) << (8 * i);
        return n;
    }
    std::string text(size_t most)
    {
        const size_t n = std::min(most, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
