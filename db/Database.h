// An open database file of a kind the caller describes (FileKind), its recordsets,
// statements, steps and checks. The only owner of its connection; relies on Sqlite.h for
// every call into SQLite and on HeldFile.h to know that the file open is still the one at its
// path. Never creates a file, never changes what the file stores beyond the caller's deletions.

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "db/Error.h"
#include "db/Recordset.h"
#include "db/Value.h"

namespace db {

namespace sqlite {
class Connection;
}
namespace held {
enum class Standing;
}

// How the file's pages are used: its size in pages, the pages free inside it (on SQLite's free
// list, reused by later writes, given back to the disk only by compacting), and their size.
struct Room {
    std::int64_t pageBytes = 0;
    std::int64_t pages = 0;
    std::int64_t freePages = 0;
    std::int64_t freeBytes() const noexcept { return freePages * pageBytes; }
    std::int64_t usedBytes() const noexcept { return (pages - freePages) * pageBytes; }
};

// The memory of a run of steps (see Step.h): the connection's page cache holds the pages a
// step reads again and the pages it changes, well within the 32 MB that a press may grow by.
inline constexpr std::int64_t kRunCacheBytes = std::int64_t(20) << 20;
// A step's changes stay in the cache until its commit. In WAL mode the commit only appends them
// to the log, and a small step leaves more of the cache to the pages the walks read again: a
// step ends at 4 MiB of changes, alone or not (16 MiB steps were 5 to 7% slower). Under a
// rollback journal each commit syncs the journal and the file, so a step is as large as its
// hold and the cache allow: 12 MiB beside another program, whose commit still keeps the hold
// near 80 ms; 16 MiB alone, before the cache would have to spill them into the file mid-step
// (which takes the file's exclusive lock).
inline constexpr std::int64_t kSharedStepBytes = std::int64_t(4) << 20;
inline constexpr std::int64_t kSharedJournalStepBytes = std::int64_t(12) << 20;
inline constexpr std::int64_t kLoneStepBytes = std::int64_t(16) << 20;

class Database;
class StepRun;
class Step;

// What the caller knows of the files it opens and the engine does not: what makes a file one of
// them, the table it deletes from, and what the errors of opening call the program that opens it.
struct FileKind {
    // Raises when the database is not of the kind; name is the file as errors name it. It is
    // the file's first read, so that a file SQLite cannot read, or a folder that cannot take the
    // files a read makes beside it, shows there.
    std::function<void(Database& database, const std::string& name)> check;
    std::string opener;      // the program that opens it: "<opener> must be able to ..."
    std::string deletedFrom; // the table rows are deleted from
};

// The facts of errc::DatabaseMoved: the file, and what became of it.
struct MovedFacts {
    enum class What {
        Moved,              // renamed or deleted, or another file renamed or copied over it
        ReplacedInPlace,    // copied over in place while open: it may be damaged
        WrittenBeside,      // written by something that is not SQLite meanwhile, damaged now
        MaybeWrittenBeside, // perhaps so, and it could not be looked at without holding up
                            // the programs that wrote to it
    } what = What::Moved;
    std::string file; // its name
    bool wal = false;
};

// The facts of errc::DatabaseReadOnly: what may not be written, and what the opener needs it for.
struct ReadOnlyFacts {
    enum class What {
        File,           // the file itself, which rows are deleted from
        FolderJournal,  // its folder, which must take the journal of each deletion
        FolderRollback, // its folder, which must take the roll back of the journal beside it
        BesideForeign,  // files beside it of another user
        BesideReadOnly, // files beside it that can only be read
    } what = What::File;
    std::string file{};                // its name
    std::string opener{};              // the kind's opener
    std::vector<std::string> beside{}; // the files beside it meant (the journal, the log...)
};

// The facts of errc::ChangedWhileRead: the file another program wrote while it was read.
struct ChangedWhileReadFacts {
    std::string file{}; // its name
};

// The facts of a deletion that a foreign key refused: the engine's, and the tables whose keys
// refer to the table deleted from.
struct ForeignKeyRefusal {
    EngineFailure engine;
    std::string table;
    std::vector<std::string> referring;
};

// An open database of a kind, read-write. Opening checks that it is one (see open()).
class Database {
public:
    // Opens an existing database of the kind for reading and deleting; refuses a file that is
    // not a database, one that the kind's check refuses, and one that can only be read (the
    // file, its folder, or the files of its log or journal beside it; a link is judged by the
    // file it leads to). Never creates a file. The foreign keys that the file declares are
    // honoured.
    //
    // Public beside Workspace::OpenDatabase on purpose: the sign-in is the program's check that
    // its user holds the account, not a lock on the file (a database is a plain file whose
    // access rights are the file system's), so the tools that measure and test the engine open
    // files directly. The program itself opens its database only through a signed-in workspace.
    static std::shared_ptr<Database> open(const std::string& path, const FileKind& kind);
    // Opens an existing database of the kind for reading only, for a count that must change
    // nothing: refuses what open() refuses except a file or folder that can only be read, and
    // never writes, not even a setting of the file. A file in WAL mode whose log is absent
    // (nobody has it open) is read as it lies, so that no log or shared-memory file is left
    // beside it; should another program write to it meanwhile, that is found at close() (see
    // checkUnchanged()).
    static std::shared_ptr<Database> openReadOnly(const std::string& path, const FileKind& kind);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The rows of a query, its values bound as parameters ?1, ?2, ...
    std::shared_ptr<Recordset> OpenRecordset(const std::string& query,
                                             const std::vector<Value>& params = {});
    // Runs one statement, its values bound as parameters ?1, ?2, ..., and commits it at once
    // unless a transaction is open. Returns the number of rows it changed. Open recordsets stay
    // usable: each keeps the current row it stood on (see Recordset).
    std::int64_t Execute(const std::string& statement, const std::vector<Value>& params = {});

