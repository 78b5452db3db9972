#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <string>

// The command line of the tools: Qt's parser over the arguments as bytes, so that a file or
// folder named in any encoding comes through exactly.
namespace tools {

// The arguments for QCommandLineParser::parse(). An argument that is not valid UTF-8 keeps each
// byte above 0x7f as a lone surrogate (U+DC80 + byte), which bytes() turns back into the byte.
QStringList arguments(int argc, char** argv);
// The bytes of an argument as it was given.
std::string bytes(const QString& argument);

// Parses the arguments with the --help and --version options added, and checks that there are
// `positionals` positional arguments (any number when it is negative), none of which looks like
// an option. Returns -1 when the tool is to go on, else the exit status: 0 after --help or
// --version (answered on standard output), 2 after a usage error (on one line of standard
// error).
int parse(QCommandLineParser& parser, const QStringList& args, int positionals);
// Writes the error and where to read the usage on one line of standard error, and returns 2,
// the status of a usage error.
int usageError(const QCommandLineParser& parser, const QString& error);

// Writes the text to standard error or output as it is (UTF-8).
void printError(const QString& text);
void print(const QString& text);

} // namespace tools
