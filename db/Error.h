// The program's one error type, the registry of its own error numbers (every layer's), and
// the named categories of the engine's codes that the layers above tell apart. Nothing here words a
// text for the user: errors carry SQLite's or the system's words, or facts that policy/ words.

#pragma once

#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace db {

// The one failure type of the program: every layer raises it, nobody returns status codes.
// An error carries a description, or where what it says is the program's to word, its facts
// too: a value of a type that the layer raising it declares beside the function that raises
// it, which policy/ turns into the words shown. An error told by its facts alone has no
// description; one of the engine's may carry facts beside the engine's words.
class Error : public std::runtime_error {
public:
    Error(std::int32_t number, std::string source, std::string description);
    static Error ofFacts(std::int32_t number, std::string source, std::any facts,
                         std::string description = {});

    std::int32_t number() const noexcept { return number_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& description() const noexcept { return description_; }
    // Empty for an error told by its description alone.
    const std::any& facts() const noexcept { return facts_; }
    // SQLite's primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT, ...); meaningless for
    // the program's own numbers.
    int primaryCode() const noexcept;
    // What an engine error is about, for the words shown around it.
    enum class Category {
        Own,              // one of the program's own numbers (errc)
        NotADatabase,     // the file is no SQLite database
        CantOpen,         // the engine could not open a file that may be there
        ShmRoom,          // the log's shared memory got no room, most likely a full disk
        ChangedUnderRead, // another program wrote while a read transaction had its snapshot
        Busy,             // another connection holds a lock
        Locked,           // a table of this connection is in use
        Full,             // the disk is full
        ReadOnly,         // the file or its folder can only be read
        Corrupt,          // the file is damaged
        Interrupted,      // the program's own stop cut a call short
        KeyTaken,         // a row's primary key is another row's already
        Refused,          // any other constraint of the file turned a change down
        Other,
    };
    Category category() const noexcept;

private:
    Error(std::int32_t number, std::string source, std::string description, const std::string& what,
          std::any facts);

    std::int32_t number_;
    std::string source_;
    std::string description_;
    std::any facts_;
};

// What the program was doing when the engine failed: the action, and the shown name of what it
// was done to (a file's name, a database's; empty for an action that names none). policy/ words
// it ahead of the engine's words.
struct Doing {
    enum class Action {
        OpenWorkgroupFile,
        ReadWorkgroupFile,
        WriteWorkgroupFile,
        MakeRecoveryFile,
        OpenRecoveryFile,
        ReadRecoveryFile,
        WriteRecoveryFile,
        KeepRowsInRecoveryFile,
        ReadRowsToKeepFrom,
        OpenSecondRead, // the database, for the reads ahead of the sweep
        SetUpSecondRead,
        ReadAhead,
        OpenDatabase,
        SetUpDatabase,
        ReadDatabase,
        ChangeDatabase,
        CompactDatabase,
        ReadTablesOf,
        ReadQueryPlanOn,
        KeepWorkingData, // in the temporary store
        ReadNextRowOf,
        CountRowsOf,
        PassValue, // to a statement
        PrepareStatement,
    };
    Action action;
    std::string subject;
};

// The facts of an engine error: what was being done, and SQLite's own words about the failure.
struct EngineFailure {
    Doing doing;
    std::string engineWords;
};

// The primary result code within an extended one.
constexpr int primaryCode(int extended) noexcept {
    return extended & 0xff;
}

// Numbers of the errors the program raises itself, every layer's; engine errors carry SQLite's
// extended result code instead (all below 20000). docs/design.md lists them.
namespace errc {
inline constexpr std::int32_t NoWorkgroupFile = 20001;
inline constexpr std::int32_t NotAWorkgroupFile = 20002;
inline constexpr std::int32_t SignInRefused = 20003;
inline constexpr std::int32_t PasswordNotSet = 20004;
// A file that is not of the kind it was opened as (for the cleaner, no card database).
inline constexpr std::int32_t NotOfTheKind = 20005;
inline constexpr std::int32_t DatabaseReadOnly = 20006;
inline constexpr std::int32_t NoDatabaseOpen = 20007;
inline constexpr std::int32_t HashTooCostly = 20008;
inline constexpr std::int32_t NoCurrentRow = 20009;
inline constexpr std::int32_t FileTestFailed = 20010;
inline constexpr std::int32_t BadStatement = 20011;
inline constexpr std::int32_t EngineUnavailable = 20012;
inline constexpr std::int32_t NoSuchColumn = 20013;
inline constexpr std::int32_t BadAccount = 20014;
inline constexpr std::int32_t ChangedWhileRead = 20030;
inline constexpr std::int32_t PasswordNotStorable = 20031;
inline constexpr std::int32_t SettingNotText = 20032;
inline constexpr std::int32_t SettingsNotWritten = 20033;
inline constexpr std::int32_t SettingNotTrueOrFalse = 20034;
inline constexpr std::int32_t RecoveryKeyUnusable = 20035;
inline constexpr std::int32_t SettingUnknownMachine = 20036;
inline constexpr std::int32_t CannotKeepWhole = 20040;
inline constexpr std::int32_t NoRoomToKeep = 20041;
inline constexpr std::int32_t NotARecoveryFile = 20042;
inline constexpr std::int32_t KeptFromAnotherDatabase = 20043;
inline constexpr std::int32_t CompactRefused = 20044;
inline constexpr std::int32_t NoRoomToCompact = 20045;
inline constexpr std::int32_t RowsNotCheckable = 20046;
inline constexpr std::int32_t DatabaseMoved = 20020;
inline constexpr std::int32_t LogHeldByReader = 20021;
// Anything thrown that is not one of the errors above, caught where it would end the program.
inline constexpr std::int32_t Unexpected = 20050;
} // namespace errc

} // namespace db
