#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/shared_mapping.h"
#include "tests/support/ipc_namespace_objects.h"
#include "video/transport/camera_object_names.h"

extern char** environ;

// Gives a test its own set of shared objects (through CORVANE_IPC_NAMESPACE, which
// helper processes inherit) and removes them afterwards: they would outlive the test.
class TransportNamespace {
public:
    TransportNamespace()
    {
        static int counter = 0;
        name_ = "test" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        if (const char* outer = std::getenv("CORVANE_IPC_NAMESPACE")) outer_ = outer;
        ::setenv("CORVANE_IPC_NAMESPACE", name_.c_str(), 1);
    }
    ~TransportNamespace()
    {
        for (int camera = 0; camera <= CameraObjectNames::kMaxCamera; ++camera) {
            std::u16string name;
            if (CameraObjectNames::frameMutex(camera, &name)) ipc_remove(IpcObjectKind::Mutex, name);
            if (CameraObjectNames::frameMapping(camera, &name)) ipc_remove(IpcObjectKind::Mapping, name);
            if (CameraObjectNames::usageMutex(camera, &name)) ipc_remove(IpcObjectKind::Mutex, name);
            if (CameraObjectNames::usageMapping(camera, &name)) ipc_remove(IpcObjectKind::Mapping, name);
        }
        // Whatever else carries the namespace: the frame-ready events of consumers that were
        // killed, say, which nobody is left to remove.
        ipc_remove_namespace_objects();
        // Back to the namespace the test program runs in, if it has one.
        if (outer_)
            ::setenv("CORVANE_IPC_NAMESPACE", outer_->c_str(), 1);
        else
            ::unsetenv("CORVANE_IPC_NAMESPACE");
    }
    TransportNamespace(const TransportNamespace&) = delete;
    TransportNamespace& operator=(const TransportNamespace&) = delete;

private:
    std::string name_;
    std::optional<std::string> outer_;
};

// A helper program run as a child with pipes on stdin and stdout.
class PeerProcess {
public:
    // `prefix` runs the program through another (e.g. {"qemu-i386", "-L", "/"}).
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& prefix = {})
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all = prefix;
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    ~PeerProcess()
    {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }

    // The next line of output, or "" when none came within `timeoutMs` or the child ended.
    std::string readLine(int timeoutMs = 20000)
    {
        const int64_t deadline = clock_monotonic_ns() + int64_t(timeoutMs) * 1000000;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            int64_t left = (deadline - clock_monotonic_ns()) / 1000000;
            if (left < 0) left = 0;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) {
                if (left == 0) return {};
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, size_t(n));
        }
    }

    // Sends one line to the child's input.
    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        return toChild_ >= 0 && ::write(toChild_, text.data(), text.size()) == ssize_t(text.size());
    }

    void closeInput()
    {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }

    void kill()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    // Reaps the child; its exit code, or -1 when it did not exit normally.
    int wait()
    {
        const int status = waitStatus();
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // How the child ended, as waitpid tells it (also by which signal); -1 without a child.
    int waitStatus()
    {
        if (pid_ <= 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return status;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};
