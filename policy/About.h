#pragma once

#include <QString>

#include <optional>
#include <string>

// What every executable of the program answers to --help and --version.
namespace about {

inline const QString kVersion = QStringLiteral("1.00");

// The line --version prints: the executable's name and the version.
QString versionLine(const QString& executable);

// The one line of every executable's refusal of its arguments: the program, what is wrong, and
// where to read more.
QString shortHint(const QString& executable, const QString& error);

// The cleaner window's arguments, read before any window: --folder DIR, --help, --version, and
// the options every Qt program takes (-platform, -style, ...), which are left to Qt.
struct WindowArguments {
    int exitStatus = -1;               // 0 after --help or --version, 2 after a refusal; -1: go on
    std::optional<std::string> folder; // bytes as given
};
// Answers --help and --version on standard output, and refuses anything else on one line of
// standard error.
WindowArguments readWindowArguments(int argc, char** argv);

} // namespace about
