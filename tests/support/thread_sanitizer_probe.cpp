// The program that the check of thread_sanitizer_run.sh runs: a helper process whose two
// threads add to one count, without a lock ("race") or under one ("clean"), and which then
// waits to be killed, as a helper does that its test ends. The program itself exits with
// the status it is given, 0 by default.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int count = 0;
std::mutex countLock;

void add(bool locked)
{
    if (!locked) {
        ++count;
        return;
    }
    std::lock_guard hold(countLock);
    ++count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "race") != 0 && std::strcmp(argv[1], "clean") != 0)) return 2;
    const bool locked = std::strcmp(argv[1], "clean") == 0;
    const int status = argc > 2 ? std::atoi(argv[2]) : 0;
    int added[2];
    if (::pipe(added) != 0) return 2;
    // Forked before any thread runs here, so the helper may start threads of its own.
    const pid_t helper = ::fork();
    if (helper < 0) return 2;
    if (helper == 0) {
        std::thread first(add, locked), second(add, locked);
        first.join();
        second.join();
        (void)!::write(added[1], "+", 1);
        for (;;) ::pause();
    }
    char done = 0;
    const bool heard = ::read(added[0], &done, 1) == 1;
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    return heard ? status : 2;
}
