#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // that can only be read. Never creates a file.
    //
    // Public beside Workspace::OpenDatabase on purpose: the sign-in is the program's check that
    // its user holds the account, not a lock on the file (a card database is a plain file whose
    // access rights are the file system's), so the tools that measure and test the engine open
    // files directly. The program itself opens its database only through a signed-in workspace.
    static std::shared_ptr<Database> open(const std::string& path);
    // Opens an existing card database for reading only, for a count that must change nothing:
    // refuses what open() refuses except a file or folder that can only be read, and never
    // writes, not even a setting of the file. A file in WAL mode whose log is absent (nobody has
    // it open) is read as it lies, so that no log or shared-memory file is left beside it; should
    // another program write to it meanwhile, that is found at close() (see checkUnchanged()).
    static std::shared_ptr<Database> openReadOnly(const std::string& path);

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

    // Copies the write-ahead log back into the file and empties it, as far as other programs'
    // readers and writers allow without waiting for them. A log left in place is still sound.
    void trimLog() noexcept;

    // For a file read as it lies: raises an error when another program has written to it since
    // it was opened, as the rows read may then not be the file's. Does nothing otherwise.
    void checkUnchanged() const;

private:
    Database(std::shared_ptr<sqlite::Connection> conn, std::string path, bool wal);

    std::shared_ptr<sqlite::Connection> conn_;
    std::string path_;
    // The results handed out, so that a deletion can make each keep its current row first.
    std::vector<std::weak_ptr<Recordset>> open_;
    bool wal_;
    // Set for a file read as it lies: what the file looked like at open.
    struct Snapshot;
    std::shared_ptr<const Snapshot> asItLay_;
};

} // namespace db
