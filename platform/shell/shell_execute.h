#pragma once

#include <cstdint>
#include <string>

class SpawnedProcess;

// What the desktop shell does for "open" and "runas": starts `file` with the
// parameters given as one text in Windows quoting (split by command_line_split).
// "runas" asks for no elevation here; the program runs as this user. Returns false
// with an error code in the Win32 numbering that callers compare (2 not found,
// 5 access denied, 1223 cancelled by the user). On success `process`, when given,
// holds the started program; without it the program is left to run on its own.
// Any thread; blocks only for the start.
bool shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                   SpawnedProcess* process, uint32_t* error);
