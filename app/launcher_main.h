#pragma once

// The launcher's main function: identity, tool modes, single instance, logger and
// main window, then the event loop. Returns the process exit code.
int qMain(int argc, char** argv);
