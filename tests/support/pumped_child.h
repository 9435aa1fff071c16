#pragma once

#include "tests/support/gui_event_loop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct PumpedChildResult {
    int exitCode = -1;  // -1 when it did not start, was killed or did not end in time
    QString output;     // standard output and error, merged
};

// Runs a helper program to its end while this thread keeps serving its event loop.
// Started with posix_spawn rather than QProcess: QProcess starts its children with a
// vfork-style clone whose child runs in the parent's memory, which leaves
// ThreadSanitizer believing the test program has forked with threads running, so that
// it then ends the program at its next new thread and loses the ordering of the
// spawning thread's own locks.
inline PumpedChildResult runPumpedChild(const QString& program, const QStringList& arguments, int ms)
{
    PumpedChildResult result;
    QTemporaryFile output;
    if (!output.open()) return result;
    std::vector<std::string> texts{program.toStdString()};
    for (const QString& argument : arguments) texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, int(output.handle()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, int(output.handle()), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    bool reaped = false;
    const auto ended = [&] {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        reaped = done == pid;
        return reaped || (done < 0 && errno != EINTR);
    };
    if (!pumpUntil(ended, ms)) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        reaped = false;
    }
    output.seek(0);
    result.output = QString::fromUtf8(output.readAll());
    if (reaped && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}
