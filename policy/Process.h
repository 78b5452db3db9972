#pragma once

#include <string>

// What a process of the program does for itself at start.
namespace process {

// No core file is written for this process, and no other process of its user may read its
// memory: it holds the account password for a while.
void disableCoreDumps() noexcept;

// For a process that sweeps, before its first step: each step grows SQLite's page cache by its
// changes and each commit shrinks it again, and the allocator would hand that memory back to the
// system and fault it in anew at every step. It keeps that much instead.
void keepHeapForSteps() noexcept;

// Overwrites a copy of the password when it goes out of scope, however the scope is left.
class Wipe {
public:
    explicit Wipe(std::string& secret) : secret_(secret) {}
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;
    ~Wipe();

private:
    std::string& secret_;
};

} // namespace process
