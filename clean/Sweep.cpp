#include "clean/Sweep.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "clean/Shape.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/NameFeed.h"

namespace clean {

namespace {
using db::Value;
using db::ValueView;
// A step works this long at most, so that a stop, the window and other programs are never far:
// the write lock it holds is free again well within the first tenth of a second of another
// program's wait.
constexpr auto kStepTime = std::chrono::milliseconds(50);
// A step's commit, under a rollback journal two full syncs and every page it changed written
// twice, adds to how long it holds the lock; the next step works for less when the last one,
// commit and all, held it longer than this.
constexpr auto kStepHold = std::chrono::milliseconds(80);
constexpr auto kShortestStep = std::chrono::milliseconds(5);
// The log is copied back between steps before it reaches this bound. Each copy writes again the
// pages that later deletions dirty: on 1,000,000 cards a 64 MiB bound costs about 14%, 16 MiB
// 35%, SQLite's own 4 MiB 54%.
constexpr std::int64_t kLogBound = std::int64_t(64) << 20;
// Below that on a nearly full disk: a quarter of the room (see kRoomShare), never so little that
// one deletion could not fit.
constexpr std::int64_t kFewestLogPages = 16;
// How often a press waiting for another program's read tries the copy again.
constexpr auto kLogRetry = std::chrono::milliseconds(50);
constexpr std::int64_t kRowsPerClockLook = 64;
// What a deleted picture row changes, about: its leaf and one leaf of each of two indexes. A
// step's changes go into the log or journal at its commit, so on a nearly full disk a step
// keeps to a share of the room there is, and a press gets further however little it is.
constexpr std::int64_t kPagesPerDeletedRow = 3;
constexpr std::int64_t kRoomShare = 4;
// A gap with no lock held, long enough for another program's busy handler to get in: SQLite's
// default one tries again after 1, 2, 5, 10, 15, 20, 25, 25, 25 ms, so no gap between its tries
// in the first 128 ms of a wait is longer than this. The sweep leaves one at least every 100 ms
// of holding the lock, so such a write gets in within about that.
constexpr auto kPauseTime = std::chrono::milliseconds(25);
constexpr auto kHoldBetweenPauses = std::chrono::milliseconds(100);
// Past that its tries come 50 ms apart, and 100 ms apart once it has waited 228 ms: a writer
// that waited through a longer hold is let in by a gap as long as its tries are apart then.
std::chrono::milliseconds pauseAfter(std::chrono::steady_clock::duration waited) {
    using namespace std::chrono_literals;
    return waited <= 128ms ? kPauseTime : waited <= 228ms ? 50ms : 100ms;
}

// Held open through a step, whatever the walks read: the lookups that clear a picture for
// deletion and the deletion itself must see one state of the file.
const std::string kHoldRead = "SELECT 1 FROM main.sqlite_schema LIMIT 1";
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

// One press: a sequence of steps, each one write transaction on the file as it stands then (a
// dry run: one read), each resuming after the last picture name the one before it dealt with.
class SweepRun {
public:
    SweepRun(db::Database& database, const SweepHooks& hooks)
        : db_(database), hooks_(hooks), keeper_(hooks.dryRun ? nullptr : hooks.keeper) {}

