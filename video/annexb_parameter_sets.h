#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The latest parameter sets of a stream, each kind in Annex-B form (every NAL unit behind
// a 4-byte start code), ready to be put in front of a packet that needs them.
struct AnnexBParameterSets {
    QByteArray vps;  // HEVC only
    QByteArray sps;
    QByteArray pps;

    // Result bits of inspect().
    static constexpr uint32_t kValid = 0x1u;
    static constexpr uint32_t kHasSlice = 0x100u;
    static constexpr uint32_t kHasKeyFrame = 0x10000u;
    static constexpr uint32_t kStoredParameterSet = 0x1000000u;
    static constexpr int kMaxParameterSetBytes = 0x10000;

    // Walks the NAL units of one access unit, stores any parameter sets it carries and
    // reports what it found; 0 (and nothing stored) when the data is not valid Annex-B.
    uint32_t inspect(const uint8_t* data, size_t size, bool hevc);

    bool complete(bool hevc) const { return !sps.isEmpty() && !pps.isEmpty() && (!hevc || !vps.isEmpty()); }
    QByteArray prefix() const { return vps + sps + pps; }
    void clear()
    {
        vps.clear();
        sps.clear();
        pps.clear();
    }
};
