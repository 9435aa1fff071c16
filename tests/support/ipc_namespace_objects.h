#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ipc/ipc_names.h"

// Removes every named object of the test's own namespace (CORVANE_IPC_NAMESPACE), also
// those whose names the test never learns (a claim, an event of a random name): they
// would outlive the test. Without a namespace nothing is removed, so the objects of a
// real session are never touched.
inline void ipc_remove_namespace_objects()
{
    const char* ns = std::getenv("CORVANE_IPC_NAMESPACE");
    if (!ns || !*ns) return;
    // Every name of the namespace starts as this one does, up to the kind of object.
    const std::string sample = ipc_posix_name(IpcObjectKind::Mapping, u"x");
    const std::string kindAndName = "map.x";
    if (sample.size() <= kindAndName.size() + 1) return;
    const std::string prefix = sample.substr(1, sample.size() - kindAndName.size() - 1);
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back("/" + name);
    }
    for (const std::string& name : names) ::shm_unlink(name.c_str());
}

// Gives the whole program a namespace of its own for its named objects, from construction
// on, and removes every object of it at destruction: for test and benchmark programs whose
// windows open named objects (the camera usage table) that would outlive them.
class ProgramIpcNamespace {
public:
    explicit ProgramIpcNamespace(const std::string& prefix) : name_(prefix + "-" + std::to_string(::getpid()))
    {
        ::setenv("CORVANE_IPC_NAMESPACE", name_.c_str(), 1);
    }
    ~ProgramIpcNamespace()
    {
        // A test may have left another namespace behind.
        ::setenv("CORVANE_IPC_NAMESPACE", name_.c_str(), 1);
        ipc_remove_namespace_objects();
    }
    ProgramIpcNamespace(const ProgramIpcNamespace&) = delete;
    ProgramIpcNamespace& operator=(const ProgramIpcNamespace&) = delete;

private:
    std::string name_;
};