    const std::string& path() const noexcept { return path_; }
    const FileKind& kind() const noexcept { return kind_; }

    // Reads of the schema, for a kind's check; an error names "the tables of" the file.
    // The type of the table or view of that name, letter case ignored: "table", "view", or
    // empty when there is neither.
    std::string tableType(const std::string& name);
    // Whether the table or view has a column of that name.
    bool hasColumn(const std::string& table, const std::string& column);

    // Whether the query gives a row, its values bound in place as ?1, ?2, ...: a lookup for
    // long walks, without the cost of a Recordset.
    bool rowExists(const std::string& query, std::initializer_list<ValueView> params = {});
    // A digest of a query's rows, the same for the same rows in any order, with the largest
    // integer its first column holds (0 when none). Keyed afresh in each process, so that no
    // other program can write rows that give a digest it chose.
    struct RowsDigest {
        std::uint64_t sum = 0;
        std::int64_t rows = 0;
        std::int64_t largestFirst = 0;
        bool operator==(const RowsDigest&) const = default;
    };
    RowsDigest rowsDigest(const std::string& query, std::initializer_list<ValueView> params = {});
    // How the engine would run the statement: the detail lines of its query plan.
    std::vector<std::string> queryPlan(const std::string& statement);
    // Runs a statement that changes only the connection's temp schema (TEMP tables of its own),
    // never the file;
    // allowed on any connection, also one that may only read the file. A statement that sorts
    // (an index made) sorts within the memory of a step beside others, not of the run's cache.
    void executeInTempSchema(const std::string& statement, bool sorts = false);
    // Changes as soon as another connection commits to the file; read within a read of the
    // file it tells which state of the file that read sees.
    std::int64_t dataVersion();
    // The declared collation of a column ("BINARY", "NOCASE", ...).
    std::string collation(const std::string& table, const std::string& column);

