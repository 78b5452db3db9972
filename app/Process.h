#pragma once

// What a process of the program does for itself at start.
namespace process {

// No core file is written for this process, and no other process of its user may read its
// memory: it holds the account password for a while.
void disableCoreDumps() noexcept;

} // namespace process
