// Stand-in for the component installer that the launcher starts: registers both
// builds of the camera filter through their own registration exports (the 32-bit one
// through a 32-bit build of this program under qemu-user), renames the camera, and
// lends a phone's USB interfaces to the launcher.
//
//   Oskavel --install [--language zh_CN|en]
//   Oskavel --rename-camera NAME [--language zh_CN|en]
//   Oskavel --register-library PATH        (one library, in this program's bitness)
//   Oskavel --usb-session "<device instance id>" <process id> <ready event>   (64-bit only)
//
// Exit codes: 0 done, 3010 done but a restart is needed (never needed here),
// 1 a registration failed, 87 bad arguments or camera name (installer_command.h);
// "--usb-session" has its own (usb_session_command.h).
#include "platform/installer/installer_command.h"
#include "platform/installer/installer_log.h"
#ifdef CORVANE_INSTALLER_USB_SESSION
#include "platform/installer/usb_session_command.h"
#endif
#include "platform/registry/registry_store.h"
#include "platform/text/text_encoding.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadArguments = 87;

using RegisterFunction = int32_t (*)();

// Loads one filter library and calls its registration export.
int registerLibrary(const std::string& path)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        installer_log("register " + path + ": cannot load: " + dlerror());
        return kFailed;
    }
    auto entry = reinterpret_cast<RegisterFunction>(dlsym(library, "DllRegisterServer"));
    const int32_t result = entry ? entry() : -1;
    dlclose(library);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
    installer_log("register " + path + ": " + code);
    return result == 0 ? kDone : kFailed;
}

#if defined(CORVANE_CAMERA64) && defined(CORVANE_CAMERA32)
// Runs a helper program to its end; only the 32-bit registration needs one.
int run(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        installer_log("cannot start " + command[0]);
        return kFailed;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
}
#endif

int install()
{
#ifdef CORVANE_CAMERA64
    if (registerLibrary(CORVANE_CAMERA64) != kDone) return kFailed;
#ifdef CORVANE_CAMERA32
    // The 32-bit library loads only into a 32-bit process: the 32-bit build of this
    // program registers it, under qemu-user on this 64-bit machine.
    if (run({"qemu-i386", "-L", "/", CORVANE_INSTALLER32, "--register-library", CORVANE_CAMERA32}) != kDone) {
        installer_log("32-bit registration failed");
        return kFailed;
    }
#else
    installer_log("no 32-bit camera filter was built");
    return kFailed;
#endif
    return kDone;
#else
    installer_log("--install needs the 64-bit build of the installer");
    return kFailed;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef CORVANE_INSTALLER_USB_SESSION
    // The session lives as long as the phone is used and logs nothing of its own: the
    // setup log is for the installs the user asked for.
    if (!args.empty() && args[0] == "--usb-session") {
        UsbSessionCommand command;
        if (!usb_session_parse(std::vector<std::string>(args.begin() + 1, args.end()), &command)) {
            std::fprintf(stderr, "usage: Oskavel --usb-session \"<device instance id>\" <process id> <ready event>\n");
            return kBadArguments;
        }
        return usb_session_run(command);
    }
#endif
    std::string joined;
    for (const std::string& a : args) joined += " " + a;
    installer_log("start" + joined);
    const InstallerCommand command = installer_parse(args);
    int result = kBadArguments;
    if (command.kind == InstallerCommand::RegisterLibrary) {
        result = registerLibrary(command.argument);
    } else if (command.kind == InstallerCommand::Install) {
        result = install();
    } else if (command.kind == InstallerCommand::RenameCamera) {
        const RegistryResult written = registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher",
                                                             u"CameraName", utf16_from_utf8(command.argument));
        result = written ? install() : kFailed;
        if (!written) installer_log("cannot write the camera name: " + written.message);
    }
    installer_log("end " + std::to_string(result));
    return result;
}