    SweepResult run() {
        // However the press ends, the log is given back and the temporary store emptied; no
        // transaction is open by then.
        struct End {
            SweepRun& press;
            ~End() {
                press.stopFeeds();
                press.end();
            }
        } end{*this};
        try {
            if (keeper_)
                keeper_->begin(db_);
            if (!hooks_.dryRun)
                db_.beginDeletions();
            updateLogBound();
            progress_.rowsEstimate = estimateRows();
            shape_ = shapeOf(db_);
            if (shape_.tempCards || shape_.tempPictures) {
                knownVersion_ = db_.dataVersion(); // before: a commit meanwhile shows up later
                if (shape_.tempCards)
                    keepCardsInTempStore(db_, shape_, cardCopy_, false);
                if (shape_.tempPictures)
                    keepPicturesInTempStore(db_, shape_);
            }
            startFeed();
            bool going = true;
            while (going && !step(&SweepRun::walkStep))
                going = betweenSteps();
            stopFeeds();
            while (going && !step(&SweepRun::hiddenStep))
                going = betweenSteps();
            // The log is given back first: the answer is about the file as it is left. A press
            // stopped on request reports no success and must end at once, so it is not checked.
            if (!hooks_.dryRun) {
                db_.endDeletions();
                if (going)
                    db_.checkWrittenOnlyBySqlite();
            }
            if (going)
                report();
            return result_;
        } catch (const db::Error& e) {
            throw SweepFailed(e, result_.deleted);
        } catch (...) {
            throw SweepInterrupted(std::current_exception(), result_.deleted);
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void end() noexcept {
        dropTempStore(db_);
        if (!hooks_.dryRun)
            db_.endDeletions();
    }

    // A file in WAL mode can be read beside the steps' writes: the card and picture names are
    // read ahead there, each on a thread of its own, while the walk only matches them and deals
    // with the orphans. Without that, or should a feed fail, the walk reads them itself.
    void startFeed() {
        // While rows are kept, the syncs of the recovery file bound the press, not the walks:
        // the feeds would add only their memory.
        if (hooks_.dryRun || keeper_ || !db_.wal() || shape_.cardsAheadFrom.empty())
            return;
        // Before its first read: a commit meanwhile shows up at the first step.
        if (!knownVersion_)
            knownVersion_ = db_.dataVersion();
        try {
            feed_ = std::make_unique<db::NameFeed>(db_, "Card_Name", shape_.cardsFirst,
                                                   shape_.cardsAheadFrom, shape_.cardsAheadAfter);
            if (!shape_.picturesAheadFrom.empty())
                pictureFeed_ = std::make_unique<db::NameFeed>(
                    db_, "Card_Name", shape_.picturesFirst, shape_.picturesAheadFrom,
                    shape_.picturesAheadAfter);
        } catch (const db::Error&) {
        }
    }

    void stopFeeds() noexcept {
        pictureFeed_.reset();
        feed_.reset();
    }

    std::int64_t estimateRows() {
        try {
            const Value n = db_.OpenRecordset(kRowsEstimate)->Fields().Item("n").Value();
            return n.kind() == Value::Kind::Integer ? n.asInteger() : 0;
        } catch (const db::Error&) {
            return 0; // a table without row ids
        }
    }

    void report() {
        progress_.deleted = result_.deleted;
        if (hooks_.progress)
            hooks_.progress(progress_);
    }

    // One step of a walk, in one transaction: the walk's deletions count once it has committed.
    // A failure inside it keeps what SQLite kept: after a refused deletion the step's earlier
    // deletions are committed and counted; after one that made SQLite roll the step back (a
    // full disk, an I/O error) none of them happened, and the next press finds them again.
    bool step(bool (SweepRun::*walk)(Clock::time_point)) {
        std::shared_ptr<db::Recordset> hold;
        if (hooks_.dryRun) {
            hold = db_.OpenRecordset(kHoldRead);
            hold->AtEnd();
        } else {
            db_.beginStep();
        }
        // The lock is held from here: the wait for it is another program's turn.
        const auto begun = Clock::now();
        // Once the step has committed (a dry run: read to its end), what fails later undoes
        // nothing of it.
        bool settled = false;
        try {
            const Clock::duration refill = catchUp();
            // A step that had to bring its copies up to date gets at least as long again to
            // work, so that a press gets on however often another program writes.
            const auto deadline = Clock::now() + std::max(stepTime_, refill);
            rowsDeletedInStep_ = 0;
            if (!hooks_.dryRun) {
                // The room as it was looked at just before this step, with the log's bound.
                const std::int64_t room = roomBeside_;
                stepRowBudget_ = room < 0 ? -1
                                          : std::max<std::int64_t>(
                                                1, room / kRoomShare /
                                                       (kPagesPerDeletedRow * db_.pageBytes()));
                // Two steps fit under the log's bound, so that its copy starts in time.
                if (db_.wal()) {
                    const std::int64_t logRows = std::max<std::int64_t>(
                        1, logBound_ / 2 / (kPagesPerDeletedRow * db_.pageBytes()));
                    stepRowBudget_ =
                        stepRowBudget_ < 0 ? logRows : std::min(stepRowBudget_, logRows);
                }
            }
            const bool done = (this->*walk)(deadline);
            hold.reset();
            if (!hooks_.dryRun) {
                // What the step deletes is safe elsewhere before it leaves the file.
                if (keeper_)
                    keeper_->commit();
                db_.commitStep();
                if (keeper_)
                    keeper_->stepEnded(true);
            }
            settled = true;
            commitCounted();
            noteHold(begun, refill);
            return done;
        } catch (...) {
            // Whatever the failure, the engine's or not, the transaction is still SQLite's to
            // commit unless SQLite itself rolled it back.
            hold.reset();
            if (settled) {
                pendingNames_.clear();
                pending_ = 0;
                throw;
            }
            if (!hooks_.dryRun) {
                bool kept = false;
                if (db_.stepOpen() && keptSafe()) {
                    try {
                        db_.commitStep();
                        kept = true;
                    } catch (...) {
                        // the step is undone; the error that ended it is the one to tell
                    }
                }
                db_.rollbackStep();
                if (keeper_)
                    keeper_->stepEnded(kept);
                if (kept)
                    commitCounted();
            } else {
                commitCounted();
            }
            pendingNames_.clear();
            pending_ = 0;
            throw;
        }
    }

    // Whether the deletions a failed step made may commit: only once what they deleted is kept.
    bool keptSafe() noexcept {
        if (!keeper_)
            return true;
        try {
            keeper_->commit();
            return true;
        } catch (...) {
            return false;
        }
    }

    void noteHold(Clock::time_point begun, Clock::duration refill) {
        const auto took = Clock::now() - begun;
        lastHold_ = took;
        result_.longestStepSeconds =
            std::max(result_.longestStepSeconds, std::chrono::duration<double>(took).count());
        // The time a refill took, and gave the step on top, says nothing of what its commit costs.
        const auto held = took - refill - std::max(Clock::duration::zero(), refill - stepTime_);
        // The work of a step and the cost of its commit grow together: scaled down at once when
        // a step held the lock too long, back up slowly once it is well within.
        if (held > kStepHold)
            stepTime_ = std::max<Clock::duration>(kShortestStep, stepTime_ * 7 / 10);
        else if (held < kStepHold * 3 / 4)
            stepTime_ = std::min<Clock::duration>(kStepTime, stepTime_ * 11 / 10);
    }

    void commitCounted() {
        result_.deleted += pending_;
        pending_ = 0;
        if (hooks_.orphan)
            for (const Value& name : pendingNames_)
                hooks_.orphan(name);
        pendingNames_.clear();
    }

    // Between two steps, when no lock of the file is held; false when the caller asked to stop.
    bool betweenSteps() {
        if (!hooks_.dryRun) {
            // A step's growth of the log is known only once it has committed, so the copy
            // starts below the bound by two of the largest steps: the log never passes it, also
            // when one copy finds another program copying and must wait for the next gap.
            const std::int64_t grown = db_.logBytes() - logBeforeStep_;
            if (grown > largestStepLog_)
                largestStepLog_ = grown;
            // While another program's read keeps part of the log from being copied back, the
            // log cannot start over, and copying again at every step would gain nothing.
            // Another program that writes meanwhile would copy back our steps itself, at each
            // of its commits while the log holds more than its automatic checkpoint allows,
            // inside its own write: the log is kept short for it instead.
            updateLogBound();
            const bool forOthers = othersCommitted_ && db_.logBytes() > 0;
            if ((forOthers ||
                 db_.logBytes() >= logBound_ - 2 * largestStepLog_) &&
                !(logStuck_ && grown <= 0)) {
                const auto copyStart = Clock::now();
                const db::NameFeed::Quiet quiet(feed_.get()), quietPictures(pictureFeed_.get());
                logStuck_ = !db_.copyBackLog();
                // The copy holds no lock that a writer waits for: long enough, it is a gap too.
                if (Clock::now() - copyStart >= kPauseTime)
                    lastGap_ = Clock::now();
            }
            // Another step would take a log that cannot start over past its bound.
            if (logStuck_ &&
                db_.logBytes() + std::max(largestStepLog_, db_.pageBytes()) > logBound_ &&
                !waitForLog())
                return false;
            logBeforeStep_ = db_.logBytes();
            // Another program that wants to write waits in its busy handler; a real gap with no
            // lock held lets it in, before the next step would take the lock past the bound.
            // Nobody else to let in: no gap. Such a program has waited at most since the last.
            const auto sinceGap = Clock::now() - lastGap_;
            if (sinceGap + lastHold_ > kHoldBetweenPauses && db_.othersMayWrite()) {
                std::this_thread::sleep_for(pauseAfter(sinceGap));
                lastGap_ = Clock::now();
            }
        }
        report();
        result_.stopped = hooks_.stopRequested && hooks_.stopRequested();
        return !result_.stopped;
    }

    // Before each step: the room on the disk, and the log's bound that follows from it.
    void updateLogBound() {
        roomBeside_ = db_.roomBeside();
        if (hooks_.logBound > 0) {
            logBound_ = hooks_.logBound;
            return;
        }
        // The room the log may take: what is free, and what its file holds already for reuse.
        logBound_ = roomBeside_ < 0
                        ? kLogBound
                        : std::clamp((roomBeside_ + db_.logFileBytes()) / kRoomShare,
                                     kFewestLogPages * db_.pageBytes(), kLogBound);
    }

    // Another program's read keeps the log from being copied back to its start: the press waits
    // with no lock held, saying so, until that read ends. False when the caller asked to stop;
    // raises once the wait has gone on too long.
    bool waitForLog() {
        const auto giveUp = Clock::now() + hooks_.logWaitLimit;
        progress_.waitingForReader = true;
        struct Done {
            Progress& progress;
            ~Done() { progress.waitingForReader = false; }
        } done{progress_};
        for (;;) {
            report();
            if (hooks_.stopRequested && hooks_.stopRequested()) {
                result_.stopped = true;
                return false;
            }
            if (Clock::now() >= giveUp)
                throw db::Error(
                    db::errc::LogHeldByReader, "Database",
                    "Another program has kept a read of " + db::baseName(db_.path()) +
                        " open for more than " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                           hooks_.logWaitLimit)
                                           .count()) +
                        " s, so that its log cannot be copied back and would grow past its "
                        "bound; the cleaner stopped. Press again once that program has "
                        "finished: the next press goes on where this one stopped.");
            std::this_thread::sleep_for(kLogRetry);
            const db::NameFeed::Quiet quiet(feed_.get()), quietPictures(pictureFeed_.get());
            if (db_.copyBackLog()) {
                logStuck_ = false;
                return true;
            }
        }
    }

