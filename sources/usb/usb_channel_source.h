#pragma once

#include "sources/channel_source.h"
#include "sources/usb/usb_receiver.h"

#include <memory>

// Mode 1 of a channel: the USB receiver as the engine's source of the run.
// Thread: the channel's worker thread, like every ChannelSource.
std::unique_ptr<ChannelSource> makeUsbChannelSource(const ChannelRun& run, const ChannelCallbacks& callbacks,
                                                    UsbReceiver::Options options = {});
