#pragma once

// A folder of the harness's own under the temporary folder: made on first use, removed
// with all it holds when the process ends (libFuzzer ends a run with exit, which runs
// the destructors of statics; run_all.sh removes what a crash leaves). Without TMPDIR it
// lies on tmpfs (/dev/shm): the stored-file harnesses write and sync several files per
// input, which on a disk takes most of their time.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class FuzzScratch {
public:
    // `prefix` starts the folder's name; a random part follows.
    explicit FuzzScratch(const char* prefix)
    {
        std::string pattern = (base() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~FuzzScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path base()
    {
        const char* chosen = std::getenv("TMPDIR");
        std::error_code ignored;
        if ((!chosen || !*chosen) && std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path path_;
};
