#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "clean/Restore.h"
#include "db/Workgroup.h"
#include "policy/FolderFacts.h"
#include "policy/Settings.h"
#include "policy/Startup.h"

namespace db {
class Error;
class RecoveryFile;
} // namespace db
namespace clean {
struct KeptFrom;
}

// Every text that the program's boxes and window show, built in one place: the errors of db/ and
// clean/ carry the engine's or the system's words, or facts, which are worded here. Nothing here
// looks at the file system: what a text says of a folder is looked at first (FolderFacts).
namespace messages {

inline const QString kApplicationTitle = QStringLiteral("VAVEZuzOdudivu");
inline const QString kWindowTitle = QStringLiteral("ZIDUVud Database Cleaner");
inline const QString kFileNotFoundTitle = QStringLiteral("File Not Found");
inline const QString kDescription = QStringLiteral(
    "This program gets rid of entries that were not deleted in the Card Pictures portion of the "
    "database.  This is to fix a bug that was present prior to ZIDUVud version .9.222");
inline const QString kCleanButton = QStringLiteral("Clean");

// The warning of a start-up that found the card database or the workgroup file missing.
QString fileMissing(startup::Outcome::Kind kind);
// Shown under it: the folder searched (bytes as the file system holds them) and
// how to point the cleaner at another.
QString folderSearched(const std::string& folder);
// The same with the next steps: the folder as an absolute path, whether it is there, what chose
// it, for a missing workgroup file the command that makes one, and how to look elsewhere
// (choosable: with the window's "Choose Folder..." too).
// The facts of the folder are looked at first, or given.
QString folderSearched(const settings::FolderChoice& where, startup::Outcome::Kind kind,
                       bool choosable);
QString folderSearched(const settings::FolderChoice& where, startup::Outcome::Kind kind,
                       bool choosable, const FolderFacts& facts);
// The second button of both "File Not Found" boxes, and the title of the chooser it opens.
inline const QString kChooseFolderButton = QStringLiteral("Choose Folder...");
inline const QString kChooseFolderTitle =
    QStringLiteral("Choose the folder of ZA_ZELPH.mdb and ZA_ZELPH.mdw");
inline const QString kChooseFolderFilter =
    QStringLiteral("The card database and its workgroup file (ZA_ZELPH.mdb ZA_ZELPH.mdw)");

// Where the password of a start came from.
enum class PasswordFrom { Nowhere, Variable, Key, Keyring, Dialog, Terminal };
// Where the password setting takes it from (the key when neither holds one).
PasswordFrom passwordFromSettings();
// The next step after an error at start, shown under the load error box; empty when the error's
// own description says all there is.
QString nextStep(const db::Error& error, const settings::FolderChoice& where,
                 PasswordFrom password);
QString nextStep(const db::Error& error, const settings::FolderChoice& where, PasswordFrom password,
                 const FolderFacts& facts);

// The password dialog of a start that finds no password setting.
QString passwordLabel(const std::string& folder);
inline const QString kRememberIt = QStringLiteral("Remember it");
// Beside "Remember it": where it stores the password.
QString rememberItHint(const settings::PasswordStore& store);
// Shown in the dialog when the workgroup file refused the stored password (the key's or the
// keyring's): the dialog then asks instead.
QString storedPasswordRefused(PasswordFrom from);
// A keyring that answered but did not take the password.
QString keyringNotTaken(const settings::Remembered& remembered);
// Tries of a password typed in the dialog before the refusal stands.
inline constexpr int kPasswordTries = 3;
// Shown in the dialog after the workgroup file refused the password: the try to come.
QString passwordRefused(int nextTry);
// The words of an error told by its facts; of one told by its description, that description.
// Nothing is added: for a tool that says an error as it always has.
QString words(const db::Error& error);
// An error's description as shown: the engine's words, or those of the facts it was raised with
// (the layer that raises it declares them), and, where the cause lies outside the cleaner
// (another program, a full disk, a file that can only be read), what to do.
QString description(const db::Error& error);
// The four lines shown when start-up fails after both files were found.
QString loadError(qint32 number, const QString& source, const QString& description);
QString loadError(const db::Error& error);
// The box for an error that escapes the "Clean" handler.
QString clickError(const db::Error& error);
// The same for a terminal: line feeds for line breaks, and the source and description, which
// may name files and tables from elsewhere, made safe so that they cannot forge a line or move
// the terminal (names the engine has made printable already stay as they are).
QString forTerminal(const db::Error& error);
// Both for an exception of any type, as thrown: an engine error as above, running out of memory
// as the engine's error 20012, anything else as the program's error 20050 that says what it
// was, so that no failure ends the program or passes for success.
QString clickError(const std::exception_ptr& error);
QString forTerminal(const std::exception_ptr& error);

// "Database Cleaned", a carriage return, and the count of a finished sweep.
QString statusText(qint64 discrepancies);

// The headless cleaner's reports of a dry run, of a sweep stopped by a signal, and of the
// deletions made before an error.
QString dryRunText(qint64 orphanNames);
QString stoppedText(qint64 orphanNames, bool dryRun);
QString deletedBeforeError(qint64 orphanNames);
// The headless cleaner's reports of keeping, room and compacting: where the deleted rows were
// kept; the room a press freed inside the file and what compacting would give back, with the
// file's size, which stays until it is compacted; a compacted file's size. Paths and
// names are bytes as the file system holds them.
QString keptText(qint64 rows, const std::string& file);
struct Room {
    std::string name;        // the file's, bytes as the file system holds them
    qint64 reclaimable = 0;  // what compacting would give back now
    bool measured = false;   // page by page with SQLite's dbstat table, else from the rows' sizes
    qint64 fileBytes = 0;    // the file's size now
    bool shrank = false;     // the file gave its free pages back itself (auto-vacuum)
    bool compacting = false; // compacting follows, which tells the size
};
QString roomText(const Room& room);
QString compactedText(const std::string& name, qint64 before, qint64 after);

// The reports of putting kept rows back: one row put back (or, in a dry run, that would be), for
// --list; one row skipped, with why (for a refused one, the database's refusal); the end, with the
// counts; a stop; the rows put back before an error. A row without a row id has rowId < 0.
enum class Skipped { AlreadyThere, IdTaken, Refused, Damaged };
QString restoredRow(qint64 rowId, const std::string& listedName);
QString skippedRow(qint64 rowId, const std::string& listedName, Skipped why,
                   const db::Error* refusal);
QString restoreText(qint64 putBack, qint64 alreadyThere, qint64 idTaken, qint64 refused,
                    bool dryRun, qint64 damaged = 0);
QString restoreStoppedText(qint64 putBack, bool dryRun);
QString restoredBeforeError(qint64 putBack);
// A NAME given to --restore that no kept row has.
QString noKeptRowNamed(const std::string& name);
// Why a recovery file kept from another path or file is taken as this database's.
QString takenAsThisDatabase(const db::RecoveryFile& file, const clean::KeptFrom& from,
                            const std::string& database);
// Said before rows that cannot be checked are put back all the same (--force).
QString uncheckedRows(const db::RecoveryFile& file);
// The next step after an error of putting back (a file of another database, rows that cannot be
// checked); empty when there is none to say.
QString restoreNextStep(const db::Error& error, const db::RecoveryFile* file);
// A compaction that a stop came before or cut short.
QString compactStoppedText(const std::string& name, qint64 bytes);

// Where a running sweep stands, in words, numbers grouped as the user's locale has them; the
// estimate and the share done are left out when it is 0 (unknown).
struct ProgressWords {
    bool dryRun = false;           // a dry run finds the names it would delete
    bool waitingForReader = false; // the press waits for another program's read to end
};
QString progressText(qint64 rowsLookedAt, qint64 rowsEstimate, qint64 deleted,
                     const ProgressWords& words = {});
// The same words for a box too small for the whole: without "so far".
QString briefProgress(const QString& words);

// The workgroup command's reports: what it did to the file, where it stored the password, and
// the refusal of two passwords typed differently.
QString workgroupChanged(db::workgroup::Added added, const std::string& user,
                         const std::string& file);
QString passwordStored(const QString& settingsFile);
QString passwordsDiffer();

// The error of a press of "Clean" when start-up opened no database, with the error of the start
// when there was one, and the ways to try again.
db::Error noDatabaseOpen(const std::optional<db::Error>& atStart = std::nullopt);

// The window's menu (its context menu; the Menu key and Shift+F10 open it too).
inline const QString kKeepDeletedRows = QStringLiteral("&Keep Deleted Rows");
inline const QString kPutBackRows = QStringLiteral("&Put Back Rows...");
inline const QString kShowKeptFiles = QStringLiteral("&Show Kept Files");
inline const QString kChooseFolderItem = QStringLiteral("Choose &Folder...");
inline const QString kChangePassword = QStringLiteral("Change Pass&word...");
inline const QString kTryAgain = QStringLiteral(
    "Choose Folder... or Change Password... in the window's menu (right-click, or the Menu key) "
    "tries again, and so does a new start.");
// The menu's tooltips: what an entry does, or why it is out of use.
QString keepDeletedHint(bool setByVariable);
QString putBackHint(bool databaseOpen);
// What the status line's tooltip and accessible description say: before a press, the database
// that "Clean" works on, or why there is none; after a press that kept rows, where they are
// and how to put them back.
QString worksOn(const std::string& database, bool keeping, const std::string& keptFolder);
QString noDatabaseHelp(const std::optional<db::Error>& atStart);
QString keptHelp(qint64 rows, const std::string& file);
// Show Kept Files before anything was kept, and where the desktop opened nothing.
QString nothingKept(const std::string& folder);
QString notOpened(const std::string& folder);

// Put Back Rows...: the dialog that lists the recovery files of the database, newest first;
// one entry; the progress of putting one back; and what came of it.
inline const QString kPutBackTitle = QStringLiteral("Put Back Rows");
inline const QString kPutBackButton = QStringLiteral("&Put Back");
QString putBackLabel(const std::string& database, const std::string& folder);
QString noKeptFiles(const std::string& database, const std::string& folder);
QString keptEntry(const std::string& made, qint64 rows, const std::string& file);
// The same for --list-kept: the path, the time and the rows, separated by tabs.
QString keptLine(const std::string& file, const std::string& made, qint64 rows);
QString putBackProgress(qint64 done, qint64 rows, const std::string& file);
inline const QString kStop = QStringLiteral("Stop");
// The box at the end: the counts, a line for each kind of row skipped, and whether the file
// may go.
QString putBackResult(const clean::RestoreResult& result, const std::string& file);
// The box of an error that ended putting back, with the rows put back before it.
QString putBackError(const std::exception_ptr& error);

// After a restore without --list: a line for each kind of row skipped, saying how many (a
// damaged row is told on a line of its own all the same).
QStringList skippedSummary(const clean::RestoreResult& result, bool dryRun);
// After a restore that put every row of the file back (or found it there).
QString everythingBack(const std::string& file);

// Turns the CR LF and lone CR line breaks of the program's texts into the line feeds that Qt's
// text widgets break lines at.
QString forDisplay(const QString& text);

// The command-line tools' refusals: options of the headless cleaner that do not go together,
// or lack their value; the workgroup tool's; the sample maker's.
QString keepFileInOneWord(const QString& argument);
inline const QString kNoArguments =
    QStringLiteral("This command takes no arguments besides options.");
inline const QString kListKeptAlone = QStringLiteral("--list-kept goes with --folder alone.");
inline const QString kForceWithRestoreOnly = QStringLiteral("--force goes with --restore only.");
inline const QString kRestoreNeitherKeepNorCompact =
    QStringLiteral("--restore goes with neither --keep nor --compact.");
inline const QString kDryRunNeitherKeepNorCompact =
    QStringLiteral("--dry-run changes nothing: it goes with neither --keep nor --compact.");
inline const QString kFolderNeedsName = QStringLiteral("--folder needs the name of a folder.");
inline const QString kKeepFileNeedsName = QStringLiteral("--keep=FILE needs the name of a file.");
inline const QString kRestoreNeedsFile =
    QStringLiteral("--restore needs the name of a recovery file.");
// --remember given for an account other than the cleaner's.
QString rememberOnlyCleanerAccount(const std::string& user);
inline const QString kNoPasswordOnInput = QStringLiteral("no password on standard input");
inline const QString kPasswordHoldsNul = QStringLiteral(
    "The password holds a NUL byte, which the cleaner can never be given; nothing was written.");
QString notACount(const QString& option, const QString& value);
inline const QString kJournalModes = QStringLiteral("--journal is wal or delete.");
inline const QString kNoSuchSchema = QStringLiteral("No schema of that name.");
inline const QString kOrders = QStringLiteral("--order is shuffled or name.");

// What --help says of the command-line tools: the headless cleaner, the sample maker and the
// workgroup tool.
QString cleanHelp();
inline const QString kCleanFolderHelp =
    QStringLiteral("The folder of ZA_ZELPH.mdb and ZA_ZELPH.mdw.");
inline const QString kCleanDryRunHelp =
    QStringLiteral("Open the database read-only, delete nothing, and count the orphan names "
                   "that a clean would delete now.");
inline const QString kCleanListHelp =
    QStringLiteral("Print each orphan name deleted (with --dry-run: found), one per line.");
inline const QString kCleanKeepHelp =
    QStringLiteral("--keep[=FILE]: keep every row deleted in a recovery file first (FILE, "
                   "or a new file in $XDG_DATA_HOME/VAVEZuzOdudivu/kept), whatever the "
                   "setting clean/keep says.");
inline const QString kCleanRestoreHelp =
    QStringLiteral("Put the rows kept in FILE back into the card database, each under its "
                   "own row id: all, or those of the picture names given after the options. "
                   "Rows there already or whose row id is taken are skipped and told.");
inline const QString kCleanForceHelp =
    QStringLiteral("With --restore: put back rows kept from another database all the same.");
inline const QString kCleanCompactHelp =
    QStringLiteral("After the clean, give the free room inside the file back to the disk "
                   "(VACUUM), when no other program has the file open and the disk has "
                   "room for it.");
inline const QString kCleanListKeptHelp =
    QStringLiteral("List the recovery files of this card database in "
                   "$XDG_DATA_HOME/VAVEZuzOdudivu/kept, newest first: path, time and rows, "
                   "separated by tabs.");
inline const QString kCleanAskPasswordHelp =
    QStringLiteral("With no password setting, ask for the password on the terminal (not "
                   "echoed); without a terminal the start fails as it does without this.");
inline const QString kCleanNameHelp =
    QStringLiteral("With --restore: a picture name to put back, as --list writes it.");
inline const QString kCleanKeepFileHelp = QStringLiteral("The recovery file of --keep=FILE.");
QString sampleHelp();
inline const QString kSampleCardsHelp = QStringLiteral("The number of cards (20).");
inline const QString kSampleOrphansHelp = QStringLiteral("The number of orphan pictures (5).");
inline const QString kSamplePictureBytesHelp =
    QStringLiteral("The size of each picture in bytes (100).");
inline const QString kSampleMissingEveryHelp =
    QStringLiteral("One card in K has no picture (0: every card has one).");
inline const QString kSampleSeedHelp = QStringLiteral("The seed of the shuffle and the bytes (1).");
inline const QString kSampleJournalHelp = QStringLiteral("wal (the default) or delete.");
inline const QString kSampleSchemaHelp =
    QStringLiteral("reference, nocase, noindex, nocase-noindex or half-indexed.");
inline const QString kSampleOrderHelp = QStringLiteral("shuffled (the default) or name.");
inline const QString kSampleClusteredHelp =
    QStringLiteral("The orphan pictures sort together, after the card in the middle of the "
                   "name order, instead of spread through it.");
inline const QString kSampleAwkwardHelp =
    QStringLiteral("Also the rows that test the sweep's edges: apostrophes, a NULL name, both "
                   "reserved names, a card without picture, duplicates, case variants.");
inline const QString kSampleFileHelp = QStringLiteral("The card database to write.");
QString workgroupHelp();
QString rememberHelp();
inline const QString kWorkgroupFileHelp = QStringLiteral("The workgroup file.");
inline const QString kWorkgroupUserHelp = QStringLiteral("The account.");

} // namespace messages
