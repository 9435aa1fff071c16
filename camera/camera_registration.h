#pragma once

#include <string>

#include "camera/camera_com.h"

namespace camera {

// The camera's display name: "CameraName" of HKLM "SOFTWARE\CorvaneLauncher" when it
// is 1 to 64 characters with no white space at either end and no control character,
// otherwise "Corvane Camera".
std::u16string readCameraName();

// Registers the canvas camera (register = true) or removes it; in both modes the
// four unused identifiers of the family are removed. Returns the first failure in
// identifier order, S_OK when every step succeeded.
HRESULT registerCanvasCameras(bool registerMode);

}  // namespace camera
