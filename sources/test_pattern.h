#pragma once

#include <QImage>

#include <cstdint>

// The built-in test picture of a channel: 1280×720 RGBA in the channel's colour with a
// moving bar, two bands and the frame number.
QImage test_pattern_image(int channel, int64_t frameNumber);
