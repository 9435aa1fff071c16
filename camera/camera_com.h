#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

// The filter library is written against the COM and DirectShow stand-in; inside its
// namespace their names are used unqualified, as a filter's code reads on Windows.
namespace camera {
using namespace ::com;
using namespace ::dshow;
}  // namespace camera
