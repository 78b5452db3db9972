// The sweep: two walks of names in order, the cards' and the pictures', merged a step at a time
// (StepLoop), and a judge of the pictures that the merge does not place.
//
// What holds, on top of the loop's own rules:
// - A picture is deleted only by its judge, inside the write step that judged it: the exact
//   lookup of its card (and of every other form its name could have been written in) and the
//   deletion see one state of the file, and no other program commits in between.
// - The merge only spares lookups: a picture it pairs with a card is kept, any other is judged.
//   So names read a moment early, or in another collation's order, never cost a picture its card.
// - Each step resumes at the picture name where the one before stopped, and ends only past the
//   name it began at: no row is passed over, a row met twice is judged twice, the same way.
// - A name counts once, when the step that deleted it has committed.

#include "clean/Sweep.h"

#include <cassert>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "clean/Shape.h"
#include "clean/Walk.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/NameFeed.h"

namespace clean {

namespace {
using db::Value;
using db::ValueView;

// What a deleted picture row changes, about: its leaf and one leaf of each of two indexes. On a
// nearly full disk a step keeps to a share of the room by this (see StepLoop).
constexpr double kPagesPerDeletedRow = 3;

// The picture query leaves out its reserved name by the column's collation, so a NOCASE or
// RTRIM column hides look-alikes of it too; those are pictures like any other.
const std::string kHiddenByCollation = std::string("SELECT Card_Name FROM Card_Picture "
                                                    "WHERE Card_Name = '") +
                                        kReservedPicture + "' AND Card_Name <> '" +
                                        kReservedPicture + "' COLLATE BINARY";
const std::string kRowsEstimate = "SELECT max(rowid) AS n FROM Card_Picture";

// Another tool may have stored a name as a number or a blob. Such a name is the card's when
// its text is the card's text, or when one of the two is a number that the other's text spells
// exactly (42 and '42', 42 and '42.0', but not '042'): a database that mixes kinds cannot tell
// us they differ, so the picture stays. Each form is looked up as a bound value, under the
// column's own affinity, with the same exact lookup as the name itself.
const std::string kOtherForms =
    "SELECT CAST(?1 AS TEXT) AS text, CAST(CAST(?1 AS TEXT) AS BLOB) AS blob,"
    " CASE WHEN typeof(?1) IN ('integer', 'real') THEN ?1"
    " WHEN CAST(CAST(CAST(?1 AS TEXT) AS INTEGER) AS TEXT) = CAST(?1 AS TEXT)"
    " THEN CAST(CAST(?1 AS TEXT) AS INTEGER)"
    " WHEN CAST(CAST(CAST(?1 AS TEXT) AS REAL) AS TEXT) = CAST(?1 AS TEXT)"
    " THEN CAST(CAST(?1 AS TEXT) AS REAL) END AS number,"
    " CASE WHEN typeof(?1) = 'real' AND ?1 = CAST(?1 AS INTEGER)"
    " THEN CAST(CAST(?1 AS INTEGER) AS TEXT) END AS integerText,"
    " CASE WHEN typeof(?1) = 'integer' THEN CAST(CAST(?1 AS REAL) AS TEXT) END AS realText";

struct Less {
    using is_transparent = void;
    static ValueView of(const Value& v) noexcept { return v.view(); }
    static ValueView of(ValueView v) noexcept { return v; }
    template <class A, class B> bool operator()(const A& a, const B& b) const noexcept {
        return std::is_lt(ValueView::compare(of(a), of(b)));
    }
};

// Whether a picture has a card, asked of the file within the step, and the deletion of those
// that have none; what it deleted counts once the step has committed.
class Judge {
public:
    Judge(db::Database& database, const Shape& shape, const SweepHooks& hooks, Keeper* keeper)
        : db_(database), shape_(shape), hooks_(hooks), keeper_(keeper) {}

    // Another program committed: what was learnt of the file before is forgotten.
    void fileChanged() {
        cardsNotText_.reset();
        if (cardNumbersKept_)
            keepCardNumbersInTempStore(db_, shape_, true);
    }
    // A step begins: a feed read the file before it.
    void stepBegins() { lastDeleted_.reset(); }
    // Whether the name went with an earlier row of it in this step.
    bool justDeleted(ValueView picture) const {
        return lastDeleted_ && lastDeleted_->view() == picture;
    }

