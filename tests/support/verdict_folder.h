#pragma once
// The other end of test_run::exitStatus's verdict file, for what starts a test program and
// judges its run: ctest's runner (test_runner.cpp) and the namespace wrapper's inner run.
// The starter makes a VerdictFolder, names its file to the program in
// test_run::kVerdictFileVariable, and once the program has exited with `code` asks
// missedVerdict(code): a pass or a skip that the tests never gave as their verdict is a
// program that left early (by _exit() in the middle of a test, past every check inside
// it) or a main that never asked for the verdict.

#include "tests/support/test_run.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace test_run {

class VerdictFolder {
public:
    VerdictFolder()
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/corvane-verdict.XXXXXX";
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }
    ~VerdictFolder()
    {
        if (folder_.empty()) return;
        ::unlink(file().c_str());
        ::rmdir(folder_.c_str());
    }
    VerdictFolder(const VerdictFolder&) = delete;
    VerdictFolder& operator=(const VerdictFolder&) = delete;

    // False when no folder could be made (errno says why).
    bool made() const { return !folder_.empty(); }
    std::string file() const { return folder_ + "/verdict"; }
    // "NAME=path" for the program's environment.
    std::string variable() const { return std::string(kVerdictFileVariable) + "=" + file(); }

    // For a program that exited with `code`: "" when that stands as its verdict (a failure
    // always does), or else what went wrong, in words.
    std::string missedVerdict(int code) const
    {
        if (code != 0 && code != kSkippedExit) return {};
        std::ifstream in(file());
        const std::string verdict{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (verdict == std::to_string(code)) return {};
        if (verdict.empty())
            return "ended with " + std::to_string(code) +
                   " before its tests gave their verdict (by _exit() or the like in the middle of the run, or "
                   "from a main that never ends with test_run::exitStatus): the test that left, and those after "
                   "it, are lost";
        return "ended with " + std::to_string(code) + " after its tests gave the verdict " + verdict;
    }

private:
    std::string folder_;
};

}  // namespace test_run
