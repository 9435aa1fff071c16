#pragma once

#include <string>
#include <vector>

// Windows command-line quoting, the one text form in which the shell hands
// parameters to a program. Both directions follow the rules that the started
// program's C runtime applies, so that an argument survives the round trip.

// Splits a parameter text into arguments: white space separates; "…" groups;
// 2n backslashes before a quote give n backslashes and the quote acts; 2n+1 give n
// and a literal quote; backslashes elsewhere are literal; "" inside a group is a
// literal quote.
std::vector<std::string> command_line_split(const std::string& text);

// One argument in quotes, so that command_line_split gives it back unchanged:
// quotes are escaped and the backslashes before an escaped quote or the closing
// quote are doubled (a folder ending in a backslash stays one argument).
std::string command_line_quote(const std::string& argument);

// The same escaping for text that the caller puts inside quotes of its own, as in
// /DIR="…": everything but the surrounding quotes of command_line_quote.
std::string command_line_quote_inner(const std::string& argument);
