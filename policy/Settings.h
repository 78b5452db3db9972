#pragma once

#include <optional>
#include <string>

#include <QString>

#include "clean/Steps.h"
#include "clean/Keep.h"

namespace db {
class Error;
}

// The program's settings: the environment first, then the Qt settings of organisation and
// application "VAVEZuzOdudivu". Paths are bytes as the file system holds them.
namespace settings {

// Moves the password out of the environment variable VAVEZUZODUDIVU_PASSWORD, when it is set,
// into the program's keeping: the variable's bytes are overwritten where they lie (so that
// /proc/PID/environ no longer shows them) and the variable is removed, so that no child inherits
// it. Call it at start, before any thread runs; accountPassword() calls it too.
void takePasswordFromEnvironment();
// Forgets a password taken from the environment, for a process that signs in again under
// another environment.
void forgetPasswordFromEnvironment();

// The workgroup account's password: the one taken from the environment, else the key
// account/password, else the desktop's keyring. Nothing when none holds one. Raises an error when
// the key holds no single text (an unquoted comma makes a list of it).
std::optional<std::string> accountPassword();

// Stores the password under account/password in the user's settings file, made readable by the
// user alone, and reads it back; raises an error, leaving the file as it was, when the settings
// file would not give back exactly this password (see checkStorable()) or cannot be written.
void storeAccountPassword(const std::string& password);
// Raises the error that storeAccountPassword() would raise for this password without writing
// the settings file: a password that is empty, not valid UTF-8, holds a NUL byte, or does not
// come back unchanged from a trial file of the same format.
void checkStorable(const std::string& password);

// The folder of the program's executable.
std::string applicationFolder();

// What chose the folder of the two files, so that a user who finds them missing there knows
// what to change.
enum class FolderSource { Variable, Key, Option, Program, Chosen };
struct FolderChoice {
    std::string folder; // absolute, bytes as the file system holds them
    FolderSource source = FolderSource::Program;
};
// The folder of the card database and the workgroup file: the environment variable
// VAVEZUZODUDIVU_FOLDER when set and not empty, else the key database/folder (a value starting
// "~/" is in the home folder), else appDir; a relative one is taken from the current folder.
// Raises an error when the key holds no single text.
FolderChoice chooseDatabaseFolder(const std::string& appDir);
// A folder given on the command line (--folder), made absolute.
FolderChoice givenFolder(const std::string& folder);
// Stores the folder under database/folder in the user's settings file, which is made readable
// by the user alone, and reads it back; raises an error, leaving the key as it was, when the file
// would not give back exactly these bytes or cannot be written.
void storeDatabaseFolder(const std::string& folder);
// The settings file that really holds the key as the settings read it (the user's, else the
// system's); the user's file when none does.
QString fileHolding(const QString& key);
inline const QString kFolderKey = QStringLiteral("database/folder");
inline const QString kPasswordKey = QStringLiteral("account/password");
inline constexpr const char* kFolderVariable = "VAVEZUZODUDIVU_FOLDER";
inline constexpr const char* kPasswordVariable = "VAVEZUZODUDIVU_PASSWORD";

// Where accountPassword() took the password from the last time it found one, else where it
// would take it from now; nothing when no place holds one.
enum class PasswordSource { Variable, Key, Keyring };
std::optional<PasswordSource> passwordSource();

// Where "Remember it" and --remember store the password: the desktop's keyring when one answers
// and no system-wide key account/password would come before it, else the user's settings file;
// why tells, in the keyring's words, why not the keyring.
struct PasswordStore {
    bool keyring = false;
    QString why;
};
PasswordStore passwordStore();
// Stores the password where passwordStore() says, so that the next start reads this one: in the
// keyring, the user's key account/password (which would come before it) is removed. A keyring
// that answered but did not take it leaves the password in the settings file instead, and
// notTaken says why. Raises what storeAccountPassword() raises.
struct Remembered {
    bool keyring = false;
    QString notTaken;
};
Remembered rememberAccountPassword(const std::string& password);
// Where the remembered password is, in words: "the desktop's keyring" or the settings file.
QString rememberedIn(const Remembered& remembered);

// Whether a press keeps the rows it deletes in a recovery file: the environment variable
// VAVEZUZODUDIVU_KEEP when set and not empty, else the key clean/keep, else not. Raises an error
// when the one that holds it is neither true nor false (1 and 0 do too).
bool keepDeleted();
// Whether VAVEZUZODUDIVU_KEEP decides it for this run, whatever the key says.
bool keepSetByVariable();
// Stores the key clean/keep in the user's settings file, on the user's word.
void storeKeepDeleted(bool keep);
// Where recovery files go unless a file is named: $XDG_DATA_HOME/VAVEZuzOdudivu/kept, by
// default ~/.local/share/VAVEZuzOdudivu/kept.
std::string keptFolder();
// The user's data folder that holds it: $XDG_DATA_HOME, by default ~/.local/share.
std::string dataFolder();

// The key of the digests that recovery files keep of their rows, a secret of the user's that is
// never in a recovery file: 32 random bytes, as hex in the file recovery.key beside the settings
// file (mode 0600, its folder 0700), so that it goes where the settings go (another machine, a
// backup). Made at its first use when `make` is true (a press that keeps rows); nothing when it
// is not there. Raises errc::RecoveryKeyUnusable for a file that is not the user's or holds no
// key, and closes one that is open to others.
std::optional<std::string> recoveryKey(bool make);
QString recoveryKeyFile();
// Where a press keeps the rows it deletes: FILE when given, else a new file in keptFolder();
// with the key, made if need be.
clean::KeepTarget keepTarget(const std::string& file = {});

// The machines of a press that only make it faster, each on unless VAVEZUZODUDIVU_OFF names it
// (blank- or comma-separated): read-ahead, writeback, copy-digest, lone-steps,
// persistent-journal; so that a fault can be bisected to one of them. Raises an error for a
// word that names none.
clean::Machinery machinery();

// The settings file that the Qt settings read and write for this user.
QString fileName();

// The error of a sign-in that finds no password in any place; what asked for it says what else
// could have given one.
enum class Asked {
    Nobody,          // nothing could have asked
    DialogCancelled, // the window's password dialog, cancelled
    NotAtTerminal,   // the headless cleaner, not told to ask
    NoTerminal,      // the headless cleaner, told to ask, without a terminal to ask at
};
db::Error passwordNotSet(Asked asked = Asked::Nobody);

} // namespace settings
