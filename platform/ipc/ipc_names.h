#pragma once

#include <string>
#include <string_view>

enum class IpcObjectKind { Mapping, Mutex, Event };

// POSIX name of a named object, or "" when the name cannot be represented.
std::string ipc_posix_name(IpcObjectKind kind, std::u16string_view name);
