#pragma once

#include <string>

namespace camera {

// Full path of the loaded library file (empty when it could not be found).
const std::string& camera_module_path();

}  // namespace camera
