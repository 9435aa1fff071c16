/*
 * Accepts only the open and runas verbs and starts the program directly with the split parameters.
 */
#include "platform/shell/shell_execute.h"

#include "platform/shell/shell_command_line.h"

namespace {

constexpr uint32_t kNoAssociation = 1155;

}  // namespace

bool shell_execute(const std::string& verb, const std::string& program, const std::string& parameters,
                   SpawnedProcess* process, uint32_t* error)
{
    uint32_t ignored = 0;
    // A null error pointer is allowed; the code then goes to a local.
    if (!error) error = &ignored;
    if (verb != "open" && verb != "runas") {
        *error = kNoAssociation;
        return false;
    }
    return process->start(program, shell_split_parameters(parameters), error);
}
