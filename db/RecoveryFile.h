// The recovery file: the rows a press deleted, with the origin of the database they came from
// and a keyed digest of each, in an SQLite file of its own. Relies on Sqlite.h and libsodium; a row
// is added only within a transaction of the file, made durable before the database commits.

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Error.h"
#include "db/Value.h"

namespace db {

class Database;
namespace sqlite {
class Connection;
class Context;
}

// Tells a recovery file from any other SQLite file.
inline constexpr std::int32_t kRecoveryApplicationId = 0x565A4B52;

// The length of the key of a recovery file's digests (crypto_generichash_KEYBYTES).
inline constexpr std::size_t kRecoveryKeyBytes = 32;

// Which database rows came from. Its path and file (device and inode) say where it was; the
// rest is what survives a copy of it: its header's page size, text encoding, user version and
// application id, the CREATE statement of the table the rows came from, a digest of a few
// rows that seldom change, and values spread over the database (witnesses) that a copy of it
// still holds and another database seldom does, both chosen by the caller.
struct Origin {
    std::string path;
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::string header;
    std::string tableSql;
    std::string sample;
    std::vector<Value> witnesses;
};

// The origin of the file open as `database`, for rows of `table`; the values in sampleColumn
// of sampleQuery's rows make the sample, those of witnessQuery's rows the witnesses.
Origin originOf(Database& database, const std::string& table, const std::string& sampleQuery,
                const std::string& sampleColumn, const std::string& witnessQuery = {});

// Whether two origins are one database by what the origins alone tell: the same header and
// table, and either the same file (renamed or not) or the same sample. The witnesses are the
// caller's to look for.
bool sameDatabase(const Origin& a, const Origin& b) noexcept;

// Raises errc::NotARecoveryFile unless a recovery file may be made or added to at the path:
// never a database of `databases` itself, nor a name that SQLite keeps for one beside any
// database (NAME-journal, NAME-wal, NAME-shm: SQLite would take the file for the journal or
// log of NAME and delete it or play it into NAME), judged on the real path after links are
// followed; and where something is at the path, it must be an ordinary file that the user may
// read and write. Raised with RecoveryRefusal's facts.
void checkRecoveryPath(const std::string& path, const std::vector<std::string>& databases);

// What is at a path that cannot hold a recovery file: not an ordinary file, or one that the user
// may not read (or, for adding, write).
struct Unfit {
    enum class What {
        Folder,
        Fifo,
        CharacterDevice,
        BlockDevice,
        Socket,
        NotOrdinary,
        NotPermitted, // an ordinary file of `owner`, with `mode`
    } what = What::NotOrdinary;
    std::string owner{};
    unsigned mode = 0;
    bool write = false; // what was refused: reading and writing, or reading
};

// The facts of the refusals of a recovery file that say what to do (errc::NotARecoveryFile),
// and of a disk too full for it (errc::NoRoomToKeep). Names are printable; a path is shown as
// NAME in FOLDER.
struct RecoveryRefusal {
    enum class Why {
        IsTheDatabase, // the path is that of the database whose rows it would keep
        SqliteName,    // SQLite's name for the `beside` of the database `stem`
        Unusable,      // something `unfit` for it is at the path
        OldLayout,     // to be added to, but made by an older version of `maker`: no digests
        OtherKey,      // to be added to, but kept with another key
        Damaged,       // what it says of its origin does not match its digest
    } why = Why::Damaged;
    enum class Beside { Journal, Log, SharedMemory } beside = Beside::Journal;
    std::string file{};    // the path shown; the file's name for OldLayout and OtherKey
    std::string linksTo{}; // where a link at the path leads, when it is one
    std::string stem{};
    Unfit unfit{};
    std::string maker{};
};
// The facts of the recovery file's other refusals (errc::NotARecoveryFile). `file` is the path
// shown.
struct RecoveryTrouble {
    enum class What {
        NoKey,     // to be made without the key for the digests of its rows
        NotMade,   // could not be made: `error`
        Missing,   // there is none at the path
        NotOpened, // could not be opened: `error`
        Unusable,  // something `unfit` for it is at the path
        ReadOnly,  // rows were to be added, and it can only be read
        Unaddable, // rows were to be added, and its rows cannot be checked
    } what = What::Missing;
    std::string file{};
    int error = 0; // errno
    Unfit unfit{};
};
// The facts of a file that is no recovery file of `maker` (errc::NotARecoveryFile).
struct NotOurs {
    enum class Why {
        NotMarked,       // its application id or format is none of ours
        Unreadable,      // the engine could not read it: `engine`, else `engineWords`
        Holds,           // it holds the `type` (a view or a trigger) `name`
        VirtualTable,    // its table `name` is a virtual table
        NoLayoutTable,   // it has no table `name` of the layout
        NamesNoDatabase, // its origin is empty
        NamesMore,       // its origin has more than one row
        NoRowsTable,     // it has no table of the rows it names, `name`
    } why = Why::NotMarked;
    std::string file{}; // its name, printable
    std::string maker{};
    std::string type{};
    std::string name{}; // printable
    std::string engineWords{};
    std::optional<EngineFailure> engine{};
};
struct RecoveryRoom {
    std::string file; // the path shown
    std::int64_t needed = 0;
    std::int64_t free = 0;
};

// Whether a kept row is the row that was kept, by its keyed digest.
enum class RowCheck {
    Matches,   // its digest matches: it is the row as it was kept
    Differs,   // it is damaged or was changed (or its digest is)
    Unchecked, // the file keeps no digests, or the key that made them is not at hand
};

// One row as it was kept: every column as it was stored, and its row id (none for a table
// without row ids).
struct KeptRow {
    std::int64_t id = 0; // its place in the recovery file
    std::optional<std::int64_t> rowId;
    std::vector<Value> values; // in the order of RecoveryFile::columns()
    RowCheck check = RowCheck::Unchecked;
};

// Why the rows of a recovery file cannot be checked: nothing when they can.
enum class Uncheckable {
    None,
    OldLayout, // made before recovery files kept digests of their rows
    NoKey,     // no key at hand
    OtherKey,  // kept with another key than the one at hand
};

// An SQLite file of rows taken out of one table of a database, kept so that they can be put
// back: the origin of the rows, each press that added to it with its time, and the rows with
// their row ids. Rows are added in transactions that are on the disk, directory entry and all,
// once commit() returns; the file is self-contained between them (a rollback journal, never a
// log beside it).
//
// Each row is kept with a digest keyed with a secret of the user's (kRecoveryKeyBytes, never in
// the file; the file holds only a digest that names the key), over its place in the file, its
// row id, every column as stored and the file's origin, which has a digest of its own: a row
// damaged or changed at rest, or moved from another file, is told when it is read. Only the
// tables that the file's layout names are read, and only as tables: a file with views,
// triggers or virtual tables is refused. A stop request ends any of its reads and writes with
// SQLITE_INTERRUPT.
class RecoveryFile {
public:
    // Makes a new file at the path, readable by the user alone, for rows of `table` with these
    // columns, its digests keyed with `key`; refuses a path that exists. `maker` as for open().
    static std::unique_ptr<RecoveryFile> create(const std::string& path, const Origin& origin,
                                                const std::string& table,
                                                const std::vector<std::string>& columns,
                                                const std::string& maker, const std::string& key);
    // Opens an existing recovery file, to read it or to add rows to it; `maker` is the program
    // whose files these are, as a refusal names it ("is not a recovery file of <maker>"). Its
    // rows are checked with `key`, when there is one; rows are added only to a file of the
    // current layout kept with that key. A file whose origin does not match its digest is
    // refused as damaged.
    static std::unique_ptr<RecoveryFile> open(const std::string& path, bool forAdding,
                                              const std::string& maker,
                                              const std::optional<std::string>& key,
                                              std::function<bool()> stopRequested = {});
    ~RecoveryFile();
    RecoveryFile(const RecoveryFile&) = delete;
    RecoveryFile& operator=(const RecoveryFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    const Origin& origin() const noexcept { return origin_; }
    const std::string& table() const noexcept { return table_; }
    const std::vector<std::string>& columns() const noexcept { return columns_; }
    // When the file was made (UTC, ISO 8601).
    const std::string& made() const noexcept { return made_; }
    // Why its rows cannot be checked (Uncheckable::None when they can).
    Uncheckable uncheckable() const noexcept { return uncheckable_; }

    // Copies the rows that the query gives on `source`, its values bound as ?1, ?2, ...: a row
    // id (or null), then the columns in the order of columns(). Begins a transaction when none
    // is open. A full disk is raised as errc::NoRoomToKeep, with the room the transaction needed.
    void copy(Database& source, const std::string& query, std::initializer_list<ValueView> params);
    // Takes back the rows of the latest copy, within the transaction.
    void forgetLastCopy() noexcept;
    // Makes the transaction's rows durable; nothing happens without one.
    void commit();
    void rollback() noexcept;
    // Removes the rows of the latest committed transaction again, in a transaction of its own:
    // for rows whose deletion from their database did not commit. Best effort.
    void takeBackLastCommit() noexcept;
    // Rows committed by this object so far.
    std::int64_t rowsAdded() const noexcept { return rowsAdded_; }

    // Up to `limit` rows after the one with id `after`, in the order they were kept, each
    // checked against its digest.
    std::vector<KeptRow> rows(std::int64_t after, int limit);
    std::int64_t rowCount();

private:
    RecoveryFile(std::string path, std::unique_ptr<sqlite::Connection> conn);
    void load(const std::string& maker, const std::optional<std::string>& key);
    void watchForStop(std::function<bool()> stopRequested);
    void begin();
    [[noreturn]] void raise(int rc, const sqlite::Context& what);

    std::string path_;
    std::unique_ptr<sqlite::Connection> conn_;
    Origin origin_;
    std::string table_;
    std::vector<std::string> columns_;
    std::string made_;
    int format_ = 0;
    std::string key_;          // empty: the rows cannot be checked, nor added to
    std::string originDigest_; // the origin as the rows' digests take it in
    Uncheckable uncheckable_ = Uncheckable::None;
    std::function<bool()> stopRequested_;
    std::optional<std::int64_t> press_; // this object's press, once it has added rows
    bool pressInTransaction_ = false;   // made by the open transaction
    bool inTransaction_ = false;
    std::int64_t transactionFrom_ = 0; // first id of the open transaction
    std::int64_t copyFrom_ = 0;        // first id of the latest copy
    std::int64_t copyRows_ = 0, copyBytes_ = 0;
    std::int64_t nextId_ = 1;
    std::int64_t transactionRows_ = 0;
    std::int64_t transactionBytes_ = 0;
    std::int64_t committedFrom_ = 0, committedTo_ = 0; // ids of the latest commit: [from, to)
    std::int64_t rowsAdded_ = 0;
};

} // namespace db
