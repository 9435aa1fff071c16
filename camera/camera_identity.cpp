/*
 * Fixes the build date and time strings once, at compile time.
 */
#include "camera/camera_identity.h"

namespace camera {

const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;

}  // namespace camera
