#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// The command line of every executable: Qt's parser over the arguments as bytes, so that a file
// or folder named in any encoding comes through exactly, and one way of answering --help and
// --version.
namespace commandline {

// The arguments for QCommandLineParser::parse(). An argument that is not valid UTF-8 keeps each
// byte above 0x7f as a lone surrogate (U+DC80 + byte), which bytes() turns back into the byte.
QStringList arguments(int argc, char** argv);
// The bytes of an argument as it was given.
std::string bytes(const QString& argument);

// Parses the arguments with the --help and --version options added, and checks that there are
// `positionals` positional arguments (any number when it is negative), none of which looks like
// an option. Returns -1 when the executable is to go on, else the exit status: 0 after --help or
// --version (answered on standard output), 2 after a usage error (on one line of standard
// error). Needs the application object, whose name the answers carry.
int parse(QCommandLineParser& parser, const QStringList& args, int positionals);
// Writes the error and where to read the usage on one line of standard error, and returns 2,
// the status of a usage error.
int usageError(const QCommandLineParser& parser, const QString& error);

// The cleaner window's arguments, read before any window, which needs a display: --folder DIR,
// --help and --version answered as parse() answers them, and the options every Qt program takes
// (-platform, -style, ...), left to Qt.
struct WindowArguments {
    int exitStatus = -1;               // as parse() returns it
    std::optional<std::string> folder; // bytes as given
};
WindowArguments windowArguments(int argc, char** argv, const QString& name,
                                const QString& description);

// Writes the text to standard error or output as it is (UTF-8).
void printError(const QString& text);
void print(const QString& text);

// Runs an executable's work and returns its exit status; whatever it throws becomes an error on
// standard error and status 1, so that no executable ends by an uncaught exception.
int guarded(const std::function<int()>& work);
// The line or lines guarded() writes for the exception, line end included.
QString errorText(const std::exception_ptr& error);

} // namespace commandline
