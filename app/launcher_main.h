#pragma once

// The launcher's main function: identity, tool modes, single instance, logger and
// main window, then the event loop. Returns the process exit code.
int qMain(int argc, char** argv);

class QWidget;

// The end of session that a quit signal asks for: the visible modal dialogs are
// cancelled, then the window is closed as if by the user (which, while outputs run,
// stops them first and closes once they have ended).
void closeWindowForQuit(QWidget& window);
