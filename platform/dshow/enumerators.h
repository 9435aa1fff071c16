#pragma once

#include <vector>

#include "platform/dshow/interfaces.h"

namespace dshow {

class CBasePin;

// Enumerator over a fixed list of pins, each referenced while the enumerator lives.
IEnumPins* new_pin_enumerator(std::vector<IPin*> pins);
// Enumerator over a pin's GetMediaType positions; fails with VFW_E_ENUM_OUT_OF_SYNC
// once the pin's type version changes.
IEnumMediaTypes* new_media_type_enumerator(CBasePin* pin);

}  // namespace dshow
