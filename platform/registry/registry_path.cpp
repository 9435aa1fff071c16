#include "platform/registry/registry_path.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// `folder` and the names below it joined as a path joins them. The store's paths are
// put together as text and made a path once: a path splits itself into its parts
// again at every append, and every call of the store builds its paths anew.
std::string joined(std::string folder, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!folder.empty() && folder.back() != '/') folder += '/';
        folder += name;
    }
    return folder;
}

std::string configFolder()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return joined(home && *home ? home : "/tmp", {".config"});
}

// Machine-wide keys also live in the user's config folder: the programs run without
// the rights to write a system folder, and the processes that meet through these
// values (the launcher and the camera filters it serves) are all the user's.
std::string hiveFolder(RegistryHive hive)
{
    if (hive == RegistryHive::CurrentUser) return joined(configFolder(), {"corvane", "registry"});
    if (const char* dir = std::getenv("CORVANE_MACHINE_CONFIG_DIR"); dir && *dir) return joined(dir, {"registry"});
    return joined(configFolder(), {"corvane", "machine", "registry"});
}

}  // namespace

std::filesystem::path registry_hive_folder(RegistryHive hive)
{
    return hiveFolder(hive);
}

void registry_append_escaped_unit(std::string& out, char16_t unit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[] = {'%', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(escaped, sizeof escaped);
}

std::string registry_escape_component(std::u16string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || (c == u'.' && i > 0);
        if (plain)
            out.push_back(char(c));
        else
            registry_append_escaped_unit(out, c);
    }
    return out;
}

std::vector<std::u16string> registry_split_key(std::u16string_view key)
{
    std::vector<std::u16string> components;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find(u'\\', start);
        if (end == std::u16string_view::npos) end = key.size();
        if (end > start) components.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

bool registry_locate(RegistryHive hive, std::u16string_view key, RegistryLocation* out)
{
    std::string hiveRoot = hiveFolder(hive);
    std::string keyDir = joined(hiveRoot, {"keys"});
    out->hiveRoot = std::move(hiveRoot);
    out->components.clear();
    if (hive == RegistryHive::ClassesRoot) out->components = {u"SOFTWARE", u"Classes"};
    for (std::u16string& component : registry_split_key(key)) out->components.push_back(std::move(component));
    for (const std::u16string& component : out->components) {
        const std::string escaped = registry_escape_component(component);
        if (escaped.size() > 255) return false;
        keyDir += '/';
        keyDir += escaped;
    }
    out->keyDir = std::move(keyDir);
    return true;
}
