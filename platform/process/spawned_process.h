#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A child program started without a shell, waited for by its parent. The handle of the
// original system's process launch; the destructor neither waits nor kills, it leaves a
// still-running child to a reaper so that no zombie is left behind.
class SpawnedProcess {
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    // False with an error code in the numbering of platform/ipc (2 not found, 5 denied …).
    bool start(const std::string& program, const std::vector<std::string>& arguments, uint32_t* error);
    bool isRunning();  // reaps the child when it has ended
    // Waits up to `timeoutMs` (negative: without limit) for the end; true when ended.
    bool waitMs(int64_t timeoutMs);
    // The exit code once ended; a child killed by a signal reports 128 + the signal.
    bool exitCode(int* code) const;
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    void detach();

private:
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};
