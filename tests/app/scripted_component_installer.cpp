// A component installer that does what the test says, through its environment:
//   CORVANE_SCRIPTED_ARGUMENTS  file that receives the arguments, one per line
//   CORVANE_SCRIPTED_HOLD       a FIFO read to its end before exiting (the test decides when)
//   CORVANE_SCRIPTED_NAME       camera name left where the launcher reads it back
//   CORVANE_SCRIPTED_EXIT       exit status (default 0)
#include "platform/registry/registry_store.h"
#include "platform/text/text_encoding.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* path = std::getenv("CORVANE_SCRIPTED_ARGUMENTS")) {
        if (FILE* out = std::fopen(path, "w")) {
            for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
            std::fclose(out);
        }
    }
    if (const char* hold = std::getenv("CORVANE_SCRIPTED_HOLD")) {
        const int fd = ::open(hold, O_RDONLY);
        char buffer[16];
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {}
        if (fd >= 0) ::close(fd);
    }
    if (const char* name = std::getenv("CORVANE_SCRIPTED_NAME"))
        registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName",
                              utf16_from_utf8(name));
    const char* code = std::getenv("CORVANE_SCRIPTED_EXIT");
    return code ? std::atoi(code) : 0;
}