    // Deletes the picture's name if no card of it exists; returns the rows deleted.
    std::int64_t deleteIfOrphan(ValueView picture) {
        // A dry run counts a name once; its later rows need no lookup.
        if (hooks_.dryRun && found_.contains(picture))
            return 0;
        if (!hooks_.dryRun && justDeleted(picture))
            return 0;
        // A text name where every card name is text, in a column that keeps text as text, has
        // no other form to look for: the lookup goes into the deletion, which then deletes
        // nothing while a card of the name exists.
        const bool oneForm = !hooks_.dryRun && !shape_.numericPictures &&
                             picture.kind() == Value::Kind::Text &&
                             !mayBeStoredOtherwise(picture);
        if (!oneForm && cardExists(picture))
            return 0;
        const Value name = Value::of(picture);
        if (!oneForm && mayBeStoredOtherwise(picture) && cardExistsInOtherForm(name))
            return 0;
        if (!oneForm && cardSpellsNumber(picture))
            return 0;
        // A name already deleted with an earlier row of it removes nothing and is not counted.
        // A dry run deletes nothing, so it remembers the names it has counted instead.
        std::int64_t rows = 0;
        if (hooks_.dryRun) {
            if (!db_.rowExists(shape_.picturesExist, {name.view()}))
                return 0;
            found_.insert(name);
        } else {
            assert(db_.stepOpen() && "a picture is judged and deleted within one write step");
            if (keeper_)
                keeper_->keep(db_, oneForm ? shape_.orphansWhere : shape_.picturesWhere,
                              name.view());
            try {
                rows = db_.Execute(oneForm ? shape_.deleteOrphans : shape_.deletePictures, {name});
            } catch (...) {
                if (keeper_)
                    keeper_->deletionFailed();
                throw;
            }
            lastDeleted_ = name;
            if (rows == 0)
                return 0;
        }
        ++pending_;
        if (hooks_.orphan)
            pendingNames_.push_back(name);
        return rows;
    }

    // The names of the step count now, and are told.
    void committed() {
        assert(!db_.stepOpen() && "a name counts only once its step has committed");
        deleted_ += pending_;
        pending_ = 0;
        std::vector<Value> names;
        names.swap(pendingNames_);
        if (hooks_.orphan)
            for (const Value& name : names)
                hooks_.orphan(name);
    }
    void undone() noexcept {
        pending_ = 0;
        pendingNames_.clear();
    }
    std::int64_t deleted() const noexcept { return deleted_; }

private:
    bool cardExists(ValueView name) { return db_.rowExists(shape_.cardExists, {name}); }

    bool cardExistsInOtherForm(const Value& cardName) {
        const auto forms = db_.OpenRecordset(kOtherForms, {cardName});
        for (const char* column : {"text", "blob", "number", "integerText", "realText"}) {
            const Value form = forms->Fields().Item(column).Value();
            if (!form.isNull() && cardExists(form.view()))
                return true;
        }
        return false;
    }

    // Whether any card name is stored as other than text; asked once per state of the file,
    // at the first picture that the exact lookup does not place.
    bool mayBeStoredOtherwise(ValueView picture) {
        if (picture.kind() != Value::Kind::Text)
            return true;
        if (!cardsNotText_)
            cardsNotText_ = db_.rowExists(shape_.cardsNotText);
        return *cardsNotText_;
    }

    // A picture stored as a number in a numeric column may have been written as the very text
    // a card's name is: the same name, though no form of the number spells that text.
    bool cardSpellsNumber(ValueView picture) {
        if (!shape_.numericPictures ||
            (picture.kind() != Value::Kind::Integer && picture.kind() != Value::Kind::Real))
            return false;
        if (!cardNumbersKept_) {
            keepCardNumbersInTempStore(db_, shape_, false);
            cardNumbersKept_ = true;
        }
        return db_.rowExists(cardNumbersLookup(), {picture});
    }

