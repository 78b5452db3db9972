#pragma once

// What the headless cleaner's commands tell, and where: the status lines, the errors, and the
// start that did not open the card database.

#include <QString>

#include <optional>

#include "policy/Settings.h"
#include "policy/Startup.h"

namespace db {
class Error;
}

namespace tools {

// Where the status lines go: standard output, or, beside names on it (--list), standard error.
void statusToStandardError(bool standardError);
// One status line there, its line breaks as line feeds.
void printStatus(const QString& text);

// An error on standard error as a plain error: a count that a sweep's error carries is told by
// the caller, on a line of its own.
void printError(const db::Error& e);

// Signs in and opens the card database of the folder (for reading only when readOnly is set),
// with the password setting or, asked to, one typed at the terminal. When that fails, tells why
// on standard error, and the next step, and gives nothing.
std::optional<startup::Handles> signIn(const settings::FolderChoice& where, bool askPassword,
                                       bool readOnly);

} // namespace tools
