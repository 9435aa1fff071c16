/*
 * Parses the installer's arguments by fixed position into an InstallerCommand. The verb picks the
 * branch, and kind stays Invalid unless every argument of that verb is accepted.
 */
#include "platform/installer/installer_command.h"

#include "platform/installer/camera_name.h"
#include "platform/text/text_encoding.h"

namespace {

// The optional "--language X" that ends an install or rename command, from `at` on.
bool takeLanguage(const std::vector<std::string>& arguments, size_t at, std::string* language)
{
    if (arguments.size() == at) return true;
    // Exactly two more arguments or none: "--install --language" alone, or anything after the
    // language, fails.
    if (arguments.size() != at + 2 || arguments[at] != "--language") return false;
    if (arguments[at + 1] != "zh_CN" && arguments[at + 1] != "en") return false;
    *language = arguments[at + 1];
    return true;
}

bool validName(const std::string& utf8)
{
    const std::u16string name = utf16_from_utf8(utf8);
    // Malformed UTF-8 would be stored with replacement characters in it.
    return utf8_from_utf16(name) == utf8 && camera_name_valid(name);
}

}  // namespace

InstallerCommand installer_parse(const std::vector<std::string>& arguments)
{
    InstallerCommand command;
    if (arguments.empty()) return command;
    const std::string& verb = arguments[0];
    if (verb == "--install") {
        if (takeLanguage(arguments, 1, &command.language)) command.kind = InstallerCommand::Install;
    } else if (verb == "--rename-camera") {
        if (arguments.size() >= 2 && validName(arguments[1]) && takeLanguage(arguments, 2, &command.language)) {
            command.kind = InstallerCommand::RenameCamera;
            command.argument = arguments[1];
        }
    } else if (verb == "--register-library" && arguments.size() == 2 && !arguments[1].empty()) {
        command.kind = InstallerCommand::RegisterLibrary;
        command.argument = arguments[1];
    }
    // Keeps an Invalid command free of any language a branch may have written.
    if (command.kind == InstallerCommand::Invalid) command.language.clear();
    return command;
}
