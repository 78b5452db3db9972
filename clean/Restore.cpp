// Putting kept rows back: a StepWork for the StepLoop that counts a row only once its step
// has committed.

#include "clean/Restore.h"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "clean/Keep.h"
#include "clean/Steps.h"
#include "db/Database.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/SqlLiteral.h"

namespace clean {

namespace {
// The size of one read from the recovery file, not of a step: a batch may last over several steps,
// and one step may use up several batches.
constexpr int kRowsPerRead = 512;

// The first name goes in as it stands and only the columns are quoted. Either part may be empty
// without leaving a stray comma.
std::string list(const std::vector<std::string>& columns, const std::string& first) {
    const std::string quoted = db::quotedIdentifiers(columns);
    return first.empty() || quoted.empty() ? first + quoted : first + ", " + quoted;
}

// For 3 this gives "?1, ?2, ?3"; for 0, an empty string.
std::string places(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i)
        out += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return out;
}
// What a kept row would take of the file once put back: its pages of values, its table's leaf
// and an index's.
double pagesOf(const db::KeptRow& row, std::int64_t pageBytes) {
    // With 4096-byte pages and two values of 4023 bytes each, bytes is 8064, the divisor 4032 and
    // the result 4.0. The floor of 512 keeps the divisor positive for small pages.
    std::int64_t bytes = 0;
    for (const db::Value& v : row.values)
        bytes += std::int64_t(v.bytes().size()) + 9;
    return 2.0 + double(bytes) / double(std::max<std::int64_t>(512, pageBytes - 64));
}

// Putting rows back, a step at a time: each row is looked at and put back within one write
// step, and counts once the step has committed.
class PutBack : public StepWork {
public:
    PutBack(db::Database& database, db::RecoveryFile& file, const RestoreHooks& hooks)
        : db_(database), file_(file), hooks_(hooks), columns_(file.columns()) {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (::strcasecmp(columns_[i].c_str(), "Card_Name") == 0)
                nameColumn_ = static_cast<int>(i);
        rowId_ = pictureColumns(database).rowId;
        // This and standing_ make sense only with a row id name: were rowId_ empty, there would be
        // one placeholder more than columns. meets() runs them only when byId holds.
        withId_ = "INSERT INTO main.Card_Picture (" + list(columns_, rowId_) + ") VALUES (" +
                  places(columns_.size() + 1) + ")";
        withoutId_ = "INSERT INTO main.Card_Picture (" + list(columns_, "") + ") VALUES (" +
                     places(columns_.size()) + ")";
        standing_ = "SELECT " + list(columns_, "") + " FROM main.Card_Picture WHERE " + rowId_ +
                    " = ?1";
    }

    // Returns true once no kept row is left, false when the budget ends the step; the next call
    // then goes on from next_ and after_.
    bool step(StepBudget& budget) override {
        for (;;) {
            db::KeptRow* row = nextRow();
            if (!row)
                return true;
            ++next_;
            after_ = row->id;
            ++rowsLookedAt_;
            // A table without a Card_Name column leaves nameColumn_ at -1, and the hooks then get
            // an empty value as the name.
            const db::Value name = nameColumn_ >= 0 ? row->values[nameColumn_] : db::Value();
            std::int64_t changed = 0;
            double pages = 0;
            if (!hooks_.wanted || hooks_.wanted(name)) {
                auto [what, why] = meets(*row);
                // Only a real insert counts as a change, while the pages are charged for every
                // wanted row, skipped ones and dry runs included.
                changed = what == RestoreOutcome::PutBack && !hooks_.dryRun ? 1 : 0;
                pages = pagesOf(*row, db_.pageBytes());
                // Told by its ids; its values are in the file now, or were never needed.
                db::KeptRow ids{row->id, row->rowId, {}, row->check};
                told_.push_back({std::move(ids), name, what, std::move(why)});
            }
            // Asked after the row, so a step deals with at least one row however small its budget.
            // Unwanted rows are reported too, with no change and no pages.
            if (budget.spent(changed, pages))
                return false;
        }
    }

    void committed() override {
        std::vector<Told> told;
        // Emptied before anything is told, and all rows are counted before the first hook call: a
        // hook that throws finds the whole step in result_ and nothing left to be told twice.
        told.swap(told_);
        for (const Told& t : told) {
            switch (t.what) {
            case RestoreOutcome::PutBack:
                ++result_.putBack;
                break;
            case RestoreOutcome::AlreadyThere:
                ++result_.alreadyThere;
                break;
            case RestoreOutcome::IdTaken:
                ++result_.idTaken;
                break;
            case RestoreOutcome::Refused:
                ++result_.refused;
                break;
            case RestoreOutcome::Damaged:
                ++result_.damaged;
                break;
            }
        }
        if (hooks_.row)
            for (const Told& t : told)
                hooks_.row(t.row, t.name, t.what, t.why ? &*t.why : nullptr);
    }
    void undone() noexcept override { told_.clear(); }
    void between(bool waitingForReader) override {
        if (hooks_.progress)
            hooks_.progress({rowsLookedAt_, result_.putBack, waitingForReader});
    }

