/*
 * Accumulates per-sample timings for one pin over a window and writes them as a few keyed log
 * records. record folds each SampleTiming into the TimingStat slots indexed by Stat, and also into
 * counters, repeat streaks, age buckets and the slowest fresh and repeat samples. report turns
 * those into upstream, delivery, content and slowest-frame records through the keyed and
 * slowestDetail helpers, then opens a new window. The rates in a report divide by the time since
 * reset last set windowStart_. report carries the last delivery times and the current repeat
 * streak into the next window.
 */
#include "camera/delivery_statistics.h"

#include <cstdio>

#include "camera/camera_log.h"
#include "video/transport/camera_clock.h"

namespace camera {

std::string TimingStat::text() const
{
    // An empty stat prints "na" rather than dividing by zero, so the minimum sentinel in peak is
    // never shown. Example: total 10'000'000 ns over count 4 with peak 4'000'000 gives
    // "2.500/4.000".
    if (count == 0) return "na";
    char out[64];
    std::snprintf(out, sizeof out, "%.3f/%.3f", static_cast<double>(total) / 1'000'000.0 / count,
                  static_cast<double>(peak) / 1'000'000.0);
    return out;
}

void DeliveryStatistics::reset()
{
    *this = DeliveryStatistics{};
    // Assigning a default object first zeroes every counter and stat, windowStart_ included, which
    // is then set to the present clock.
    windowStart_ = CameraClockNs();
}

void DeliveryStatistics::record(const SampleTiming& t)
{
    ++samples_;
    stats_[AllocatorMs].add(t.allocatorNs);
    stats_[PacingMs].add(t.pacingNs);
    // Receive time is how long the downstream held the call: returned minus deliver.
    stats_[ReceiveMs].add(t.returnedNs - t.deliverNs);
    // The first sample after a plain reset has no previous delivery, so no gap is recorded. report
    // restores lastDeliver_, so gaps do span report windows.
    if (lastDeliver_ != 0) stats_[DeliveryGapMs].add(t.deliverNs - lastDeliver_);
    lastDeliver_ = t.deliverNs;

    if (t.clocked) stats_[ClockMinusPtsMs].add(t.clockMinusPtsNs);
    // PTS values are in 100 ns units; multiplying by 100 keeps every stat in nanoseconds. Example:
    // a 166'667-unit span records 16'666'700 ns.
    if (t.ptsValid) stats_[PtsDurationMs].add((t.ptsEnd - t.ptsStart) * 100);
    if (t.clocked) stats_[SampleEndAheadMs].add((t.ptsEnd - t.graphClock) * 100);

    // A sample without content counts as inactive, breaks the repeat streak and adds none of the
    // read, age or upstream stats below.
    if (!t.content) {
        ++inactive_;
        streak_ = 0;
        return;
    }
    // A fresh frame ends the streak; each repeat that has content extends it and may raise
    // maxStreak_. Example: fresh, repeat, repeat, fresh gives a streak peak of 2.
    if (t.fresh) {
        ++fresh_;
        streak_ = 0;
        if (lastFreshDeliver_ != 0) stats_[FreshGapMs].add(t.deliverNs - lastFreshDeliver_);
        lastFreshDeliver_ = t.deliverNs;
    } else {
        ++repeat_;
        ++streak_;
        if (streak_ > maxStreak_) maxStreak_ = streak_;
    }

    skipped_ += static_cast<uint64_t>(t.read.skipped);
    stats_[ReadLockMs].add(t.read.readLockedNs - t.read.readStartedNs);
    // Copy time only means something when the read copied a new frame, so repeats add lock time
    // but not copy time.
    if (t.fresh) stats_[ReadCopyMs].add(t.read.readCopiedNs - t.read.readLockedNs);
    stats_[ConvertMs].add(t.conversionNs);

    // A readyNs of zero marks a read without upstream timestamps. Such samples skip the
    // ready-based stats, the age buckets and the slowest-sample tracking.
    if (t.read.readyNs != 0) {
        stats_[AllReadyDeliverMs].add(t.deliverNs - t.read.readyNs);
        SampleTiming& slowest = t.fresh ? slowestFresh_ : slowestRepeat_;
        bool& have = t.fresh ? haveSlowestFresh_ : haveSlowestRepeat_;
        // The slowest sample of each kind is the one with the longest ready-to-returned time. The
        // whole SampleTiming is kept so that its full trace can be logged.
        if (!have || t.returnedNs - t.read.readyNs > slowest.returnedNs - slowest.read.readyNs) {
            slowest = t;
            have = true;
        }
        if (!t.fresh) stats_[RepeatReadyDeliverMs].add(t.deliverNs - t.read.readyNs);
        const int64_t age = t.deliverNs - t.read.readyNs;
        uint64_t* ages = t.fresh ? freshAge_ : repeatAge_;
        // The age buckets are cumulative thresholds. A 70 ms age counts in both the 33 ms and 66
        // ms buckets but not in the 100 ms one.
        if (age > 33'000'000) ++ages[0];
        if (age > 66'000'000) ++ages[1];
        if (age > 100'000'000) ++ages[2];
    }
    // The publish and upstream-stage stats below follow the frame's own path, so only fresh
    // samples add them.
    if (!t.fresh) return;

    stats_[PublishReadMs].add(t.read.readLockedNs - t.read.publishedNs);
    stats_[PublishLockMs].add(t.read.publishLockedNs - t.read.sendNs);
    stats_[PublishCopyMs].add(t.read.publishedNs - t.read.publishLockedNs);
    if (t.read.readyNs != 0) {
        stats_[ReadyPickMs].add(t.read.pickedNs - t.read.readyNs);
        stats_[PrepareMs].add(t.read.preparedNs - t.read.pickedNs);
        stats_[ReadyDeliverMs].add(t.deliverNs - t.read.readyNs);
        stats_[ReadyReturnMs].add(t.returnedNs - t.read.readyNs);
    }
    // An inputNs of zero means the read saw no input time for this frame.
    if (t.read.inputNs != 0) stats_[InputDeliverMs].add(t.deliverNs - t.read.inputNs);
}

namespace {

using ULL = unsigned long long;
using LL = long long;

std::string keyed(const DeliveryStatistics& s,
                  std::initializer_list<std::pair<const char*, DeliveryStatistics::Stat>> keys)
{
    std::string out;
    for (const auto& [key, stat] : keys) {
        out += ' ';
        out += key;
        out += '=';
        out += s.stat(stat).text();
    }
    return out;
}

std::string slowestDetail(const void* pin, const SampleTiming& t)
{
    char out[1800];
    std::snprintf(
        out, sizeof out,
        "pin=%p sample=%llu sequence=%llu fresh=%d clocked=%d pts_valid=%d pts_start_100ns=%lld pts_end_100ns=%lld "
        "graph_clock_100ns=%lld input_qpc_ns=%lld decoded_qpc_ns=%lld ready_qpc_ns=%lld picked_qpc_ns=%lld "
        "prepared_qpc_ns=%lld send_qpc_ns=%lld publish_locked_qpc_ns=%lld published_qpc_ns=%lld "
        "read_started_qpc_ns=%lld read_locked_qpc_ns=%lld read_copied_qpc_ns=%lld deliver_qpc_ns=%lld "
        "returned_qpc_ns=%lld allocator_ms=%.3f pacing_ms=%.3f convert_ms=%.3f render_complete=unobserved",
        pin, ULL(t.sample), ULL(t.read.sequence), t.fresh ? 1 : 0, t.clocked ? 1 : 0, t.ptsValid ? 1 : 0,
        LL(t.ptsStart), LL(t.ptsEnd), LL(t.graphClock), LL(t.read.inputNs), LL(t.read.decodedNs), LL(t.read.readyNs),
        LL(t.read.pickedNs), LL(t.read.preparedNs), LL(t.read.sendNs), LL(t.read.publishLockedNs),
        LL(t.read.publishedNs), LL(t.read.readStartedNs), LL(t.read.readLockedNs), LL(t.read.readCopiedNs),
        LL(t.deliverNs), LL(t.returnedNs), t.allocatorNs / 1e6, t.pacingNs / 1e6, t.conversionNs / 1e6);
    return out;
}

}  // namespace

void DeliveryStatistics::report(CameraLog& log, const void* pin, int32_t hr, uint32_t code, int32_t width,
                                int32_t height, int64_t interval, int camera)
{
    // An empty window writes nothing and, because reset is skipped, keeps its start. The next
    // report's rates then cover the longer span.
    if (samples_ == 0) return;
    // Example: 120 samples over 2.0 s gives delivered_fps=60.00.
    const double seconds = static_cast<double>(CameraClockNs() - windowStart_) / 1e9;
    char prefix[512];
    std::snprintf(prefix, sizeof prefix,
                  "pin=%p transport=v7 samples=%llu fresh=%llu repeat=%llu inactive_or_mismatch=%llu "
                  "skipped_publications=%llu delivered_fps=%.2f fresh_fps=%.2f avg/peak_ms",
                  pin, ULL(samples_), ULL(fresh_), ULL(repeat_), ULL(inactive_), ULL(skipped_),
                  seconds > 0 ? samples_ / seconds : 0.0, seconds > 0 ? fresh_ / seconds : 0.0);
    // All records share the pin's result, format code, size and interval; only the event name and
    // detail differ.
    auto write = [&](const char* event, const std::string& detail) {
        log.write(event, hr, code, width, height, interval, detail, camera, false);
    };
    write("camera-upstream-v1", prefix + keyed(*this, {{"ready_pick_ms", ReadyPickMs},
                                                       {"prepare_ms", PrepareMs},
                                                       {"publish_lock_ms", PublishLockMs},
                                                       {"publish_copy_ms", PublishCopyMs},
                                                       {"publish_read_ms", PublishReadMs},
                                                       {"ready_deliver_ms", ReadyDeliverMs},
                                                       {"ready_return_ms", ReadyReturnMs},
                                                       {"input_deliver_ms", InputDeliverMs}}));
    write("camera-delivery-v1", prefix + keyed(*this, {{"allocator_ms", AllocatorMs},
                                                       {"pacing_ms", PacingMs},
                                                       {"read_lock_ms", ReadLockMs},
                                                       {"read_copy_ms", ReadCopyMs},
                                                       {"convert_ms", ConvertMs},
                                                       {"receive_ms", ReceiveMs},
                                                       {"delivery_gap_ms", DeliveryGapMs},
                                                       {"clock_minus_pts_ms", ClockMinusPtsMs}}));
    char content[512];
    std::snprintf(content, sizeof content,
                  "pin=%p content_timed=%u fresh_age_gt_33_66_100ms=%llu/%llu/%llu "
                  "repeat_age_gt_33_66_100ms=%llu/%llu/%llu max_repeat_streak=%llu render_complete=unobserved "
                  "avg/peak_ms",
                  pin, stats_[AllReadyDeliverMs].count, ULL(freshAge_[0]), ULL(freshAge_[1]), ULL(freshAge_[2]),
                  ULL(repeatAge_[0]), ULL(repeatAge_[1]), ULL(repeatAge_[2]), ULL(maxStreak_));
    write("camera-content-v2", content + keyed(*this, {{"fresh_ready_deliver_ms", ReadyDeliverMs},
                                                       {"repeat_ready_deliver_ms", RepeatReadyDeliverMs},
                                                       {"all_ready_deliver_ms", AllReadyDeliverMs},
                                                       {"fresh_gap_ms", FreshGapMs},
                                                       {"pts_duration_ms", PtsDurationMs},
                                                       {"sample_end_ahead_ms", SampleEndAheadMs}}));
    // One record is written per kind that kept a slowest sample.
    if (haveSlowestFresh_ && slowestFresh_.read.readyNs != 0)
        write("camera-slowest-frame-v2", slowestDetail(pin, slowestFresh_));
    if (haveSlowestRepeat_ && slowestRepeat_.read.readyNs != 0)
        write("camera-slowest-frame-v2", slowestDetail(pin, slowestRepeat_));

    // The new window carries the running values that span windows.
    const int64_t lastDeliver = lastDeliver_, lastFresh = lastFreshDeliver_;
    const uint64_t streak = streak_;
    reset();
    lastDeliver_ = lastDeliver;
    lastFreshDeliver_ = lastFresh;
    streak_ = streak;
    // maxStreak_ starts at the carried streak, so a run of repeats that crosses the boundary still
    // shows its length in the new window.
    maxStreak_ = streak;
}

}  // namespace camera
