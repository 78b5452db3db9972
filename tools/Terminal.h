#pragma once

#include <optional>
#include <string>

#include "policy/Messages.h"

// Passwords read from standard input: the first line, without its line end. On a terminal the
// prompt goes to standard error and the typing is not echoed; Ctrl-C at the prompt gives the
// terminal back as it was.
namespace tools {

// Whether standard input is a terminal that a person types at.
bool typedAtTerminal();

// One password: nothing at the end of input.
std::optional<std::string> readPassword(const char* prompt = "Password: ");

// The account password of a start without a window: the password setting; with none, when asked
// to and standard input is a terminal, typed there, three tries in all. Scripts are never held
// up by a prompt: without the terminal, no setting means the setting's clear error, which says
// what else would have given one.
class PasswordAtTerminal {
public:
    explicit PasswordAtTerminal(bool ask) : ask_(ask) {}
    std::optional<std::string> password();
    // Another try after a refusal, as startup::RetrySource.
    std::optional<std::string> retry(int tries);
    messages::PasswordFrom from() const;

private:
    bool ask_;
    bool typed_ = false;
};

} // namespace tools
