// The Error type and the categories of SQLite's codes; the only place above Sqlite.h that
// needs SQLite's numbers.

#include "db/Error.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace db {

// The base class copies description first; only then is it moved into the member.
Error::Error(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(description), number_(number), source_(std::move(source)),
      description_(std::move(description)) {}

Error::Error(std::int32_t number, std::string source, std::string description,
             const std::string& what, std::any facts)
    : std::runtime_error(what), number_(number), source_(std::move(source)),
      description_(std::move(description)), facts_(std::move(facts)) {}

Error Error::ofFacts(std::int32_t number, std::string source, std::any facts,
                     std::string description) {
    // Without a description, what() names the error to a developer; the user sees policy/'s
    // words.
    const std::string what =
        description.empty() ? "error " + std::to_string(number) + " (" + source + ")" : description;
    return Error(number, std::move(source), std::move(description), what, std::move(facts));
}

// For SQLITE_BUSY_SNAPSHOT, 517 & 0xff gives 5, SQLITE_BUSY.
int Error::primaryCode() const noexcept {
    return db::primaryCode(number_);
}

Error::Category Error::category() const noexcept {
    if (number_ >= errc::NoWorkgroupFile)
        return Category::Own;
    if (number_ <= 0)
        return Category::Other;
    // The extended codes that say more than their primary one come first.
    if (number_ == SQLITE_IOERR_SHMSIZE || number_ == SQLITE_IOERR_SHMMAP)
        return Category::ShmRoom;
    if (number_ == SQLITE_BUSY_SNAPSHOT)
        return Category::ChangedUnderRead;
    if (number_ == SQLITE_CONSTRAINT_PRIMARYKEY)
        return Category::KeyTaken;
    switch (primaryCode()) {
    case SQLITE_NOTADB:
        return Category::NotADatabase;
    case SQLITE_CANTOPEN:
        return Category::CantOpen;
    case SQLITE_BUSY:
        return Category::Busy;
    case SQLITE_LOCKED:
        return Category::Locked;
    case SQLITE_FULL:
        return Category::Full;
    case SQLITE_READONLY:
        return Category::ReadOnly;
    case SQLITE_CORRUPT:
        return Category::Corrupt;
    case SQLITE_INTERRUPT:
        return Category::Interrupted;
    case SQLITE_CONSTRAINT:
        return Category::Refused;
    default:
        return Category::Other;
    }
}

} // namespace db
