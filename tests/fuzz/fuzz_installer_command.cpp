// The command lines of the component installer, which runs with more rights than the
// program that starts it: the parameter text the main window passes (split by the shell's
// rule) and the argument lists the USB input passes, both dispatched as the installer's
// main does, to the USB session's parser or the installer's own. Whatever the command
// line, what a parser accepts is what the line says: the session follows the process it
// names and no other, a camera name is valid UTF-8 that passes the name rule, and the
// line the setup log writes holds no control character to forge lines with. A name the
// main window accepts reaches the installer exactly.
//
// Input: a byte whose value modulo 3 picks the form and whose bit 7 the language, then
//   0 a camera name (UTF-8) as typed in the main window's rename dialog
//   1 a parameter text as the shell splits it
//   2 arguments separated by NUL bytes, as a program starts another without a shell
#include "app/component_setup.h"
#include "platform/installer/camera_name.h"
#include "platform/installer/installer_command.h"
#include "platform/installer/installer_log.h"
#include "platform/installer/usb_session_command.h"
#include "platform/shell/shell_command_line.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what, const std::string& detail)
{
    if (ok) return;
    std::fprintf(stderr, "%s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

bool decimal(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// True when no byte or character of `line` could start a new line or drive a terminal.
bool printable(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) return false;
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (c == 0xE2 && next == 0x80 && i + 2 < line.size() &&
            (static_cast<unsigned char>(line[i + 2]) == 0xA8 || static_cast<unsigned char>(line[i + 2]) == 0xA9))
            return false;
    }
    return true;
}

// The installer's main: "--usb-session" with its own arguments, anything else to the
// installer's parser, after the setup log's first line.
void dispatch(const std::vector<std::string>& arguments)
{
    if (!arguments.empty() && arguments[0] == "--usb-session") {
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        UsbSessionCommand command;
        if (!usb_session_parse(rest, &command)) return;
        check(rest.size() == 3 && command.instanceId == rest[0] && !rest[0].empty() && command.readyEvent == rest[2] &&
                  !rest[2].empty(),
              "the USB session took other arguments than it was given", rest.empty() ? "" : rest[0]);
        check(decimal(rest[1]), "the USB session took a process id in another form than decimal digits", rest[1]);
        std::string digits = rest[1];
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        check(command.processId != 0 && std::to_string(command.processId) == digits &&
                  command.processId <= std::numeric_limits<uint32_t>::max(),
              "the USB session follows another process than the one named", rest[1]);
        return;
    }
    std::string joined;
    for (const std::string& a : arguments) joined += " " + a;
    const std::string logged = installer_log_escape("start" + joined);
    check(printable(logged), "the setup log's line holds a control character", logged);

    const InstallerCommand command = installer_parse(arguments);
    switch (command.kind) {
        case InstallerCommand::Invalid:
            check(command.argument.empty() && command.language.empty(), "a refused command kept a value",
                  command.argument + command.language);
            return;
        case InstallerCommand::RegisterLibrary:
            check(arguments.size() == 2 && !command.argument.empty() && command.argument == arguments[1] &&
                      command.language.empty(),
                  "the library to register is not the one given", command.argument);
            return;
        case InstallerCommand::Install:
        case InstallerCommand::RenameCamera: {
            const bool rename = command.kind == InstallerCommand::RenameCamera;
            const size_t at = rename ? 2 : 1;
            check(arguments[0] == (rename ? "--rename-camera" : "--install") &&
                      command.language == (arguments.size() > at ? arguments[at + 1] : std::string()) &&
                      (command.language.empty() || command.language == "en" || command.language == "zh_CN"),
                  "the command's language is not the one given", command.language);
            if (!rename) {
                check(command.argument.empty(), "an install took an argument", command.argument);
                return;
            }
            const QString name = QString::fromUtf8(command.argument.data(), qsizetype(command.argument.size()));
            check(command.argument == arguments[1] && name.toUtf8().toStdString() == command.argument &&
                      validCameraName(name),
                  "the installer took a camera name the main window would not give", command.argument);
            return;
        }
    }
    check(false, "a command of no known kind", std::to_string(int(command.kind)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const QString language = data[0] & 0x80 ? QStringLiteral("en") : QStringLiteral("zh_CN");
    switch (data[0] % 3) {
        case 0: {
            // The rename dialog trims what was typed before it checks the rule.
            const QString name = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
            if (!validCameraName(name)) return 0;
            const QString parameters = QStringLiteral("--rename-camera ") + quoteCommandLineArgument(name) +
                                       QStringLiteral(" --language ") + language;
            const std::vector<std::string> arguments = shell_split_parameters(parameters.toStdString());
            const InstallerCommand command = installer_parse(arguments);
            check(command.kind == InstallerCommand::RenameCamera && command.argument == name.toStdString() &&
                      command.language == language.toStdString(),
                  "a name the main window accepts does not reach the installer", parameters.toStdString());
            dispatch(arguments);
            break;
        }
        case 1:
            dispatch(shell_split_parameters(text));
            break;
        case 2: {
            std::vector<std::string> arguments(1);
            for (char c : text) {
                if (c == '\0')
                    arguments.emplace_back();
                else
                    arguments.back() += c;
            }
            dispatch(arguments);
            break;
        }
    }
    return 0;
}
