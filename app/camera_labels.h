#pragma once

#include "sources/local_camera_profile.h"

#include <QString>

#include <vector>

// The label of each camera in the connection-mode list: its name, and where two or more
// cameras share exactly that name, " [%1]" with the first six hexadecimal digits of the
// SHA-256 of its id's UTF-8 bytes. Same order as `cameras`.
std::vector<QString> cameraLabels(const std::vector<LocalCameraDevice>& cameras);
