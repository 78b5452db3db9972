#pragma once

#include <QString>

#include <optional>
#include <string>

// The command line of the programs that sweep one file without a sign-in, the benchmark's
// driver and the fault suites': [--keep RECOVERY_FILE | --restore RECOVERY_FILE] FILE, --help
// and --version answered as every executable of the program answers them.
namespace fixtures {

struct SweepFileArguments {
    int exitStatus = -1; // as commandline::parse() returns it: -1 to go on
    std::string file;    // bytes as given
    std::optional<std::string> keepIn;
    std::optional<std::string> restoreFrom; // put back what this recovery file keeps instead
};
// The description is the help's. Needs the application object.
SweepFileArguments sweepFileArguments(int argc, char** argv, const QString& description);

} // namespace fixtures
