#pragma once

// The headless cleaner's commands, run once the folder of both files is known. Each tells on
// standard output and error as its options say and returns the exit status.

#include "policy/Settings.h"
#include "tools/CleanOptions.h"

namespace tools {

// Removes the orphan picture rows (or, a dry run, counts them), keeping them where asked, and
// compacts the file after it when asked.
int clean(const settings::FolderChoice& where, const CleanOptions& options);
// Puts kept rows back into the card database.
int restore(const settings::FolderChoice& where, const CleanOptions& options);
// Lists the recovery files of the card database, newest first.
int listKept(const settings::FolderChoice& where, const CleanOptions& options);

} // namespace tools
