#include "clean/Restore.h"

#include <sqlite3.h>
#include <strings.h>

#include <chrono>
#include <thread>
#include <vector>

#include "clean/Keep.h"
#include "db/Database.h"
#include "db/Files.h"
#include "db/Printable.h"

namespace clean {

namespace {
using Clock = std::chrono::steady_clock;
// As the sweep's steps, and for the same reasons: the write lock is free again well within the
// first tenth of a second of another program's wait, and a pause lets its busy handler in.
constexpr auto kStepTime = std::chrono::milliseconds(50);
constexpr auto kPauseTime = std::chrono::milliseconds(25);
constexpr int kRowsPerClockLook = 16;
constexpr int kRowsPerRead = 512;

db::Value integer(std::int64_t n) {
    return db::Value::of(db::ValueView(db::Value::Kind::Integer, n, 0, {}));
}

std::string list(const std::vector<std::string>& columns, const std::string& first) {
    std::string out = first;
    for (const auto& c : columns)
        out += (out.empty() ? "" : ", ") + db::quotedIdentifier(c);
    return out;
}

std::string places(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i)
        out += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return out;
}
} // namespace

RestoreResult restoreKept(db::Database& database, db::RecoveryFile& file,
                          const RestoreHooks& hooks) {
    if (::strcasecmp(file.table().c_str(), "Card_Picture") != 0)
        throw db::Error(db::errc::NotARecoveryFile, "Recovery",
                        db::printable(db::baseName(file.path())) + " keeps rows of " +
                            db::printable(file.table()) + ", not pictures.");
    if (!hooks.force) {
        checkRowsCheckable(file);
        const KeptFrom from = checkKeptFrom(database, file);
        if (hooks.takenAs && (!from.samePath || !from.sameFile))
            hooks.takenAs(from);
    }

    const std::vector<std::string>& columns = file.columns();
    int nameColumn = -1;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (::strcasecmp(columns[i].c_str(), "Card_Name") == 0)
            nameColumn = static_cast<int>(i);
    const std::string rowId = pictureColumns(database).rowId;
    const std::string withId = "INSERT INTO main.Card_Picture (" + list(columns, rowId) +
                               ") VALUES (" + places(columns.size() + 1) + ")";
    const std::string withoutId = "INSERT INTO main.Card_Picture (" + list(columns, "") +
                                  ") VALUES (" + places(columns.size()) + ")";
    const std::string standing =
        "SELECT " + list(columns, "") + " FROM main.Card_Picture WHERE " + rowId + " = ?1";

    struct Told {
        db::KeptRow row;
        db::Value name;
        Putting what;
        std::string why;
    };
    std::vector<Told> told;
    RestoreResult result;

    // What a row would meet, read within the step that puts it back.
    const auto whatPuttingBackMeets =
        [&](const db::KeptRow& row) -> std::pair<Putting, std::string> {
        if (row.check == db::RowCheck::Differs)
            return {Putting::Damaged, {}};
        const bool byId = row.rowId && !rowId.empty();
        if (byId) {
            const auto there = database.OpenRecordset(standing, {integer(*row.rowId)});
            if (!there->AtEnd()) {
                const db::Fields f = there->Fields();
                for (std::size_t i = 0; i < columns.size(); ++i)
                    if (!(f.Item(columns[i]).Value().view() == row.values[i].view()))
                        return {Putting::IdTaken, {}};
                return {Putting::AlreadyThere, {}};
            }
        }
        if (hooks.dryRun)
            return {Putting::PutBack, {}};
        std::vector<db::Value> params;
        if (byId)
            params.push_back(integer(*row.rowId));
        params.insert(params.end(), row.values.begin(), row.values.end());
        try {
            database.Execute(byId ? withId : withoutId, params);
            return {Putting::PutBack, {}};
        } catch (const db::Error& e) {
            // A refused row leaves the step as it was; anything else ends it.
            if (e.primaryCode() != SQLITE_CONSTRAINT || !database.stepOpen())
                throw;
            if (!byId && (e.number() == SQLITE_CONSTRAINT_PRIMARYKEY))
                return {Putting::IdTaken, {}};
            return {Putting::Refused, e.description()};
        }
    };

    std::vector<db::KeptRow> batch;
    std::size_t next = 0;
    std::int64_t after = 0;
    const auto nextRow = [&]() -> db::KeptRow* {
        if (next == batch.size()) {
            batch = file.rows(after, kRowsPerRead);
            next = 0;
        }
        return next < batch.size() ? &batch[next] : nullptr;
    };

    try {
        for (bool done = false; !done;) {
            if (!hooks.dryRun)
                database.beginStep();
            try {
                const auto deadline = Clock::now() + kStepTime;
                for (int n = 1;; ++n) {
                    db::KeptRow* row = nextRow();
                    if (!row) {
                        done = true;
                        break;
                    }
                    ++next;
                    after = row->id;
                    const db::Value name = nameColumn >= 0 ? row->values[nameColumn] : db::Value();
                    if (!hooks.wanted || hooks.wanted(name)) {
                        auto [what, why] = whatPuttingBackMeets(*row);
                        told.push_back({std::move(*row), name, what, std::move(why)});
                    }
                    if (n % kRowsPerClockLook == 0 && Clock::now() >= deadline)
                        break;
                }
                if (!hooks.dryRun)
                    database.commitStep();
            } catch (const db::Error&) {
                if (!hooks.dryRun)
                    database.rollbackStep();
                throw;
            }
            for (const Told& t : told) {
                switch (t.what) {
                case Putting::PutBack:
                    ++result.putBack;
                    break;
                case Putting::AlreadyThere:
                    ++result.alreadyThere;
                    break;
                case Putting::IdTaken:
                    ++result.idTaken;
                    break;
                case Putting::Refused:
                    ++result.refused;
                    break;
                case Putting::Damaged:
                    ++result.damaged;
                    break;
                }
                if (hooks.row)
                    hooks.row(t.row, t.name, t.what, t.why);
            }
            told.clear();
            if (done)
                break;
            if (!hooks.dryRun && database.othersMayWrite())
                std::this_thread::sleep_for(kPauseTime);
            if (hooks.stopRequested && hooks.stopRequested()) {
                result.stopped = true;
                break;
            }
        }
    } catch (const db::Error& e) {
        throw RestoreFailed(e, result);
    }
    return result;
}

} // namespace clean
