#pragma once

#include <QString>

// What every executable of the program answers to --help and --version.
namespace about {

inline const QString kVersion = QStringLiteral("1.00");

// The line --version prints: the executable's name and the version.
QString versionLine(const QString& executable);

// For the cleaner window, which reads no other arguments: when the arguments are exactly
// --help or exactly --version, prints the answer on standard output and returns true.
bool answeredAlone(int argc, char** argv);

} // namespace about
