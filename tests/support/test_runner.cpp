// ctest starts every test program through this runner (corvane_register_gtest), and takes
// its exit status as the entry's verdict:
//   corvane_test_runner PROGRAM [ARGUMENT...]
// The program's own status stands, except that a pass or a skip is believed only when the
// program wrote that same status as its verdict (test_run::exitStatus) before it ended. A
// program that leaves by _exit() or _Exit() in the middle of a test ends with whatever
// status it chose, past every handler at exit that could tell; the verdict it never
// wrote tells instead.
#include "tests/support/verdict_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program, for the signals that ask the runner to stop: they are passed on to it, and
// the runner goes on to wait for it and to give its verdict.
volatile sig_atomic_t program = 0;

void passOn(int signal)
{
    if (program > 0) ::kill(program, signal);
}

constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    // Ends with what started it (ctest, or `cmake -E env` in between), and the program
    // with it (below), so that a run ctest gives up on leaves nothing behind.
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != starter) return 2;
    const test_run::VerdictFolder folder;
    if (!folder.made()) {
        std::fprintf(stderr, "test runner: no folder for the verdict of %s (%s)\n", argv[1], std::strerror(errno));
        return 2;
    }
    if (::setenv(test_run::kVerdictFileVariable, folder.file().c_str(), 1) != 0) return 2;

    for (const int signal : kPassedOn) std::signal(signal, passOn);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "test runner: cannot start %s (%s)\n", argv[1], std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        for (const int signal : kPassedOn) std::signal(signal, SIG_DFL);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "test runner: cannot run %s (%s)\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    program = child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "\ntest runner: lost %s (%s)\n", argv[1], std::strerror(errno));
        return 2;
    }
    program = 0;
    std::fflush(stdout);

    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "\ntest runner: %s was killed by signal %d (%s)\n", argv[1], WTERMSIG(status),
                     ::strsignal(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    const int code = WEXITSTATUS(status);
    const std::string missed = folder.missedVerdict(code);
    if (missed.empty()) return code;
    std::fprintf(stderr, "\ntest runner: %s %s\n", argv[1], missed.c_str());
    return 1;
}
