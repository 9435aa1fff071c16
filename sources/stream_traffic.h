#pragma once

#include <atomic>
#include <cstdint>

// One channel's byte counters. Receivers add to the totals from their own threads;
// the rates are computed on the GUI thread.
struct StreamTraffic {
    struct Sample {
        uint64_t videoBytes = 0;
        uint64_t receivedBytes = 0;
        double bitsPerSecond = 0;   // compressed video handed to the decoder
        double bytesPerSecond = 0;  // received from the network
        bool valid = false;         // the rates were computed at least once this run
    };

    std::atomic<uint64_t> videoBytes{0};
    std::atomic<uint64_t> receivedBytes{0};
    uint64_t lastVideoBytes = 0;
    uint64_t lastReceivedBytes = 0;
    int64_t lastSampleNs = 0;
    Sample last;

    // Zeroes every field and starts the rate window at `nowNs`.
    void reset(int64_t nowNs);
    // Totals now, with rates averaged over windows of at least one second.
    Sample sample();
    Sample sampleAt(int64_t nowNs);
};
