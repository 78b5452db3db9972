#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Recordset.h"
#include "Value.h"

namespace db {

namespace sqlite {
class Connection;
}

// An open card database, read-write. Opening checks that it is one (see open()).
class Database : public std::enable_shared_from_this<Database> {
public:
    // Opens an existing card database for reading and deleting; refuses a file that is not a
    // database, one without Card_Info and Card_Picture tables with a Card_Name column, and one
    // that can only be read. Never creates a file.
    static std::shared_ptr<Database> open(const std::string& path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The rows of a query, its values bound as parameters ?1, ?2, ...
    std::shared_ptr<Recordset> OpenRecordset(const std::string& query,
                                             const std::vector<Value>& params = {});
    // Runs one statement, its values bound as parameters ?1, ?2, ..., and commits it at once
    // unless a transaction is open. Returns the number of rows it changed. Open recordsets stay
    // usable.
    std::int64_t Execute(const std::string& statement, const std::vector<Value>& params = {});

    const std::string& path() const noexcept { return path_; }

    // Copies the write-ahead log back into the file and empties it, as far as other programs'
    // readers and writers allow without waiting for them. A log left in place is still sound.
    void TrimLog() noexcept;

    Database(std::shared_ptr<sqlite::Connection> conn, std::string path);

private:
    std::shared_ptr<sqlite::Connection> conn_;
    std::string path_;
    std::vector<std::weak_ptr<Recordset>> open_;
    bool wal_ = false;
};

} // namespace db
