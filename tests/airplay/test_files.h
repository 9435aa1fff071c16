#pragma once
// A scratch directory of this test process, so that parallel runs never share a key file.

#include <filesystem>

// The directory, created on first use under TMPDIR (or /tmp) and removed when the process ends.
const std::filesystem::path& test_scratch_dir();
// A path for the named file inside that directory.
std::filesystem::path test_scratch_file(const char* name);