    db::Database& db_;
    const Shape& shape_;
    const SweepHooks& hooks_;
    Keeper* keeper_; // none in a dry run, which deletes nothing
    std::optional<bool> cardsNotText_;
    bool cardNumbersKept_ = false;
    std::optional<Value> lastDeleted_;
    std::set<Value, Less> found_;
    std::int64_t deleted_ = 0;        // names of committed steps
    std::int64_t pending_ = 0;        // names of the step under way
    std::vector<Value> pendingNames_; // their names, for a caller that wants them
};

// A part of the sweep: tells where the sweep stands between its steps.
class SweepWork : public StepWork {
public:
    SweepWork(const SweepHooks& hooks, const Judge* judge, Progress& progress)
        : hooks_(hooks), judge_(judge), progress_(progress) {}
    void between(bool waitingForReader) override {
        progress_.waitingForReader = waitingForReader;
        if (judge_)
            progress_.deleted = judge_->deleted();
        if (hooks_.progress)
            hooks_.progress(progress_);
        progress_.waitingForReader = false;
    }

protected:
    const SweepHooks& hooks_;
    const Judge* judge_;
    Progress& progress_;
};

// The merge of the two walks, a step at a time.
class Merge : public SweepWork {
public:
    Merge(db::Database& database, const Shape& shape, const SweepHooks& hooks, Judge& judge,
          CardCopy& cardCopy, Progress& progress)
        : SweepWork(hooks, &judge, progress), db_(database), shape_(shape), judge_(judge),
          cardCopy_(cardCopy),
          cards_(database, {shape.cardsFirst, shape.cardsFrom, false, shape.cardsAheadFrom,
                            shape.cardsAheadAfter}),
          pictures_(database, {shape.picturesFirst, shape.picturesFrom, true,
                               shape.picturesAheadFrom, shape.picturesAheadAfter}) {}

    // The card names, and where the file allows it the picture names, read ahead; false where
    // they are read in place.
    bool readAhead() {
        if (!cards_.readAhead())
            return false;
        pictures_.readAhead();
        return true;
    }
    // Before the loop is done with the file: the readers of their own let go of it.
    void stopReadingAhead() noexcept {
        pictures_.stopReadingAhead();
        cards_.stopReadingAhead();
    }

    bool step(StepBudget& budget) override {
        catchUp(budget);
        // The first step reads the two query texts as they are (or, where the file lacks their
        // order, the copies of what they read); later ones resume where the one before
        // stopped, from that name on, so that no row is passed over: rows met twice are judged
        // the same way twice, and a name deleted already deletes nothing.
        const bool first = !resume_;
        pictures_.begin(first, resume_);
        cards_.begin(first, first ? std::nullopt : cardResume_);
        const std::optional<ValueView> stepStart =
            resume_ ? std::optional<ValueView>(resume_->view()) : std::nullopt;
        bool endWanted = false;
        for (; pictures_.on(); pictures_.next(stepStart)) {
            // A later step ends only at a name after the one it started from, so that each step
            // gets further than the one before.
            if (endWanted && (first || pictures_.after(*resume_))) {
                const Value at = Value::of(pictures_.name());
                assert((first || std::is_gt(ValueView::compare(at.view(), resume_->view())) ||
                        !pictures_.readingAhead()) &&
                       "each step ends past the name it began at");
                resume_ = at;
                // Where the next step takes up the cards: the card this one stands on.
                cardResume_.reset();
                if (cards_.on())
                    cardResume_ = Value::of(cards_.name());
                endWalks();
                return false;
            }
            const ValueView picture = pictures_.name();
            // Both walks come in name order, so the merge answers most pictures by itself: a
            // picture whose name equals the current card's is kept without a lookup. Any other
            // picture is an orphan only if no card of its name exists; that is confirmed by a
            // lookup before anything is deleted, so that a card the walk passed over (a
            // collation that orders differently, the card the card query leaves out, a card
            // or picture a feed read before this step) never loses its picture.
            while (cards_.on() && std::is_lt(ValueView::compare(cards_.name(), picture)))
                cards_.next(picture);
            std::int64_t deleted = 0;
            if (!cards_.on() || !(cards_.name() == picture)) {
                // A feed read the file before this step: a later row of the name just deleted
                // went with the first one.
                if (judge_.justDeleted(picture))
                    continue;
                deleted = judge_.deleteIfOrphan(picture);
                // A deletion has the walks keep copies of their rows; read the card anew.
                cards_.reread();
            }
            // A row met again at the start of a step is counted again: it was looked at again.
            ++progress_.rowsLookedAt;
            if (budget.spent(deleted, kPagesPerDeletedRow))
                endWanted = true;
        }
        endWalks();
        return true;
    }

