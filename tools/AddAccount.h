#pragma once

// The workgroup command's work: an account added to a workgroup file, or its password replaced.

#include <string>

namespace tools {

struct AccountOptions {
    std::string file; // the workgroup file, bytes as given
    std::string user;
    bool remember = false; // the password stored for the cleaner too
};

// Reads the password from standard input (twice at a terminal) and writes it; tells on standard
// output and error, and returns the exit status.
int addAccount(const AccountOptions& options);

} // namespace tools
