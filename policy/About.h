#pragma once

#include <QString>

// What every executable of the program answers to --help and --version.
namespace about {

// The one version of the program; the package takes it from here.
inline const QString kVersion = QStringLiteral("1.00");

// The line --version prints: the executable's name and the version.
QString versionLine(const QString& executable);

// Names the application object after the executable, under the program's organisation (the
// settings file's folder), with the version: what --help, --version and the settings read.
void nameApplication(const QString& executable);

// What the cleaner window's --help says of it.
QString windowDescription();

} // namespace about
