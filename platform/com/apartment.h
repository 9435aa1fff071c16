#pragma once

#include "platform/com/hresult.h"

namespace com {

// Per-thread COM initialisation, balanced call for call. The first call on a thread
// returns S_OK, later ones S_FALSE.
HRESULT co_initialize();
void co_uninitialize();
// How many co_initialize calls of this thread are not yet balanced.
int co_initialize_depth();
// Libraries are never unloaded behind the caller's back here; kept for the call order.
void co_free_unused_libraries();

}  // namespace com
