/*
 * Gives one test a fresh CORVANE_IPC_NAMESPACE made of the pid and a counter, and on destruction
 * removes every tracked object, then clears the variable. Construct it before opening any objects
 * so their names fall inside the namespace.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ipc/shared_mapping.h"

// A namespace of named objects for one test, removed afterwards (objects outlive processes).
class IpcTestNamespace {
public:
    IpcTestNamespace()
    {
        static int counter = 0;
        ::setenv("CORVANE_IPC_NAMESPACE",
                 ("ipc" + std::to_string(::getpid()) + "-" + std::to_string(++counter)).c_str(), 1);
    }
    ~IpcTestNamespace()
    {
        for (const auto& [kind, name] : created_) ipc_remove(kind, name);
        ::unsetenv("CORVANE_IPC_NAMESPACE");
    }
    // The reference points into created_ and stops being valid once a later track reallocates the
    // vector, so callers copy it.
    const std::u16string& track(IpcObjectKind kind, std::u16string name)
    {
        created_.emplace_back(kind, std::move(name));
        return created_.back().second;
    }

private:
    std::vector<std::pair<IpcObjectKind, std::u16string>> created_;
};
