/*
 * Stores what a failure carries and reduces its number to SQLite's primary code.
 */
#include "db/Error.h"

#include <utility>

namespace db {

// The base class copies description first; only then is it moved into the member.
Error::Error(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(description), number_(number), source_(std::move(source)),
      description_(std::move(description)) {}

// For SQLITE_BUSY_SNAPSHOT, 517 & 0xff gives 5, SQLITE_BUSY.
int Error::primaryCode() const noexcept {
    return db::primaryCode(number_);
}

} // namespace db
