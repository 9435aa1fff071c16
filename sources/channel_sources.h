#pragma once

#include "sources/airplay_receiver.h"
#include "sources/channel_source.h"

namespace platform::media {
class CaptureDeviceSource;
}

// The receivers this build runs: AirPlay (mode 0), the local camera (mode 3) and the
// Android companion application (mode 4). Other modes get none, and their runs end with
// the engine's "not available" status. `airplay` is handed to every AirPlay receiver;
// local cameras are opened through `cameras` (null: the system's), which must outlive
// every run.
ChannelSourceFactory channel_sources(AirPlayReceiver::Options airplay = {},
                                     platform::media::CaptureDeviceSource* cameras = nullptr);
