#pragma once
// The sessions that SETUP opens on a connection: timing, audio and mirror stream.

#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp.h"
#include "airplay/raop_rtp_mirror.h"
