#include "platform/registry/registry_path.h"

#include <cstdlib>

namespace {

std::filesystem::path configFolder()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".config";
}

}  // namespace

// Machine-wide keys also live in the user's config folder: the programs run without
// the rights to write a system folder, and the processes that meet through these
// values (the launcher and the camera filters it serves) are all the user's.
std::filesystem::path registry_hive_folder(RegistryHive hive)
{
    if (hive == RegistryHive::CurrentUser) return configFolder() / "corvane" / "registry";
    if (const char* dir = std::getenv("CORVANE_MACHINE_CONFIG_DIR"); dir && *dir)
        return std::filesystem::path(dir) / "registry";
    return configFolder() / "corvane" / "machine" / "registry";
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

bool registry_locate(RegistryHive hive, std::u16string_view key, RegistryLocation* out)
{
    out->hiveRoot = registry_hive_folder(hive);
    out->components.clear();
    if (hive == RegistryHive::ClassesRoot) out->components = {u"SOFTWARE", u"Classes"};
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find(u'\\', start);
        if (end == std::u16string_view::npos) end = key.size();
        if (end > start) out->components.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    // Joined as text and made a path once: a path splits itself into its parts again
    // at every append.
    std::string keyDir = (out->hiveRoot / "keys").native();
    for (const std::u16string& component : out->components) {
        const std::string escaped = registry_escape_component(component);
        if (escaped.size() > 255) return false;
        keyDir += '/';
        keyDir += escaped;
    }
    out->keyDir = std::move(keyDir);
    return true;
}
