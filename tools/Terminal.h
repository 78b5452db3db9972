#pragma once

#include <optional>
#include <string>

// Passwords read from standard input: the first line, without its line end. On a terminal the
// prompt goes to standard error and the typing is not echoed; Ctrl-C at the prompt gives the
// terminal back as it was.
namespace tools {

// Whether standard input is a terminal that a person types at.
bool typedAtTerminal();

// One password: nothing at the end of input.
std::optional<std::string> readPassword(const char* prompt = "Password: ");

} // namespace tools
