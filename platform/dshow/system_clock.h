#pragma once

#include "platform/dshow/interfaces.h"

namespace dshow {

// A graph reference clock on the monotonic clock, in 100-ns units.
IReferenceClock* new_system_clock();

}  // namespace dshow
