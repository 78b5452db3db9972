#pragma once

// The headless cleaner's command line, read and checked before anything is opened.

#include <optional>
#include <string>
#include <vector>

namespace tools {

struct CleanOptions {
    enum class Command { Clean, Restore, ListKept };
    Command command = Command::Clean;
    std::optional<std::string> folder; // --folder, bytes as given; else the settings choose
    bool askPassword = false;
    bool dryRun = false;
    bool list = false;
    bool keep = false;    // --keep, whatever the setting says
    std::string keepFile; // --keep=FILE; empty: a new file in the kept folder
    bool compact = false;
    std::string restoreFrom;        // --restore FILE
    std::vector<std::string> names; // of --restore; none: every row
    bool force = false;
};

// The options, or the exit status when the command is not to run: 0 after --help or --version
// (answered on standard output), 2 after a bad option (one line on standard error).
struct ParsedCleanOptions {
    int exitStatus = -1;
    CleanOptions options;
};
ParsedCleanOptions parseCleanOptions(int argc, char** argv);

} // namespace tools
