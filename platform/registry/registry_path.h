#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

// Where keys live on disk. Internal to the registry store.

struct RegistryLocation {
    std::filesystem::path hiveRoot;          // folder of the hive; holds the hive's lock file
    std::filesystem::path keyDir;            // folder of the key
    std::vector<std::u16string> components;  // key path as written, split at '\'
};

// False when the key path is not usable (empty component names are skipped; a
// component that is too long fails).
bool registry_locate(RegistryHive hive, std::u16string_view key, RegistryLocation* out);

// The components of a key path, split at '\'; empty ones (doubled or outer '\') are
// skipped.
std::vector<std::u16string> registry_split_key(std::u16string_view key);

// File-name form of a key or value name: lower-cased ASCII, unusual characters escaped.
std::string registry_escape_component(std::u16string_view name);

// Appends one UTF-16 unit as "%xxxx", the escape both file names and value files use.
void registry_append_escaped_unit(std::string& out, char16_t unit);
