#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/video/transport/transport_test_support.h"

// A test's own world: shared objects under a namespace of its own and registry and
// data folders in a fresh temporary folder; everything goes when it ends. Helper
// processes inherit it through the environment.
class CameraTestEnvironment {
public:
    CameraTestEnvironment()
    {
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("corvane-camera-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(root_);
        set("CORVANE_MACHINE_CONFIG_DIR", root_ / "machine");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_DATA_HOME", root_ / "data");
        ::setenv("CORVANE_CAMERA_TEST", "1", 1);
    }
    ~CameraTestEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    CameraTestEnvironment(const CameraTestEnvironment&) = delete;
    CameraTestEnvironment& operator=(const CameraTestEnvironment&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    static void set(const char* name, const std::filesystem::path& path)
    {
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }

    std::filesystem::path root_;
    TransportNamespace namespace_;
};
