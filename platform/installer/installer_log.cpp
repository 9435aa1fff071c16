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

std::string installer_log_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(byte));
        out += escaped;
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
