#pragma once

#include <memory>
#include <string>

namespace clean {
class RecoveryKeeper;
}

// Whether a press keeps the rows it deletes, and where: one answer for the window and the
// headless cleaner.
namespace kept {

struct Press {
    bool dryRun = false; // deletes nothing, so keeps nothing
    bool asked = false;  // --keep: kept whatever the setting says
    std::string file;    // the recovery file asked for; empty: a new one in the kept folder
};

// The keeper of the press, or none when its rows are not kept. Reads the setting clean/keep (or
// its variable) only where it decides, so that a setting that is neither true nor false (a
// db::Error) stops only the presses it would have decided.
std::unique_ptr<clean::RecoveryKeeper> keeperFor(const Press& press);

} // namespace kept
