#pragma once

#include <optional>
#include <string>

// The workgroup account's password: the environment variable VAVEZUZODUDIVU_PASSWORD when set,
// else the key account/password of the program's Qt settings. Nothing when neither holds one.
std::optional<std::string> accountPassword();
