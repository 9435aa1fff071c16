// Sample buffers from the phone turned into calls of the host's table.
#include "sources/usb/cm_sample_buffer.h"
#include "sources/usb/qt_bytes.h"
#include "sources/usb/quick_time.h"

namespace {

constexpr uint32_t kSoun = 0x736F756E;

}  // namespace

// Every asyn sample packet has a 20-byte header ahead of the sample buffer. Shorter packets are
// refused before anything is parsed, and the buffer is parsed only from the bytes after the
// header.
void QuickTime::ReceiveAsynPacket_CMSampleBuffer(const std::vector<uint8_t>& packet, uint32_t mediaType, bool& error)
{
    if (packet.size() < 20) {
        error = true;
        return;
    }
    // mVideoConnect fires once, on the first sample packet of either media type that passes the
    // size check. It fires before that packet is parsed, so a malformed first packet still
    // triggers it.
    if (!videoConnectSignalled) {
        videoConnectSignalled = true;
        mVideoConnect();
    }
    bool malformed = false;
    CMSampleBuffer buffer(packet.data() + 20, packet.size() - 20, mediaType, &malformed);
    if (malformed) {
        error = true;
        return;
    }
    // Only kSoun goes to the audio path; any other media type, kVide included, takes the video
    // path.
    if (mediaType == kSoun)
        DeliverAudio(buffer, error);
    else
        DeliverVideo(buffer, error);
}

void QuickTime::DeliverAudio(const CMSampleBuffer& buffer, bool& error)
{
    uint64_t ptsMs = 0;
    // A zero timescale would divide by zero; such a buffer leaves the rate reference alone.
    if (MyClock::CMTimeToMilliSecond(buffer.PresentationTime, &ptsMs)) {
        const uint64_t local = audioClock.GetTime(Tick());
        // The first timestamp pair is kept until a STOP clears firstAudioSeen, while the last pair
        // moves with every buffer; the SKEW reply compares the two spans.
        if (!firstAudioSeen) {
            firstAudioSeen = true;
            firstAudioPtsMs = ptsMs;
            firstAudioLocalMs = local;
        }
        lastAudioPtsMs = ptsMs;
        lastAudioLocalMs = local;
    } else {
        mLog("warning : audio presentation time without timescale");
    }
    if (buffer.HasFormatDescription) {
        const double rate = buffer.SampleRate();
        mLog("AudioFormat[%u][%u][%.2lf]", buffer.BitsPerChannel(), buffer.ChannelsPerFrame(), rate);
        // The host takes the rate as an int. A rate that is not a number, or does not
        // truncate to a positive int, describes no audio that could be played; the
        // buffer is refused like any other malformed one.
        if (!(rate >= 1.0 && rate < 2147483648.0)) {
            mLog("error : invalid audio sample rate");
            error = true;
            return;
        }
        // audioHeadMissing is cleared only here, so every sample buffer before the first valid
        // format description is refused below.
        audioHeadMissing = false;
        mAudioInit(int(buffer.BitsPerChannel()), int(buffer.ChannelsPerFrame()), int(rate), 1);
    }
    if (audioHeadMissing) {
        mLog("warning : not set audio head");
        error = true;
        return;
    }
    if (!buffer.SampleData.empty()) mAudioProcess(buffer.SampleData.data(), int(buffer.SampleData.size()));
}

void QuickTime::DeliverVideo(const CMSampleBuffer& buffer, bool& error)
{
    if (buffer.HasFormatDescription) {
        mLog("CMSampleBuf.HasFormatDescription == true");
        mLog("send SPS_and_PPS bFirstProcessVideo == [%d]", bFirstProcessVideo ? 1 : 0);
        mVideoFormat(buffer.VideoWidth, buffer.VideoHeight);
        mVideoParameterSets(buffer.SPS.data(), unsigned(buffer.SPS.size()), buffer.PPS.data(),
                            unsigned(buffer.PPS.size()));
        videoHeadSet = true;
    }
    if (buffer.SampleData.empty()) {
        mLog("warning CMSampleBuf.SampleData empty");
        return;
    }
    // A presentation time that cannot be converted counts as 0. This value is also the fallback
    // pts for each slice whose own pts is not positive.
    const int64_t bufferTime = orvenk::CMTimeTo100ns(buffer.PresentationTime).value_or(0);
    const std::vector<orvenk::EncodedSampleSlice> slices = cm_sample_slices(buffer, bufferTime);
    if (!cm_slices_well_formed(buffer.SampleData, slices)) {
        error = true;
        mLog("error : invalid encoded sample boundaries");
        return;
    }
    for (const orvenk::EncodedSampleSlice& slice : slices)
        mVideoH264Sample(buffer.SampleData.data() + slice.offset, unsigned(slice.size),
                         slice.pts > 0 ? slice.pts : bufferTime);

    // The sample data is then walked again as 4-byte big-endian lengths, each followed by that
    // many bytes, and each unit is sent with its prefix. For 14 bytes holding length 10: 10 <=
    // 14-0-4 passes, 14 bytes are sent, at becomes 14 and the loop ends. A trailing 1 to 3 bytes
    // are never read.
    const std::vector<uint8_t>& data = buffer.SampleData;
    size_t at = 0;
    while (data.size() - at > 3) {
        const int32_t length = int32_t(qt_bytes::be32(data.data() + at));
        if (length <= 0 || size_t(length) > data.size() - at - 4) {
            mLog("error : invalid video NALU length");
            error = true;
            return;
        }
        // This check runs once per unit, after that unit's length has passed.
        if (!videoHeadSet) {
            mLog("error : not set video head");
            error = true;
            return;
        }
        mVideoH264Slice(data.data() + at, unsigned(length) + 4);
        at += 4 + size_t(length);
    }
}
