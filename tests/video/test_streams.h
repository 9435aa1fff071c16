#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

// A short encoded test stream: Annex-B access units and the pictures they were made from.
struct TestStream {
    struct Unit {
        QByteArray data;
        bool key = false;
        int64_t pts = 0;  // nanoseconds
    };
    std::vector<Unit> units;
    std::vector<QImage> sources;  // RGBA8888, one per unit
};

struct TestStreamOptions {
    bool hevc = false;
    int width = 96;
    int height = 64;
    int frames = 6;
    int keyInterval = 3;
    int phase = 0;           // shifts the picture so two streams differ
    bool timingInfo = true;  // the stream states its frame rate (HEVC only can leave it out)
    bool tenBit = false;     // 10-bit pictures (HEVC Main10)
    int bFrames = 0;         // H.264 only: pictures sent out of display order
    // When above 0: a grey square of this size in the top-left corner tells the picture's
    // index (`testStreamMarkerGrey`), so that a picture can be recognised after decoding,
    // composition and conversion.
    int markerSize = 0;
};

// The grey level (0..255, in each of R, G and B) of the marker of picture `index`, and the
// picture index (modulo kTestStreamMarkers) that a marker of luma `y` (limited range) shows,
// or -1 when it lies between two levels.
inline constexpr int kTestStreamMarkers = 20;
int testStreamMarkerGrey(int index);
int testStreamMarkerIndex(int lumaY);

// Encodes a moving colour gradient with libx264/libx265 at high quality.
TestStream encodeTestStream(const TestStreamOptions& options);
// Peak signal-to-noise ratio of the colour channels, in dB.
double psnr(const QImage& a, const QImage& b);
