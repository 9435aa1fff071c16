#pragma once

#include <cstdint>

// The host's table of the USB screen-capture source. Every member takes the user data
// given to QuickTime::SetUserData first, may be null (then it is skipped), and is called
// on the capture thread; none may call back into the QuickTime object.
struct quick_time_callbacks_t {
    void (*audio_init)(void* user, int bitsPerChannel, int channelsPerFrame, int sampleRate, int always1);
    void (*audio_process)(void* user, const uint8_t* bytes, int length);
    void (*video_connect)(void* user);
    void (*video_disconnect)(void* user);
    void (*video_format)(void* user, unsigned int width, unsigned int height);
    void (*video_parameter_sets)(void* user, const uint8_t* sps, unsigned int spsLength, const uint8_t* pps,
                                 unsigned int ppsLength);
    // One encoded sample in length-prefixed form; the time is in 100 ns units.
    void (*video_h264_sample)(void* user, const uint8_t* bytes, unsigned int length, int64_t pts100ns);
    // One NAL unit with its 4-byte length prefix.
    void (*video_h264_slice)(void* user, const uint8_t* bytes, unsigned int length);
    void (*message)(void* user, const char* text);
    void (*log)(void* user, const char* text);
    void (*usb_status)(void* user, const char* state, const char* detail);
};