    // At the start of a step, within its transaction: what was kept of an earlier state of the
    // file is brought up to date once another program has committed. Returns how long that took.
    Clock::duration catchUp() {
        const auto start = Clock::now();
        const std::int64_t version = db_.dataVersion();
        othersCommitted_ = knownVersion_ && version != *knownVersion_;
        if (othersCommitted_) {
            cardsNotText_.reset();
            if (shape_.tempCards)
                keepCardsInTempStore(db_, shape_, cardCopy_, true);
            if (cardNumbersKept_)
                keepCardNumbersInTempStore(db_, shape_, true);
            // What was read ahead may be of the file before that commit.
            if (feed_ && (!resume_ || cardResume_))
                feed_->restart(resume_ ? cardResume_ : std::nullopt);
            if (pictureFeed_)
                pictureFeed_->restart(resume_);
        }
        knownVersion_ = version;
        lastDeleted_.reset();
        return Clock::now() - start;
    }

    // One step of the walk; true when the walk has met every picture row.
    bool walkStep(Clock::time_point deadline) {
        // The first step reads the two query texts as they are (or, where the file lacks their
        // order, the copies of what they read); later ones resume where the one before
        // stopped, from that name on, so that no row is passed over: rows met twice are judged
        // the same way twice, and a name deleted already deletes nothing.
        const bool first = !resume_;

        // The current picture, from the feed or from a walk of this step's own. Should the feed
        // fail, the walk reads from where the step began.
        std::shared_ptr<db::Recordset> pictures;
        std::optional<db::Field> pictureName, past;
        bool picture = false;
        ValueView pictureView;
        const auto readPictureWalk = [&] {
            picture = !pictures->AtEnd();
            if (picture)
                pictureView = pictureName->view();
        };
        const auto openPictureWalk = [&] {
            pictures = first ? db_.OpenRecordset(shape_.picturesFirst)
                             : db_.OpenRecordset(shape_.picturesFrom, {*resume_});
            pictureName = pictures->Fields().Item("Card_Name");
            if (!first)
                past = pictures->Fields().Item("past");
            // Every column is read once on the first row, before any view of it is taken:
            // reading a column for the first time starts the cursor afresh.
            if (!pictures->AtEnd()) {
                pictureName->view();
                if (past)
                    past->view();
            }
            readPictureWalk();
        };
        const auto readPictureFeed = [&](bool advance) {
            if (!readAhead(pictureFeed_, advance, picture, pictureView))
                openPictureWalk();
        };
        const auto nextPicture = [&] {
            if (pictureFeed_) {
                readPictureFeed(true);
            } else {
                pictures->MoveNext();
                readPictureWalk();
            }
        };
        // Whether the step may end at the current picture: a later step ends only at a name
        // after the one it started from, so that each step gets further than the one before.
        // The feed reads only text compared byte by byte, whose order is the engine's own.
        const auto pastStart = [&] {
            if (first)
                return true;
            if (!pictureFeed_)
                return past->view().asInteger() != 0;
            return std::is_gt(ValueView::compare(pictureView, resume_->view()));
        };

        // The current card, read in place once per card rather than once per picture: from the
        // feed, which stands where the last step left it, or from a walk of this step's own.
        std::shared_ptr<db::Recordset> cards;
        std::optional<db::Field> cardName;
        bool card = false;
        ValueView cardView;
        const auto readWalk = [&] {
            card = !cards->AtEnd();
            if (card)
                cardView = cardName->view();
        };
        const auto openWalk = [&](const std::optional<Value>& from) {
            cards.reset();
            card = false;
            if (first && !from)
                cards = db_.OpenRecordset(shape_.cardsFirst);
            else if (from)
                cards = db_.OpenRecordset(shape_.cardsFrom, {*from});
            if (!cards)
                return;
            cardName = cards->Fields().Item("Card_Name");
            readWalk();
        };
        // The card the feed stands on, or the next one; from: no card before it is needed any
        // more.
        const auto readFeed = [&](bool advance, const std::optional<ValueView>& from) {
            if (!readAhead(feed_, advance, card, cardView))
                openWalk(from ? std::optional<Value>(Value::of(*from)) : std::nullopt);
        };

        if (pictureFeed_)
            readPictureFeed(false);
        else
            openPictureWalk();
        if (feed_)
            readFeed(false, !first && cardResume_ ? std::optional<ValueView>(cardResume_->view())
                                                  : std::nullopt);
        else
            openWalk(first ? std::nullopt : cardResume_);

        std::int64_t rows = 0;
        bool endWanted = false;
        for (; picture; nextPicture()) {
            if (endWanted && pastStart()) {
                resume_ = Value::of(pictureView);
                // Where the next step takes up the cards: the card this one stands on.
                cardResume_.reset();
                if (card)
                    cardResume_ = Value::of(cardView);
                return false;
            }
            // Both walks come in name order, so the walk answers most pictures by itself: a
            // picture whose name equals the current card's is kept without a lookup. Any other
            // picture is an orphan only if no card of its name exists; that is confirmed by a
            // lookup before anything is deleted, so that a card the walk passed over (a
            // collation that orders differently, the card the card query leaves out, a card
            // or picture a feed read before this step) never loses its picture.
            while (card && std::is_lt(ValueView::compare(cardView, pictureView))) {
                if (feed_) {
                    readFeed(true, pictureView);
                } else {
                    cards->MoveNext();
                    readWalk();
                }
            }
            if (!card || !(cardView == pictureView)) {
                // A feed read the file before this step: a later row of the name just deleted
                // went with the first one.
                if (lastDeleted_ && lastDeleted_->view() == pictureView)
                    continue;
                deleteIfOrphan(pictureView);
                // A deletion has the walks keep copies of their rows; read the card anew.
                if (card && cards)
                    cardView = cardName->view();
            }
            // A row met again at the start of a step is counted again: it was looked at again.
            ++progress_.rowsLookedAt;
            ++rows;
            if ((hooks_.rowsPerStep > 0 && rows >= hooks_.rowsPerStep) ||
                (stepRowBudget_ >= 0 && rowsDeletedInStep_ >= stepRowBudget_) ||
                (rows % kRowsPerClockLook == 0 &&
                 (Clock::now() >= deadline ||
                  (!hooks_.dryRun && db_.cacheBytes() >= db::kStepCacheBytes))))
                endWanted = true;
        }
        return true;
    }

