/*
 * Splits a parameter text into arguments and quotes arguments for it by the same backslash and
 * quote rules, so command_line_quote followed by command_line_split gives an argument back.
 */
#include "platform/shell/command_line.h"

namespace {

// Only blank and tab separate; a newline stays inside an argument.
bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> command_line_split(const std::string& text)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && is_space(text[i])) ++i;
        // Trailing white space ends the text without an empty argument, while "" still yields one
        // empty argument.
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !is_space(text[i]))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    // Three backslashes then a quote give one backslash and a literal quote; two
                    // give one backslash and leave the quote to toggle quoting.
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.push_back(text[i]);
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string command_line_quote_inner(const std::string& argument)
{
    std::string out;
    size_t slashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
            // a\\\"b.
            out.append(slashes * 2 + 1, '\\');
            out.push_back('"');
        } else {
            out.append(slashes, '\\');
            out.push_back(c);
        }
        slashes = 0;
    }
    // These backslashes stand before the closing quote that the caller adds.
    out.append(slashes * 2, '\\');
    return out;
}

std::string command_line_quote(const std::string& argument)
{
    return "\"" + command_line_quote_inner(argument) + "\"";
}
