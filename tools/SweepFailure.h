#pragma once

#include <QString>

#include <exception>

namespace clean {
class RecoveryKeeper;
}

namespace tools {

// What the headless cleaner writes on standard error when a sweep ends in an exception of any
// type: the error as a plain error (an engine error as the engine tells it, anything else as
// every executable tells it), then how many orphan names were deleted before it (they stay;
// not after a dry run, which deleted none) and where their rows are kept.
QString sweepFailureText(const std::exception_ptr& error, bool dryRun,
                         const clean::RecoveryKeeper* keeper);

} // namespace tools
