#pragma once

#include <cstdint>

// A 24-byte media time as the phone writes it.
struct CMTime {
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;
};

// A host clock handed to the phone: its reference and the millisecond tick it started at.
// The tick comes from the owner's clock, so tests drive it.
struct MyClock {
    uint64_t id = 0;
    uint64_t startTick = 0;
    uint32_t timescale = 1000;

    void SetID(uint64_t clockId, uint64_t nowTick)
    {
        id = clockId;
        startTick = nowTick;
        timescale = 1000;
    }
    uint64_t GetTime(uint64_t nowTick) const { return nowTick - startTick; }
    // (value × 1000) ÷ timescale in unsigned 64-bit arithmetic; false for a zero timescale,
    // which the phone may send and which must not reach the division.
    static bool CMTimeToMilliSecond(const CMTime& time, uint64_t* milliseconds);
};
