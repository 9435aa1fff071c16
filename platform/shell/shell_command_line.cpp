/*
 * Splits shell parameters in one pass that tracks whether an argument has begun and whether a
 * quoted part is open; blanks and tabs end an argument only outside quotes.
 */
#include "platform/shell/shell_command_line.h"

std::vector<std::string> shell_split_parameters(std::string_view parameters)
{
    std::vector<std::string> arguments;
    std::string current;
    // inArgument keeps an argument made only of quotes, so "" gives one empty argument.
    bool inArgument = false;
    bool quoted = false;
    size_t i = 0;
    const size_t n = parameters.size();
    while (i < n) {
        const char c = parameters[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            size_t backslashes = 0;
            while (i < n && parameters[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && parameters[i] == '"') {
                // For example a\\"b c" gives a\b c: two backslashes give one, the quote opens a
                // quoted part, and the space inside it is kept.
                current.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
                // An even run leaves the quote to the next turn, which toggles quoting.
            } else {
                current.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                current.push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // A last argument with no blank after it is kept here; an unclosed quote runs to the end.
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}
