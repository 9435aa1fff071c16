#pragma once
// Tests that need a namespace of their own (a network with only loopback, a /dev/shm small
// enough to fill) run in a second run of their program inside it, which one wrapper test
// starts. ctest sees only the wrapper, and a failure inside can only ever fail it:
// - a suite whose tests run only inside is named "…InNamespace"; the program's ctest entries
//   leave such suites out (corvane_register_gtest), so they never stand as skipped entries
//   of their own;
// - the wrapper runs exactly the suites it names, never itself and never from inside a
//   namespace, and fails when the inner run fails, dies, leaves mid-test, ends with any
//   status but a pass or a skip (a sanitizer's report at exit) or with one its tests never
//   gave as their verdict (test_run.h), or runs no test of one of those suites;
// - it skips only when the inner run says so by its exit status and nothing failed.

#include <string>
#include <vector>

namespace namespace_suite {

// The suffix of every suite that runs only inside a namespace.
constexpr char kSuffix[] = "InNamespace";

struct Namespace {
    std::vector<std::string> unshare;  // options of unshare(1)
    std::string setUp;                 // shell commands run first inside; failing means "not here"
    std::string name;                  // what the tests inside see as current()
};

// Only loopback, up, with the multicast route: the receivers' fixed ports are free and
// nothing they send leaves the machine.
Namespace loopbackNetwork();
// loopbackNetwork() plus an adapter with an address and the default gateway, whose far
// end nothing answers on.
Namespace networkWithUplink(const std::string& address, const std::string& gateway);
// A private tmpfs of 64 MiB on /dev/shm, what a container gives by default.
Namespace privateSharedMemory();

// The name of the namespace this program runs in, "" outside any.
std::string current();
inline bool inside()
{
    return !current().empty();
}

// For the SetUp of a fixture whose tests run only inside `name`: true when they are there.
// Outside, the caller skips (only a hand-run of the whole program gets there). A fixture
// whose suite is not named for it fails, as ctest would list its tests as skipped.
bool entered(const std::string& name);

struct Outcome {
    enum Kind { Passed, Failed, Skipped } kind = Failed;
    std::string why;  // for a failure or a skip: what happened, with the tests it names
};

// Runs the tests of `suites` (plain and parameterised, each named "…InNamespace") of this
// program in `space` and relays their output. Call it from the wrapper test:
//   const auto outcome = namespace_suite::run(space, {"FooInNamespace"});
//   if (outcome.kind == outcome.Skipped) GTEST_SKIP() << outcome.why;
//   EXPECT_EQ(outcome.kind, outcome.Passed) << outcome.why;
Outcome run(const Namespace& space, const std::vector<std::string>& suites);

// What an inner run printed, as the wrapper reads it line by line. Exposed for its own tests.
struct InnerReport {
    std::vector<std::string> passed, failed, skipped;
    std::string running;  // the test started last and not ended yet, "" between tests
    void read(const std::string& line);
};

}  // namespace namespace_suite
