// The component installer's stand-in. Commands:
//   --usb-session "<device instance id>" <process id> <ready event name>
#include "app/component_installer/usb_session_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Only "--usb-session" is handled; no arguments or any other first one print the usage and exit
// with 87.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--usb-session") == 0) {
        UsbSessionCommand command;
        // Everything after the command word goes to the parser, and a parse failure gives the same
        // usage and code.
        if (!usb_session_parse(std::vector<std::string>(argv + 2, argv + argc), &command)) {
            std::fprintf(stderr, "usage: oskavel --usb-session \"<device instance id>\" <process id> <ready event>\n");
            return 87;
        }
        // On success the exit code is the session's own result.
        return usb_session_run(command);
    }
    std::fprintf(stderr, "usage: oskavel --usb-session \"<device instance id>\" <process id> <ready event>\n");
    return 87;
}