    // The value a feed stands on (before its first: its first), or the next one; false once the
    // feed has failed and is gone, the walk then reading on by itself.
    static bool readAhead(std::unique_ptr<db::NameFeed>& feed, bool advance, bool& present,
                          ValueView& value) {
        try {
            const ValueView* read = advance ? feed->next() : feed->current();
            present = read != nullptr;
            if (present)
                value = *read;
            return true;
        } catch (const db::Error&) {
            feed.reset();
            return false;
        }
    }

    // The pictures the picture query hides; few or none, so one step.
    bool hiddenStep(Clock::time_point) {
        const auto hidden = db_.OpenRecordset(kHiddenByCollation);
        const db::Field name = hidden->Fields().Item("Card_Name");
        for (; !hidden->AtEnd(); hidden->MoveNext())
            deleteIfOrphan(name.view());
        return true;
    }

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

    // Deletes the picture's name if no card of it exists; the deletion counts once its step has
    // committed.
    void deleteIfOrphan(ValueView picture) {
        // A dry run counts a name once; its later rows need no lookup.
        if (hooks_.dryRun && found_.contains(picture))
            return;
        if (!hooks_.dryRun && lastDeleted_ && lastDeleted_->view() == picture)
            return;
        if (cardExists(picture))
            return;
        const Value name = Value::of(picture);
        if (mayBeStoredOtherwise(picture) && cardExistsInOtherForm(name))
            return;
        if (cardSpellsNumber(picture))
            return;
        // A name already deleted with an earlier row of it removes nothing and is not counted.
        // A dry run deletes nothing, so it remembers the names it has counted instead.
        bool counted;
        if (hooks_.dryRun) {
            counted = db_.rowExists(shape_.picturesExist, {name.view()});
            if (counted)
                found_.insert(name);
        } else {
            if (keeper_)
                keeper_->keep(db_, shape_.pictureRows, name.view());
            std::int64_t rows = 0;
            try {
                rows = db_.Execute(shape_.deletePictures, {name});
            } catch (...) {
                if (keeper_)
                    keeper_->deletionFailed();
                throw;
            }
            rowsDeletedInStep_ += rows;
            counted = rows > 0;
            lastDeleted_ = name;
        }
        if (!counted)
            return;
        ++pending_;
        if (hooks_.orphan)
            pendingNames_.push_back(name);
    }

