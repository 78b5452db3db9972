#pragma once

#include <optional>
#include <string>

#include <QString>

namespace db {
class Error;
}

// The program's settings: the environment first, then the Qt settings of organisation and
// application "VAVEZuzOdudivu".
namespace settings {

// The workgroup account's password: the environment variable VAVEZUZODUDIVU_PASSWORD when set,
// else the key account/password. Nothing when neither holds one.
std::optional<std::string> accountPassword();

// The settings file that the Qt settings read and write for this user.
QString fileName();

// The error of a sign-in that finds no password in either place.
db::Error passwordNotSet();

} // namespace settings
