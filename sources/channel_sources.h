#pragma once

#include "sources/airplay_receiver.h"
#include "sources/channel_source.h"

// The receivers this build runs: AirPlay (mode 0), the local camera (mode 3) and the
// Android companion application (mode 4). Other modes get none, and their runs end with
// the engine's "not available" status. `airplay` is handed to every AirPlay receiver.
ChannelSourceFactory channel_sources(AirPlayReceiver::Options airplay = {});