    db::Database& db_;
    const SweepHooks& hooks_;
    Keeper* keeper_; // none in a dry run, which deletes nothing
    Shape shape_;
    CardCopy cardCopy_;
    SweepResult result_;
    Progress progress_;
    std::optional<Value> resume_;     // the picture name the next step starts from
    std::optional<Value> cardResume_; // the card name it starts from; none: no card is left
    std::unique_ptr<db::NameFeed> feed_;        // the cards read ahead, or none
    std::unique_ptr<db::NameFeed> pictureFeed_; // the pictures read ahead, or none
    std::optional<std::int64_t> knownVersion_;
    bool othersCommitted_ = false; // another program committed before the latest step
    std::optional<bool> cardsNotText_;
    bool cardNumbersKept_ = false;
    bool logStuck_ = false;
    std::int64_t logBound_ = kLogBound;
    std::int64_t roomBeside_ = -1; // free bytes on the file's disk; -1: unknown
    std::int64_t logBeforeStep_ = 0;
    std::int64_t largestStepLog_ = 0;
    Clock::duration stepTime_ = kStepTime; // how long the next step may work
    Clock::duration lastHold_{};            // how long the last step held the write lock
    Clock::time_point lastGap_ = Clock::now(); // when the last gap for other writers ended
    std::int64_t rowsDeletedInStep_ = 0;
    std::int64_t stepRowBudget_ = -1; // rows a step may delete; -1: no bound but time and memory
    std::int64_t pending_ = 0;        // deletions of the step under way
    std::vector<Value> pendingNames_; // their names, for a caller that wants them
    std::set<Value, Less> found_;
    std::optional<Value> lastDeleted_;
};
} // namespace

SweepResult sweepOrphanPictures(db::Database& database, const SweepHooks& hooks) {
    database.checkStillAtPath();
    return SweepRun(database, hooks).run();
}

} // namespace clean
