#pragma once

#include <optional>
#include <string>

#include <QString>

namespace db {
class Error;
}

// The program's settings: the environment first, then the Qt settings of organisation and
// application "VAVEZuzOdudivu". Paths are bytes as the file system holds them.
namespace settings {

// Moves the password out of the environment variable VAVEZUZODUDIVU_PASSWORD, when it is set,
// into the program's keeping: the variable's bytes are overwritten where they lie (so that
// /proc/PID/environ no longer shows them) and the variable is removed, so that no child inherits
// it. Call it at start, before any thread runs; accountPassword() calls it too.
void takePasswordFromEnvironment();
// Forgets a password taken from the environment, for a process that signs in again under
// another environment.
void forgetPasswordFromEnvironment();

// The workgroup account's password: the one taken from the environment, else the key
// account/password. Nothing when neither holds one. Raises an error when the key holds no
// single text (an unquoted comma makes a list of it).
std::optional<std::string> accountPassword();

// Stores the password under account/password in the user's settings file, made readable by the
// user alone, and reads it back; raises an error, leaving the file as it was, when the settings
// file would not give back exactly this password (see checkStorable()) or cannot be written.
void storeAccountPassword(const std::string& password);
// Raises the error that storeAccountPassword() would raise for this password without writing
// the settings file: a password that is empty, not valid UTF-8, holds a NUL byte, or does not
// come back unchanged from a trial file of the same format.
void checkStorable(const std::string& password);

// The folder of the program's executable.
std::string applicationFolder();
// The folder of the card database and the workgroup file: the environment variable
// VAVEZUZODUDIVU_FOLDER when set and not empty, else the key database/folder, else appDir.
// Raises an error when the key holds no single text.
std::string databaseFolder(const std::string& appDir);

// Whether a press keeps the rows it deletes in a recovery file: the environment variable
// VAVEZUZODUDIVU_KEEP when set and not empty, else the key clean/keep, else not. Raises an error
// when the one that holds it is neither true nor false (1 and 0 do too).
bool keepDeleted();
// Where recovery files go unless a file is named: $XDG_DATA_HOME/VAVEZuzOdudivu/kept, by
// default ~/.local/share/VAVEZuzOdudivu/kept.
std::string keptFolder();

// The settings file that the Qt settings read and write for this user.
QString fileName();

// The error of a sign-in that finds no password in either place.
db::Error passwordNotSet();

} // namespace settings
