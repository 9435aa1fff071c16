/*
 * Wraps one child started with posix_spawn and tracks it in three fields: pid_ names the child,
 * ended_ marks it reaped and status_ holds its wait status. isRunning and waitMs reap the child
 * with waitpid, and exitCode reads status_ only after that. detach, which start and the destructor
 * also run, hands a child that is still running to a background thread that reaps it.
 */
#include "platform/process/spawned_process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Maps the errno value that posix_spawn returns to the caller's code, and any value not listed
// becomes 31.
uint32_t error_code(int errnoValue)
{
    switch (errnoValue) {
        case ENOENT:
        case ENOTDIR:
            return 2;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
            return 8;
        default:
            return 31;
    }
}

}  // namespace

SpawnedProcess::~SpawnedProcess()
{
    detach();
}

bool SpawnedProcess::start(const std::string& program, const std::vector<std::string>& arguments, uint32_t* error)
{
    uint32_t ignored = 0;
    if (!error) error = &ignored;
    detach();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not through errno, so that value is
    // what gets mapped.
    const int result = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        *error = error_code(result);
        return false;
    }
    pid_ = pid;
    ended_ = false;
    status_ = 0;
    return true;
}

bool SpawnedProcess::isRunning()
{
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means the child was already reaped elsewhere, so it counts as ended with a zeroed
    // status.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        ended_ = true;
        status_ = r == pid_ ? status : 0;
        return false;
    }
    return true;
}

bool SpawnedProcess::waitMs(int64_t timeoutMs)
{
    if (pid_ <= 0) return true;
    if (timeoutMs < 0) {
        while (!ended_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, 0);
            if (r == pid_) {
                ended_ = true;
                status_ = status;
            } else if (r < 0 && errno != EINTR) {
                ended_ = true;
            }
        }
        return true;
    }
    // waitpid has no time limit; the child is looked at in short steps instead.
    int64_t waited = 0;
    while (isRunning()) {
        if (waited >= timeoutMs) return false;
        // Sleeps in steps of at most 5 ms, so a 12 ms limit waits 5, then 5, then 2.
        const int64_t step = timeoutMs - waited < 5 ? timeoutMs - waited : 5;
        timespec pause{0, long(step) * 1'000'000L};
        ::nanosleep(&pause, nullptr);
        waited += step;
    }
    return true;
}

bool SpawnedProcess::exitCode(int* code) const
{
    if (!ended_) return false;
    if (WIFEXITED(status_))
        *code = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        *code = 128 + WTERMSIG(status_);
    else
        return false;
    return true;
}

void SpawnedProcess::detach()
{
    if (pid_ > 0 && isRunning()) {
        const pid_t pid = pid_;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
    // Reset even when no thread was started, so a later start or isRunning sees no child.
    pid_ = -1;
    ended_ = false;
}
