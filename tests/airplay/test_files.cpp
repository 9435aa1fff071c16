/*
 * Gives tests one scratch directory under TMPDIR, or /tmp when it is unset or empty; it is made on
 * first use and removed with its contents at program exit.
 */
#include "tests/airplay/test_files.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace {

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-airplay-XXXXXX";
        // If mkdtemp fails the path stays empty, so scratch files become bare relative names.
        if (char* made = mkdtemp(pattern.data())) path = made;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& test_scratch_dir()
{
    static ScratchDir dir;
    return dir.path;
}

std::filesystem::path test_scratch_file(const char* name)
{
    return test_scratch_dir() / name;
}
