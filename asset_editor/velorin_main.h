#pragma once

// Velorin's main function: the check modes, or the asset editor dialog for a new
// card with a language menu. Returns the process exit code.
int qMain(int argc, char** argv);
