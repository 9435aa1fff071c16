// The harness that run_all.sh's own check runs (check_run_all.sh), never among the others.
// An input that is one of these words, and nothing else, ends the run in one of the ways a
// harness can end:
//   ABORT  the harness's own check fails (std::abort)     HANG  the input never ends
//   HUGE   an allocation past the memory limit             LEAK  a block nobody frees
//   EXIT   the harness ends the process itself             SLOW  the input takes 2.5 s
//   KEEP, then FORGET  a block kept by one input and let go by a later one: a leak that
//          only the check at the end of the run finds
//   SWAP   a block nobody frees, while the input frees one made before it: libFuzzer's
//          check after each input looks only at inputs that allocate more than they free,
//          so only the check at the end of the run finds this leak too
//   LINGER the process never ends after its last input (at exit)
// The probe's memory limit for one allocation is 64 MB, whatever the run gives: AddressSanitizer
// marks the shadow of a fresh mapping, which for an allocation past the run's 2 GB took longer
// than an input may under load.
// Every input goes to the stand-in product's probe_reached, and to a helper of this file
// that has the name of the product's probe_shadowed, which the probe never calls.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fuzz/runner_check/probe_product.h"

namespace {

// Kept out of its caller, as a larger helper would be, so that the coverage report lists it.
[[gnu::noinline]] int probe_shadowed(size_t size)
{
    int steps = 0;
    for (size_t left = size; left > 1; left /= 2) ++steps;
    return steps;
}

// The words are told by a hash of the whole input: libFuzzer copies the texts an input is
// compared with into its next inputs, and would find a compared word within a second.
constexpr uint64_t hash(std::string_view bytes)
{
    uint64_t h = 14695981039346656037ULL;
    for (char c : bytes) h = (h ^ uint8_t(c)) * 1099511628211ULL;
    return h;
}

void* volatile kept = nullptr;

// The block SWAP frees, made before any input runs.
void* const stock = std::malloc(64);
bool swapped = false;

void lingerAtExit()
{
    for (;;) ::pause();
}

}  // namespace

// libFuzzer reads its flags after this, and the last of a flag counts.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char limit[] = "-malloc_limit_mb=64";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(limit);
    arguments.push_back(nullptr);
    *argc = int(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    switch (hash({reinterpret_cast<const char*>(data), size})) {
        case hash("ABORT"):
            std::abort();
        case hash("HANG"):
            for (;;) ::pause();
        case hash("HUGE"):
            kept = std::malloc(size_t(128) << 20);
            break;
        case hash("LEAK"):
            kept = std::malloc(64);
            kept = nullptr;
            break;
        case hash("KEEP"):
            // Once only: libFuzzer runs an input that allocated more than it freed again.
            if (!kept) kept = std::malloc(64);
            break;
        case hash("FORGET"):
            kept = nullptr;
            break;
        case hash("SWAP"):
            // Once only, as libFuzzer's mutations give this word again and again.
            if (std::exchange(swapped, true)) break;
            std::free(stock);
            kept = std::malloc(64);
            kept = nullptr;
            break;
        case hash("LINGER"):
            std::atexit(lingerAtExit);
            break;
        case hash("EXIT"):
            std::exit(0);
        case hash("SLOW"):
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            break;
    }
    probe_reached(data, size);
    probe_shadowed(size);
    return 0;
}
