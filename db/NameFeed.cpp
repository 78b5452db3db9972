// The feed's thread: batches read on its own read-only connection, each a short read, handed
// over under one lock; an error read ahead is raised to the caller where it would have met it.

#include "db/NameFeed.h"

#include <strings.h>

#include <utility>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Sqlite.h"

namespace db {

namespace {
const std::string kSource = "Database";
const sqlite::Context kReadAhead{Doing::Action::ReadAhead};
// Rows a read takes, and reads kept ahead of the caller: enough that the caller never waits for
// a walk that keeps pace, few enough that a read is over in well under a millisecond.
constexpr int kBatchRows = 1024;
constexpr std::size_t kBatchesAhead = 2;
// Its pages are read in order once: a small cache is all it needs.
constexpr int kCacheKiB = 128;
} // namespace

NameFeed::NameFeed(Database& database, std::string column, std::string first, std::string from,
                   std::string after)
    : column_(std::move(column)), first_(std::move(first)), from_(std::move(from)),
      after_(std::move(after)) {
    auto conn = sqlite::openConnection(
        database.openedPath(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kSource,
        {Doing::Action::OpenSecondRead, database.connection().displayName()});
    sqlite::run(conn.get(), "PRAGMA cache_size=-" + std::to_string(kCacheKiB), kSource,
                sqlite::Context{Doing::Action::SetUpSecondRead});
    thread_ = std::thread([this, c = std::move(conn)]() mutable { run(c.get()); });
}

// Waits for a read under way to finish, as run() looks at stop_ only between batches.
NameFeed::~NameFeed() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

const ValueView* NameFeed::current() {
    return begun_ ? standing_ : next();
}

// Rows read before an error are handed out first; then the error is raised, and again at each
// further call until a restart. During a Quiet no new batch is read, so a caller that holds one
// must not come here with the queue empty: the wait would not end.
const ValueView* NameFeed::next() {
    begun_ = true;
    standing_ = nullptr;
    // A loop, since a batch may be empty: a walk of exactly 1024 rows gives a full batch not
    // marked last, then an empty one that is.
    while (at_ >= current_.rows.size()) {
        if (current_.error)
            std::rethrow_exception(current_.error);
        if (current_.last)
            return nullptr;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.pop_front();
        at_ = 0;
        lock.unlock();
        changed_.notify_all();
    }
    const Row& r = current_.rows[at_++];
    view_ =
        ValueView(r.kind, r.integer, r.real, std::string_view(current_.bytes).substr(r.at, r.size));
    return standing_ = &view_;
}

void NameFeed::restart(const std::optional<Value>& from) {
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        restart_ = true;
        restartFrom_ = from;
        ready_.clear();
    }
    current_ = {};
    at_ = 0;
    begun_ = false;
    standing_ = nullptr;
    changed_.notify_all();
}

NameFeed::CheckpointPause::CheckpointPause(NameFeed* feed) : feed_(feed) {
    if (!feed_)
        return;
    std::unique_lock lock(feed_->mutex_);
    ++feed_->paused_;
    feed_->changed_.wait(lock, [&] { return !feed_->reading_; });
}

NameFeed::CheckpointPause::~CheckpointPause() {
    if (!feed_)
        return;
    {
        const std::lock_guard lock(feed_->mutex_);
        --feed_->paused_;
    }
    feed_->changed_.notify_all();
}

void NameFeed::run(sqlite3* db) noexcept {
    // Where the walk stands: nothing read yet, or the last value read, and whether the next
    // read takes that value again (after a restart) or goes on past it.
    bool started = false, inclusive = false, ended = false;
    Value last;
    unsigned generation = 0;
    // Each text prepared once, with where its column is.
    struct Walk {
        const std::string& text;
        std::optional<sqlite::Statement> st;
        int column = -1;
    } first{first_, {}, -1}, from{from_, {}, -1}, after{after_, {}, -1};
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return stop_ || restart_ || (!ended && paused_ == 0 && ready_.size() < kBatchesAhead);
        });
        if (stop_)
            return;
        if (restart_) {
            restart_ = false;
            started = inclusive = restartFrom_.has_value();
            if (started)
                last = std::move(*restartFrom_);
            restartFrom_.reset();
            ended = false;
            generation = generation_;
            if (paused_ > 0 || ready_.size() >= kBatchesAhead)
                continue;
        }
        reading_ = true;
        lock.unlock();

        Batch batch;
        try {
            Walk& walk = !started ? first : inclusive ? from : after;
            if (!walk.st) {
                sqlite::Statement& prepared = walk.st.emplace(db, walk.text, kSource, kReadAhead, true);
                for (int i = 0; i < prepared.columnCount() && walk.column < 0; ++i)
                    if (strcasecmp(prepared.columnName(i).c_str(), column_.c_str()) == 0)
                        walk.column = i;
                if (walk.column < 0) {
                    walk.st.reset();
                    throw Error(errc::NoSuchColumn, kSource,
                                "Could not read ahead: the walk has no column named " + column_ +
                                    ".");
                }
            }
            sqlite::Statement& st = *walk.st;
            if (started)
                st.bind({last, Value::integer(kBatchRows)});
            batch.rows.reserve(kBatchRows);
            batch.bytes.reserve(std::size_t(kBatchRows) * 16);
            bool more = true;
            while (batch.rows.size() < std::size_t(kBatchRows) && (more = st.step(kReadAhead))) {
                const ValueView v = st.columnView(walk.column);
                batch.rows.push_back(
                    {v.kind(), v.asInteger(), v.asReal(), batch.bytes.size(), v.bytes().size()});
                batch.bytes.append(v.bytes());
            }
            if (!batch.rows.empty()) {
                const Row& r = batch.rows.back();
                last = Value::of(ValueView(r.kind, r.integer, r.real,
                                           std::string_view(batch.bytes).substr(r.at, r.size)));
                inclusive = false;
            }
            st.reset(); // ends the read
            batch.last = !more;
            started = true;
        } catch (...) {
            batch.error = std::current_exception();
        }

        lock.lock();
        reading_ = false;
        if (generation == generation_) {
            if (batch.error || batch.last)
                ended = true;
            ready_.push_back(std::move(batch));
        }
        lock.unlock();
        changed_.notify_all();
    }
}

} // namespace db
