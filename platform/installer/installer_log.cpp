#include "platform/installer/installer_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

std::string installer_log_path()
{
    std::filesystem::path folder;
    if (const char* machine = std::getenv("CORVANE_MACHINE_CONFIG_DIR"); machine && *machine) {
        folder = machine;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        folder = std::filesystem::path(data) / "CorvaneLauncher";
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home ? home : ".") / ".local/share/CorvaneLauncher";
    }
    return (folder / "setup.log").string();
}

namespace {

// How many bytes from `at` on form a character that must be quoted: a control byte, the
// UTF-8 of a C1 control (NEL ends a line and CSI drives a terminal as ESC [ does), or
// of the line and paragraph separators, which Unicode-aware viewers break lines at.
size_t quotedLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) < 0x20 || byte(at) == 0x7F) return 1;
    if (byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

}  // namespace

std::string installer_log_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t quoted = quotedLength(text, at);
        if (quoted == 0) {
            out += text[at++];
            continue;
        }
        for (const size_t end = at + quoted; at < end; ++at) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(static_cast<unsigned char>(text[at])));
            out += escaped;
        }
    }
    return out;
}

void installer_log(const std::string& line)
{
    const std::filesystem::path path = installer_log_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(file, "%s %s\n", stamp, installer_log_escape(line).c_str());
    std::fclose(file);
}