    // Whether a step's transaction is open (see Step.h): after a failed statement SQLite keeps
    // it (a refused deletion) or has rolled it back (a full disk, an I/O error).
    bool stepOpen() const noexcept;
    // Bytes of memory the connection's page caches hold; a step's changes are among them.
    std::int64_t cacheBytes() const noexcept;
    // Bytes the open step has changed so far, where the file's rollback journal tells it
    // exactly (it takes each page's old content as the page is first changed, and pages added
    // at the end show in the file's size); -1 elsewhere. A journal kept from the last step
    // makes it more, by at most that journal, until the step has written past it: at a step's
    // start it is what that journal holds.
    std::int64_t stepChangedBytes() noexcept;
    // Pages the connection has written to the file, its log or its journal since it was
    // opened: a commit writes every page its transaction changed.
    std::int64_t pagesWritten() const noexcept;
    // The size of the file's pages, as read when the run of steps began.
    std::int64_t pageBytes() const noexcept { return pageBytes_; }
    // Bytes available to the user (statvfs f_bavail) on the file system that keeps the log or
    // journal beside the file; -1 when it cannot be told.
    std::int64_t availableDiskBytes() const noexcept;
    // Whether another program may be waiting to write: whether any other process has the file
    // open. In WAL mode each one holds a lock on the log's shared memory as long as it does;
    // under a rollback journal an idle program holds no lock at all, so a file lease tells (see
    // held::Lease), which counts this process's own second descriptors of the file too. True
    // where it cannot be told.
    bool othersMayWrite();
    // Bytes the log's file takes on disk now, room that its next start over reuses; 0 without one.
    std::int64_t logFileBytes() const noexcept;
    // Bytes of log written since it last started over, as of this connection's latest commit.
    std::int64_t logBytes() const noexcept;
    // A passive checkpoint: copies the log back into the file as far as other programs' readers
    // allow, waiting for none of them; once all of it is copied (true) the next commit starts
    // the log over.
    bool checkpointPassive() noexcept;
    // Raises errc::DatabaseMoved once the file held open is no longer the file at the path
    // (renamed or deleted, another file renamed or copied over it): nothing more is written to
    // it, and its log is folded into it and taken away from beside the path, so that the file
    // now there never takes that log for its own. The next use after that error (this call,
    // OpenRecordset or Execute) opens the file now at the path with every check of open() in
    // its place, or raises what open() raises. Execute runs it before each statement outside a
    // step (a step runs it once, at its start: its changes are one transaction); a caller that
    // is about to start work on the file calls it first.
    void checkStillAtPath();

    // For a file read as it lies: raises an error when another program has written to it since
    // it was opened, as the rows read may then not be the file's. Does nothing otherwise.
    void checkUnchanged() const;

    // The tables whose foreign keys have SQLite change their rows when a row of the table is
    // deleted (ON DELETE CASCADE, SET NULL or SET DEFAULT); the table itself when it refers to
    // itself. Names as the schema holds them.
    std::vector<std::string> tablesChangedAlong(const std::string& table);

    // The file's pages as this connection sees them now.
    Room room();
    // Only its size in pages, as cheaply as a step can ask for it.
    std::int64_t pageCount();
    // Whether the file keeps a write-ahead log.
    bool wal() const noexcept { return wal_; }

    // For db/'s readers beside the engine objects: the connection (a recovery file copies rows
    // straight from its statements), and the file as it was opened, links resolved (a second
    // connection reads that file, never what the path may lead to by now).
    sqlite::Connection& connection() const noexcept;
    const std::string& openedPath() const noexcept;
    // Rewrites the file without its free pages (VACUUM) and, in WAL mode, copies the log back
    // into it, so that the file shrinks at once. See compact() in db/Compact.h for when. A stop
    // asked for meanwhile ends the rewrite, which SQLite undoes: false then.
    bool vacuum(const std::function<bool()>& stopRequested = {});

private:
    // A run of steps and each of its steps drive the connection.
    friend class StepRun;
    friend class Step;
    Database(std::shared_ptr<sqlite::Connection> conn, std::string path, bool wal, FileKind kind);

    // The connection's own write of the file, a commit or a checkpoint: what was written before
    // it is looked at first (a copy found then keeps the write from happening: see
    // Private::found), the writes watched meanwhile are its own, and the file's mark is taken
    // again at the end.
    struct OwnChangeMarker {
        explicit OwnChangeMarker(Database& d) noexcept;
        ~OwnChangeMarker();
        Database& database;
    };
    // What touched the file since the last look, and where it stands now (held::standing).
    held::Standing classify() noexcept;
    [[noreturn]] void raiseFound();
    [[noreturn]] void refuseMoved(held::Standing standing);
    void refuseIfMoved();
    void foldMovedLog() noexcept;
    void reopenIfMoved();
    [[noreturn]] void raiseChangeFailed(int rc);
    void beginRun(bool writeback, bool persistentJournal);
    void endRun(bool lookLast = false) noexcept;
    void finishRun(std::int64_t logBound);
    void beginStep(bool write);
    void commitStep();
    void rollbackStep() noexcept;
    void checkAsItLies(std::int64_t logBound);

    std::string path_;
    FileKind kind_;
    bool wal_;
    std::int64_t pageBytes_ = 4096;
    // Set for a file read as it lies: what the file looked like at open.
    struct Snapshot;
    // The connection and what a run of steps keeps (db/DatabasePrivate.h).
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace db
