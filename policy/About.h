#pragma once

#include <QString>

#include "policy/Version.h"

// What every executable of the program answers to --help and --version.
namespace about {

// The version as shown; the build writes it from the project's, as it does the package's.
inline const QString kVersion = QStringLiteral(VZ_VERSION);

// The line --version prints: the executable's name and the version.
QString versionLine(const QString& executable);

// Names the application object after the executable, under the program's organisation (the
// settings file's folder), with the version: what --help, --version and the settings read.
void nameApplication(const QString& executable);

// What the cleaner window's --help says of it.
QString windowDescription();

// The one line of every executable's refusal of its arguments: the program, what is wrong, and
// where to read more.
QString shortHint(const QString& executable, const QString& error);

} // namespace about
