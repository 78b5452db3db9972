#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/HeldFile.h"
#include "db/Recordset.h"
#include "db/Value.h"

namespace db {

namespace sqlite {
class Connection;
}

// An open card database, read-write. Opening checks that it is one (see open()).
class Database {
public:
    // Opens an existing card database for reading and deleting; refuses a file that is not a
    // database, one without Card_Info and Card_Picture tables with a Card_Name column, and one
    // that can only be read (the file, its folder, or the files of its log or journal beside
    // it; a link is judged by the file it leads to). Never creates a file. The foreign keys
    // that the file declares are honoured.
    //
    // Public beside Workspace::OpenDatabase on purpose: the sign-in is the program's check that
    // its user holds the account, not a lock on the file (a card database is a plain file whose
    // access rights are the file system's), so the tools that measure and test the engine open
    // files directly. The program itself opens its database only through a signed-in workspace.
    static std::shared_ptr<Database> open(const std::string& path);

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

    // Raises errc::DatabaseMoved once the file held open is no longer the file at the path
    // (renamed or deleted, another file renamed or copied over it): nothing more is written to
    // it, and its log is folded into it and taken away from beside the path, so that the file
    // now there never takes that log for its own. The next use after that error (this call,
    // OpenRecordset or Execute) opens the file now at the path with every check of open() in
    // its place, or raises what open() raises. Execute runs it before each statement; a caller
    // that is about to start work on the file calls it first.
    void checkStillAtPath();

    // Copies the write-ahead log back into the file and empties it, as far as other programs'
    // readers and writers allow without waiting for them. A log left in place is still sound.
    void trimLog() noexcept;

private:
    Database(std::shared_ptr<sqlite::Connection> conn, std::string path, bool wal);

    // Takes the file's mark again at the end of the scope: after the connection's own write.
    struct RemarkAfter {
        Database& database;
        ~RemarkAfter();
    };
    [[noreturn]] void refuseMoved(held::Standing standing);
    void foldMovedLog() noexcept;
    void reopenIfMoved();
    [[noreturn]] void raiseChangeFailed(int rc);

    std::shared_ptr<sqlite::Connection> conn_;
    std::string path_;
    // The results handed out, so that a deletion can make each keep its current row first.
    std::vector<std::weak_ptr<Recordset>> open_;
    bool wal_;
    // The file as opened, to tell whether it is still the one at the path.
    held::File held_;
    // Set once the file was found moved or replaced; the next use opens the path again.
    std::optional<held::Standing> moved_;
    // The tables whose foreign keys refer to Card_Picture, named when one refuses a deletion.
    std::vector<std::string> childTables_;
};

} // namespace db
