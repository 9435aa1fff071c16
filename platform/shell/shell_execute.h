#pragma once

#include "platform/process/spawned_process.h"

#include <cstdint>
#include <string>

// Error codes of a shell start, in the numbering the callers compare with.
constexpr uint32_t kShellFileNotFound = 2;
constexpr uint32_t kShellAccessDenied = 5;
constexpr uint32_t kShellCancelled = 1223;

// Starts `program` with `parameters` (one text, split as shell_split_parameters says) and
// keeps the child in `process`, which the caller owns and polls. The verb is "open" or
// "runas"; on this platform "runas" asks for no elevation: the stand-in programs it
// starts work with the user's own rights, so the prompt that could be declined (error
// kShellCancelled) never appears. False with an error code when the program cannot be
// started. Any thread; the process object is not shared.
bool shell_execute(const std::string& verb, const std::string& program, const std::string& parameters,
                   SpawnedProcess* process, uint32_t* error);