    void committed() override { judge_.committed(); }
    void undone() noexcept override {
        endWalks();
        judge_.undone();
    }
    void withReadersPaused(const std::function<void()>& checkpoint) override {
        const db::NameFeed::CheckpointPause cards(cards_.feed()), pictures(pictures_.feed());
        checkpoint();
    }

private:
    // At the start of a step, within its transaction: what was kept of an earlier state of the
    // file is brought up to date once another program has committed.
    void catchUp(StepBudget& budget) {
        const auto start = StepClock::now();
        if (budget.othersCommitted()) {
            judge_.fileChanged();
            if (shape_.tempCards)
                keepCardsInTempStore(db_, shape_, cardCopy_, true, hooks_.machinery.copyDigest);
            // What was read ahead may be of the file before that commit.
            if (!resume_ || cardResume_)
                cards_.restart(resume_ ? cardResume_ : std::nullopt);
            pictures_.restart(resume_);
        }
        judge_.stepBegins();
        // A step that had to bring its copies up to date gets as long again to work.
        budget.extend(StepClock::now() - start);
    }

    void endWalks() noexcept {
        pictures_.end();
        cards_.end();
    }

    db::Database& db_;
    const Shape& shape_;
    Judge& judge_;
    CardCopy& cardCopy_;
    NameWalk cards_;
    NameWalk pictures_;
    std::optional<Value> resume_;     // the picture name the next step starts from
    std::optional<Value> cardResume_; // the card name it starts from; none: no card is left
};

// The pictures no card names exactly, found in the table's own order, a range of row ids at a
// time, each looked up by the cards' key; the merge judges them afterwards.
class Candidates : public SweepWork {
public:
    Candidates(db::Database& database, const Shape& shape, const SweepHooks& hooks,
               Progress& progress)
        : SweepWork(hooks, nullptr, progress), db_(database), shape_(shape) {}
    bool step(StepBudget& budget) override {
        if (!last_) {
            // Each one seek: an expression around min() or max() would scan the table.
            const auto ids = db_.OpenRecordset(
                "SELECT (SELECT min(rowid) FROM main.Card_Picture) - 1 AS first,"
                " (SELECT max(rowid) FROM main.Card_Picture) AS last");
            const db::Value first = ids->Fields().Item("first").Value();
            const db::Value last = ids->Fields().Item("last").Value();
            if (last.kind() != Value::Kind::Integer)
                return true;
            after_ = first.asInteger();
            last_ = last.asInteger();
        }
        stepFrom_ = after_;
        while (after_ < *last_) {
            const std::int64_t to = after_ + std::min<std::int64_t>(kRange, *last_ - after_);
            db_.Execute(shape_.candidatesIn, {Value::integer(after_), Value::integer(to)});
            const std::int64_t rows = to - after_;
            after_ = to;
            if (budget.spentMany(rows))
                break;
        }
        return after_ >= *last_;
    }
    void committed() override { progress_.rowsLookedAt += after_ - stepFrom_; }
    void undone() noexcept override { after_ = stepFrom_; }

private:
    // Row ids a statement looks at: a few milliseconds' work.
    static constexpr std::int64_t kRange = 2048;
    db::Database& db_;
    const Shape& shape_;
    std::int64_t after_ = 0, stepFrom_ = 0;
    std::optional<std::int64_t> last_;
};

// The candidates judged, in the order the first walk kept them, the table's own: each step's
// deletions lie together in the file, as the one statement's do. A name goes with all of its
// rows at its first; its later rows find nothing to delete.
class InTableOrder : public SweepWork {
public:
    InTableOrder(db::Database& database, const SweepHooks& hooks, Judge& judge,
                 Progress& progress)
        : SweepWork(hooks, &judge, progress), db_(database), judge_(judge) {}
    bool step(StepBudget& budget) override {
        if (budget.othersCommitted())
            judge_.fileChanged();
        judge_.stepBegins();
        stepFrom_ = after_;
        const auto rows = db_.OpenRecordset(kCandidates, {Value::integer(after_)});
        const db::Field n = rows->Fields().Item("n");
        const db::Field name = rows->Fields().Item("Card_Name");
        for (; !rows->AtEnd(); rows->MoveNext()) {
            after_ = n.view().asInteger();
            const std::int64_t deleted = judge_.deleteIfOrphan(name.view());
            if (budget.spent(deleted, kPagesPerDeletedRow))
                return false;
        }
        return true;
    }
    void committed() override { judge_.committed(); }
    void undone() noexcept override {
        after_ = stepFrom_;
        judge_.undone();
    }

private:
    inline static const std::string kCandidates = "SELECT rowid AS n, Card_Name FROM "
                                                  "temp.sweep_pictures WHERE rowid > ?1 ORDER "
                                                  "BY rowid";
    db::Database& db_;
    Judge& judge_;
    std::int64_t after_ = 0, stepFrom_ = 0;
};

// The pictures the picture query hides; few or none, so one step.
class Hidden : public StepWork {
public:
    Hidden(db::Database& database, Judge& judge) : db_(database), judge_(judge) {}
    bool step(StepBudget& budget) override {
        (void)budget;
        judge_.stepBegins();
        const auto hidden = db_.OpenRecordset(kHiddenByCollation);
        const db::Field name = hidden->Fields().Item("Card_Name");
        for (; !hidden->AtEnd(); hidden->MoveNext())
            judge_.deleteIfOrphan(name.view());
        return true;
    }
    void committed() override { judge_.committed(); }
    void undone() noexcept override { judge_.undone(); }

private:
    db::Database& db_;
    Judge& judge_;
};

StepSettings stepSettings(const SweepHooks& hooks) {
    StepSettings s = stepSettingsOf(hooks);
    s.keeper = hooks.dryRun ? nullptr : hooks.keeper;
    return s;
}

std::int64_t estimateRows(db::Database& database) {
    try {
        const Value n = database.OpenRecordset(kRowsEstimate)->Fields().Item("n").Value();
        return n.kind() == Value::Kind::Integer ? n.asInteger() : 0;
    } catch (const db::Error&) {
        return 0; // a table without row ids
    }
}

SweepResult sweep(db::Database& database, const SweepHooks& hooks, std::int64_t& deleted) {
    SweepResult result;
    Progress progress;
    StepLoop loop(database, stepSettings(hooks));
    progress.rowsEstimate = estimateRows(database);
    const Shape shape = shapeOf(database);
    // However the press ends, the temporary store is emptied before the loop gives the log back.
    const struct Tidy {
        db::Database& database;
        ~Tidy() { dropTempStore(database); }
    } tidy{database};
    Keeper* const keeper = hooks.dryRun ? nullptr : hooks.keeper;
    Judge judge(database, shape, hooks, keeper);
    struct Deleted {
        Judge& judge;
        std::int64_t& out;
        ~Deleted() { out = judge.deleted(); }
    } told{judge, deleted};
    CardCopy cardCopy;
    if (shape.tempCards || shape.tempPictures) {
        loop.noteFileRead(); // before: a commit meanwhile shows up later
        if (shape.tempCards)
            keepCardsInTempStore(database, shape, cardCopy, false, hooks.machinery.copyDigest);
        if (shape.tempPictures)
            keepPicturesInTempStore(database, shape);
    }
    bool going = true;
    if (shape.candidates) {
        Candidates candidates(database, shape, hooks, progress);
        going = loop.run(candidates);
        if (going) {
            indexPicturesInTempStore(database);
            InTableOrder judged(database, hooks, judge, progress);
            going = loop.run(judged);
        }
    } else {
        Merge merge(database, shape, hooks, judge, cardCopy, progress);
        // A file in WAL mode can be read beside the steps' writes: the card and picture names
        // are read ahead there, each on a thread of its own, while the merge only matches them
        // and deals with the orphans. While rows are kept, the syncs of the recovery file bound
        // the press, not the walks: the threads would add only their memory.
        if (!hooks.dryRun && !keeper && database.wal() && hooks.machinery.readAhead) {
            loop.noteFileRead(); // before their first read
            merge.readAhead();
        }
        going = loop.run(merge);
    } // the threads let go of the file before anything more is asked of it
    if (going) {
        Hidden hidden(database, judge);
        going = loop.run(hidden);
    }
    // A press stopped on request reports no success and must end at once, so the file is not
    // looked at.
    if (going) {
        dropTempStore(database);
        loop.finish();
    }
    progress.deleted = judge.deleted();
    if (going && hooks.progress)
        hooks.progress(progress);
    result.deleted = judge.deleted();
    result.stopped = !going;
    result.longestStepSeconds = loop.longestStepSeconds();
    result.steps = loop.steps();
    result.loneSteps = loop.loneSteps();
    return result;
}
} // namespace

SweepResult sweepOrphanPictures(db::Database& database, const SweepHooks& hooks) {
    database.checkStillAtPath();
    std::int64_t deleted = 0;
    try {
        return sweep(database, hooks, deleted);
    } catch (const db::Error& e) {
        throw SweepFailed(e, deleted);
    } catch (...) {
        throw SweepInterrupted(std::current_exception(), deleted);
    }
}

} // namespace clean
