// Writes the starting inputs of every harness this build has into DIR/<harness>/seed-N.
// Among them are property lists nested far past the receiver's limit (the 100,000-deep one
// is about 0.9 MB, so those harnesses run with -max_len of 1 MiB).
// Usage: make_fuzz_seeds DIR
#include "tests/fuzz/fuzz_seeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

bool write(const std::filesystem::path& folder, const std::vector<std::string>& inputs)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::ofstream file(folder / ("seed-" + std::to_string(i)), std::ios::binary);
        file.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
        if (!file) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    FuzzSeeds seeds;
#ifdef FUZZ_SEEDS_NETWORK
    addNetworkSeeds(seeds);
#endif
#ifdef FUZZ_SEEDS_STORED
    addStoredSeeds(seeds);
#endif
#ifdef FUZZ_SEEDS_ASSETS
    addAssetSeeds(seeds);
#endif
#ifdef FUZZ_SEEDS_UPDATE
    addUpdateSeeds(seeds);
#endif
#ifdef FUZZ_SEEDS_DEVICES
    addDeviceSeeds(seeds);
#endif
#ifdef FUZZ_SEEDS_SOURCES
    addSourceSeeds(seeds);
#endif
    for (const auto& [harness, inputs] : seeds) {
        if (inputs.empty() || !write(std::filesystem::path(argv[1]) / harness, inputs)) {
            std::fprintf(stderr, "cannot make the seeds of %s under %s\n", harness.c_str(), argv[1]);
            return 1;
        }
    }
    return 0;
}
