// A component installer that answers as the test tells it, through the environment:
// CORVANE_TEST_INSTALLER = "ready:<code>"  set the ready event, wait for the owner event, exit <code>
//                          "exit:<code>"   exit <code> at once, before the ready event
//                          "quiet:<code>"  never set the ready event, wait for the owner event, exit <code>
//                          "hang"          set the ready event, then ignore the owner for 5 s
// CORVANE_TEST_INSTALLER_MARKER = "1": create the marker file with the filter, as the real one does.
// CORVANE_TEST_INSTALLER_LOG = path: the arguments, one per line.
#include "platform/installer/installer_exit_code.h"
#include "platform/ipc/named_event.h"
#include "platform/installer/usb_lease_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("CORVANE_TEST_INSTALLER_LOG")) {
        std::ofstream out(log);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    if (argc != 5 || std::strcmp(argv[1], "--usb-session") != 0) return 87;
    const std::string mode = std::getenv("CORVANE_TEST_INSTALLER") ? std::getenv("CORVANE_TEST_INSTALLER") : "ready:0";
    const size_t colon = mode.find(':');
    const std::string verb = mode.substr(0, colon);
    const int code = colon == std::string::npos ? 0 : std::atoi(mode.c_str() + colon + 1);
    if (verb == "exit") return code;

    const std::u16string id = usb_lease_widen(argv[2]);
    IpcNamedEvent ready, owner;
    uint32_t error = 0;
    if (!ready.openExisting(usb_lease_widen(argv[4]), &error)) return 2;
    if (!owner.openExisting(usb_lease_owner_event(id), &error)) return 2;
    const char* marker = std::getenv("CORVANE_TEST_INSTALLER_MARKER");
    const std::string markerPath = usb_lease_marker_path(id);
    if (marker && *marker == '1') {
        std::filesystem::create_directories(std::filesystem::path(markerPath).parent_path());
        std::ofstream(markerPath) << "scripted\n";
    }
    if (verb == "hang") {
        ready.set();
        ::sleep(5);
        return 0;
    }
    if (verb == "ready") ready.set();
    owner.waitMs(60'000);
    if (code == 0) std::filesystem::remove(markerPath);
    return code == 3010 ? kInstallerRestartExitStatus : code;
}