    RestoreResult& result() noexcept { return result_; }

private:
    struct Told {
        db::KeptRow row;
        db::Value name;
        RestoreOutcome what;
        std::optional<db::Error> why;
    };

    // The pointer leads into batch_ and holds only until the next refill. A refill asks for rows
    // after the last id handed out; an empty one means the end.
    db::KeptRow* nextRow() {
        if (next_ == batch_.size()) {
            batch_ = file_.rows(after_, kRowsPerRead);
            next_ = 0;
        }
        return next_ < batch_.size() ? &batch_[next_] : nullptr;
    }

    // What a row meets, read within the step that puts it back.
    std::pair<RestoreOutcome, std::optional<db::Error>> meets(const db::KeptRow& row) {
        // Only a digest that differs stops a row here; one that could not be checked goes on, as
        // force allows.
        if (row.check == db::RowCheck::Differs)
            return {RestoreOutcome::Damaged, {}};
        // Without a kept id, or a name to reach it by, nothing is looked up first and the row goes
        // in through withoutId_.
        const bool byId = row.rowId && !rowId_.empty();
        if (byId) {
            const auto there = db_.OpenRecordset(standing_, {db::Value::integer(*row.rowId)});
            if (!there->AtEnd()) {
                const db::Fields f = there->Fields();
                for (std::size_t i = 0; i < columns_.size(); ++i)
                    if (!(f.Item(columns_[i]).Value().view() == row.values[i].view()))
                        return {RestoreOutcome::IdTaken, {}};
                return {RestoreOutcome::AlreadyThere, {}};
            }
        }
        // A dry run stops short of the insert, so a row that a constraint or trigger would refuse
        // is still told as PutBack.
        if (hooks_.dryRun)
            return {RestoreOutcome::PutBack, {}};
        std::vector<db::Value> params;
        // The row id must come first, as withId_ binds it to ?1 ahead of the values.
        if (byId)
            params.push_back(db::Value::integer(*row.rowId));
        params.insert(params.end(), row.values.begin(), row.values.end());
        try {
            db_.Execute(byId ? withId_ : withoutId_, params);
            return {RestoreOutcome::PutBack, {}};
        } catch (const db::Error& e) {
            // A refused row leaves the step as it was; anything else ends it.
            using Category = db::Error::Category;
            const Category category = e.category();
            // If the refusal also ended the transaction, as a trigger's RAISE(ROLLBACK) does, the
            // step's earlier rows are gone with it, so the error must not pass for one refused
            // row.
            if ((category != Category::Refused && category != Category::KeyTaken) ||
                !db_.stepOpen())
                throw;
            // With an id, the lookup above found it free within this same step, so a taken key is
            // then some other unique one and is told as Refused.
            if (!byId && category == Category::KeyTaken)
                return {RestoreOutcome::IdTaken, {}};
            return {RestoreOutcome::Refused, e};
        }
    }

    // The references are not owned: database, file and hooks must outlive this object.
    db::Database& db_;
    db::RecoveryFile& file_;
    const RestoreHooks& hooks_;
    const std::vector<std::string>& columns_;
    int nameColumn_ = -1;
    std::string rowId_, withId_, withoutId_, standing_;
    std::vector<db::KeptRow> batch_;
    std::size_t next_ = 0;
    std::int64_t after_ = 0;
    std::int64_t rowsLookedAt_ = 0;
    std::vector<Told> told_; // the rows of the step under way
    RestoreResult result_;
};
} // namespace

RestoreResult restoreKept(db::Database& database, db::RecoveryFile& file,
                          const RestoreHooks& hooks) {
    if (::strcasecmp(file.table().c_str(), "Card_Picture") != 0)
        throw db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery",
                                 NotPictures{.file = db::printable(db::baseName(file.path())),
                                             .table = db::printable(file.table())});
    // With force neither check runs, so takenAs is not called either.
    if (!hooks.force) {
        checkRowsCheckable(file);
        const KeptFrom from = checkKeptFrom(database, file);
        if (hooks.takenAs && (!from.samePath || !from.sameFile))
            hooks.takenAs(from);
    }

    // Declared outside the try, so that the handlers can still read the counts of the committed
    // steps.
    PutBack work(database, file, hooks);
    try {
        StepSettings settings = stepSettingsOf(hooks);
        settings.puttingBack = true;
        StepLoop loop(database, std::move(settings));
        work.result().stopped = !loop.run(work);
        if (!work.result().stopped)
            loop.finish();
        work.result().longestStepSeconds = loop.longestStepSeconds();
        work.result().steps = loop.steps();
        work.result().loneSteps = loop.loneSteps();
    } catch (const db::Error& e) {
        throw RestoreFailed(e, work.result());
    } catch (...) {
        throw RestoreInterrupted(std::current_exception(), work.result());
    }
    return work.result();
}

} // namespace clean
