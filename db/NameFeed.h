// A column read ahead, in order, on a thread and a read-only connection of its own. What it
// hands over may lag the caller's view: fit only where a value wrongly present costs nothing and
// one wrongly absent is confirmed by a lookup of the caller's.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/Value.h"

struct sqlite3;

namespace db {

class Database;

// One column of a walk in order, read ahead on a thread and a read-only connection of its
// own, so that a long walk beside another one costs the caller only the values it takes. Each
// batch is its own short read: the feed never keeps the log from being copied back for longer
// than a batch takes, and not at all within quiet().
//
// What it hands over is the file as it stood at some recent batch, not necessarily as the
// caller's own transaction sees it: fit only for a walk where a value wrongly present costs
// nothing and one wrongly absent is confirmed by a lookup of the caller's.
class NameFeed {
public:
    // column: the one read, by name; first: the walk's first rows, as a text without
    // parameters; from and after: the same walk from ?1 on, and past ?1, at most ?2 rows. Raises
    // when the file cannot be opened again.
    NameFeed(Database& database, std::string column, std::string first, std::string from,
             std::string after);
    ~NameFeed();
    NameFeed(const NameFeed&) = delete;
    NameFeed& operator=(const NameFeed&) = delete;

    // The value the walk stands on (its first, before any next()), or the next one; none at the
    // walk's end. Raises what the feed's reads raised. The value stays valid until the next call
    // of next() or restart().
    const ValueView* current();
    const ValueView* next();
    // Starts the walk again from this value on (inclusive), or from its start: values read
    // before may be stale.
    void restart(const std::optional<Value>& from);

    // Keeps the feed from reading while it lasts, as long as a copy of the log back into the
    // file needs no reader in its way.
    class Quiet {
    public:
        explicit Quiet(NameFeed* feed);
        ~Quiet();

    private:
        NameFeed* feed_;
    };

private:
    // The values of a read, their bytes side by side.
    struct Row {
        Value::Kind kind;
        std::int64_t integer;
        double real;
        std::size_t at, size;
    };
    struct Batch {
        std::string bytes;
        std::vector<Row> rows;
        bool last = false;
        std::exception_ptr error;
    };
    void run(sqlite3* db) noexcept;

    std::string column_, first_, from_, after_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> ready_;
    bool stop_ = false;
    int quiet_ = 0;
    bool reading_ = false;
    unsigned generation_ = 0;
    bool restart_ = false;
    std::optional<Value> restartFrom_;
    // The caller's side, touched only by the caller.
    Batch current_;
    std::size_t at_ = 0;
    ValueView view_;
    const ValueView* standing_ = nullptr; // what current() gives once the walk has begun
    bool begun_ = false;
    std::thread thread_;
};

} // namespace db
