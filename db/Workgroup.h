// The workgroup file: its accounts and their argon2id hashes. Relies on libsodium and SQLite;
// no password is kept or compared in the clear, and an unknown account is refused as a wrong
// password is, after the same work.

#pragma once

#include <cstdint>
#include <string>

namespace db::workgroup {

// Marks a workgroup file among other SQLite files ("VZWG").
inline constexpr std::int32_t kApplicationId = 0x565A5747;

// The facts of the errors of the workgroup file and of the sign-in, which policy/ words.
struct Facts {
    enum class What {
        EngineNotStarted,   // EngineUnavailable: the password library failed as the engine started
        NoPasswordLibrary,  // EngineUnavailable: the password library could not be started
        NoWorkgroupFileSet, // NoWorkgroupFile
        NotAWorkgroupFile,  // NotAWorkgroupFile: `file` is another kind of file
        NotCreated,         // NotAWorkgroupFile: `file` could not be made in `folder`: `error`
        NoAccountName,      // BadAccount
        NoPassword,         // BadAccount
        NoMemoryToHash,     // EngineUnavailable
        NoMemoryToCheck,    // EngineUnavailable
        HashTooCostly,      // HashTooCostly
        Refused,            // SignInRefused: the same for an unknown account and a wrong password
    } what = What::Refused;
    std::string file{};   // the file's name
    std::string folder{}; // where it was to be made
    int error = 0;        // errno
};

// Adds the account, or replaces its password, creating the file when it does not exist. The
// password is kept only as an argon2id hash. Refuses a file that is not a workgroup file.
// Tells which of the two it did.
enum class Added { Account, Password };
Added addAccount(const std::string& path, const std::string& user, const std::string& password);

// Checks the account against the file, which is opened read-only. An unknown account and a
// wrong password are refused alike, after the same amount of work.
void verifyAccount(const std::string& path, const std::string& user, const std::string& password);

// The limits a stored hash must keep before it is checked at all: a tampered file must not make
// the sign-in take gigabytes of memory or minutes of time.
inline constexpr unsigned long long kMaxMemoryKiB = 256 * 1024;
inline constexpr unsigned long long kMaxPasses = 10;
bool hashWithinLimits(const std::string& hash);

} // namespace db::workgroup
