#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "video/transport/shared_image_memory.h"

namespace camera {

// Everything measured about one delivered sample. The first part is what the frame
// read saw; times are monotonic nanoseconds unless marked 100 ns.
struct SampleTiming {
    FrameReadTiming read;
    int64_t allocatorNs;
    int64_t pacingNs;
    int64_t conversionNs;
    int64_t deliverNs;
    int64_t returnedNs;
    int64_t clockMinusPtsNs;
    int64_t ptsStart;    // 100 ns
    int64_t ptsEnd;      // 100 ns
    int64_t graphClock;  // 100 ns
    uint64_t sample;
    bool ptsValid;
    bool content;
    bool fresh;
    bool clocked;
};

// Sum, peak and count of one measured duration.
struct TimingStat {
    int64_t total = 0;
    int64_t peak = std::numeric_limits<int64_t>::min();
    uint32_t count = 0;

    void add(int64_t ns)
    {
        total += ns;
        if (ns > peak) peak = ns;
        ++count;
    }
    // "average/peak" in milliseconds with three decimals, or "na" without samples.
    std::string text() const;
};

class CameraLog;

// One pin's delivery statistics over a window that a report closes.
class DeliveryStatistics {
public:
    enum Stat {
        AllocatorMs,
        PacingMs,
        ReadLockMs,
        ReadCopyMs,
        ConvertMs,
        ReceiveMs,
        DeliveryGapMs,
        ClockMinusPtsMs,
        ReadyPickMs,
        PrepareMs,
        PublishLockMs,
        PublishCopyMs,
        PublishReadMs,
        ReadyDeliverMs,
        ReadyReturnMs,
        InputDeliverMs,
        AllReadyDeliverMs,
        RepeatReadyDeliverMs,
        FreshGapMs,
        PtsDurationMs,
        SampleEndAheadMs,
        StatCount
    };

    // Opens a new, empty window now.
    void reset();
    void record(const SampleTiming& t);
    // Writes the summary records (only when the window holds samples) and opens a new window.
    void report(CameraLog& log, const void* pin, int32_t hr, uint32_t code, int32_t width, int32_t height,
                int64_t interval, int camera);

    int64_t windowStart() const { return windowStart_; }
    uint64_t samples() const { return samples_; }
    uint64_t fresh() const { return fresh_; }
    uint64_t repeat() const { return repeat_; }
    uint64_t inactiveOrMismatch() const { return inactive_; }
    uint64_t maxRepeatStreak() const { return maxStreak_; }
    const TimingStat& stat(Stat which) const { return stats_[which]; }

private:
    int64_t windowStart_ = 0;
    int64_t lastDeliver_ = 0;
    int64_t lastFreshDeliver_ = 0;
    uint64_t samples_ = 0, fresh_ = 0, repeat_ = 0, inactive_ = 0, skipped_ = 0;
    uint64_t streak_ = 0, maxStreak_ = 0;
    uint64_t freshAge_[3] = {}, repeatAge_[3] = {};
    TimingStat stats_[StatCount];
    SampleTiming slowestFresh_{};
    SampleTiming slowestRepeat_{};
    bool haveSlowestFresh_ = false, haveSlowestRepeat_ = false;
};

}  // namespace camera
