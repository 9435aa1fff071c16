#include "platform/shell/shell_execute.h"

#include "platform/process/spawned_process.h"
#include "platform/shell/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

bool shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                   SpawnedProcess* process, uint32_t* error)
{
    uint32_t ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (verb != "open" && verb != "runas") {
        *error = 1155;  // no program is associated with the verb
        return false;
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        *error = 2;
        return false;
    }
    if (!S_ISREG(info.st_mode) || ::access(file.c_str(), X_OK) != 0) {
        *error = 5;
        return false;
    }
    SpawnedProcess own;
    SpawnedProcess& target = process ? *process : own;
    if (!target.start(file, command_line_split(parameters), error)) return false;
    if (!process) own.detach();
    return true;
}
