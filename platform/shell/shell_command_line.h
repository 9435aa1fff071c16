#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits the parameter text of a shell start into arguments by the rule every program of
// the original system applies to its own command line: white space separates arguments
// outside double quotes; 2n backslashes before a double quote give n backslashes and the
// quote opens or closes a quoted part; 2n + 1 backslashes before a double quote give n
// backslashes and a literal quote; backslashes before anything else stay as they are; two
// double quotes inside a quoted part give one literal quote. Byte-wise on UTF-8 text.
std::vector<std::string> shell_split_parameters(std::string_view parameters);
