#include "clean/Sweep.h"

#include <optional>
#include <set>

#include "db/Database.h"
#include "db/Error.h"

namespace clean {

namespace {
using db::Value;

// Exact, whatever collation the column declares: the plain "=" lets the engine use the
// column's index, the BINARY one then tells letter case and trailing blanks apart.
const std::string kCardExists = "SELECT 1 FROM Card_Info "
                                "WHERE Card_Name = ?1 AND Card_Name = ?1 COLLATE BINARY LIMIT 1";
const std::string kDeletePictures = "DELETE FROM Card_Picture "
                                    "WHERE Card_Name = ?1 AND Card_Name = ?1 COLLATE BINARY";
// The picture query leaves out its reserved name by the column's collation, so a NOCASE or
// RTRIM column hides look-alikes of it too; those are pictures like any other.
const std::string kHiddenByCollation =
    "SELECT Card_Name FROM Card_Picture "
    "WHERE Card_Name = 'dorvelap1891aks' AND Card_Name <> 'dorvelap1891aks' COLLATE BINARY";

Value name(db::Recordset& rs) {
    return rs.Fields().Item("Card_Name").Value();
}

bool cardExists(db::Database& database, const Value& cardName) {
    return !database.OpenRecordset(kCardExists, {cardName})->AtEnd();
}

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
const std::string kCardsNotText =
    "SELECT 1 FROM Card_Info WHERE typeof(Card_Name) NOT IN ('text', 'null') LIMIT 1";

bool cardExistsInOtherForm(db::Database& database, const Value& cardName) {
    const auto forms = database.OpenRecordset(kOtherForms, {cardName});
    for (const char* column : {"text", "blob", "number", "integerText", "realText"}) {
        const Value form = forms->Fields().Item(column).Value();
        if (!form.isNull() && cardExists(database, form))
            return true;
    }
    return false;
}

// Existence of rows of the name, for a dry run: the same exact match as the deletion.
const std::string kPicturesExist = "SELECT 1 FROM Card_Picture "
                                   "WHERE Card_Name = ?1 AND Card_Name = ?1 COLLATE BINARY LIMIT 1";
// How often the walk tells where it stands and asks whether to stop.
constexpr std::int64_t kRowsPerReport = 1024;

struct Less {
    bool operator()(const Value& a, const Value& b) const noexcept {
        return std::is_lt(Value::compare(a, b));
    }
};
} // namespace

SweepResult sweepOrphanPictures(db::Database& database, const SweepHooks& hooks) {
    database.checkStillAtPath();
    // While the walk's results are open every deletion adds its pages to the log and none can be
    // copied back, so the log is given back once they are closed, however the sweep ends.
    struct GiveBackLog {
        db::Database& database;
        ~GiveBackLog() { database.trimLog(); }
    } giveBack{database};
    const auto cards = database.OpenRecordset(kCardQuery);
    const auto pictures = database.OpenRecordset(kPictureQuery);

    // Both results come in name order, so the walk answers most pictures by itself: a picture
    // whose name equals the current card's is kept without a lookup. Any other picture is an
    // orphan only if no card of its name exists; that is confirmed by a lookup before anything
    // is deleted, so that a card the walk passed over (a collation that orders differently,
    // the card the card query leaves out) never loses its picture.
    std::optional<Value> card;
    if (!cards->AtEnd())
        card = name(*cards);
    SweepResult result;
    Progress progress;
    // Whether any card name is stored as other than text; asked once, at the first picture that
    // the exact lookup does not place.
    std::optional<bool> cardsNotText;
    const auto mayBeStoredOtherwise = [&](const Value& picture) {
        if (picture.kind() != Value::Kind::Text)
            return true;
        if (!cardsNotText)
            cardsNotText = !database.OpenRecordset(kCardsNotText)->AtEnd();
        return *cardsNotText;
    };
    // A dry run deletes nothing, so it remembers the names it has counted instead.
    std::set<Value, Less> found;
    const auto deleteIfOrphan = [&](const Value& picture) {
        if (cardExists(database, picture))
            return;
        if (mayBeStoredOtherwise(picture) && cardExistsInOtherForm(database, picture))
            return;
        // A name already deleted with an earlier row of it removes nothing and is not counted.
        const bool counted = hooks.dryRun
                                 ? !database.OpenRecordset(kPicturesExist, {picture})->AtEnd() &&
                                       found.insert(picture).second
                                 : database.Execute(kDeletePictures, {picture}) > 0;
        if (!counted)
            return;
        ++result.deleted;
        if (hooks.orphan)
            hooks.orphan(picture);
    };
    const auto report = [&] {
        progress.deleted = result.deleted;
        if (hooks.progress)
            hooks.progress(progress);
    };
    // False when the caller asked to stop.
    const auto between = [&] {
        report();
        result.stopped = hooks.stopRequested && hooks.stopRequested();
        return !result.stopped;
    };
    for (; !pictures->AtEnd(); pictures->MoveNext()) {
        if (++progress.rowsLookedAt % kRowsPerReport == 0 && !between())
            return result;
        const Value picture = name(*pictures);
        while (card && std::is_lt(Value::compare(*card, picture))) {
            cards->MoveNext();
            card.reset();
            if (!cards->AtEnd())
                card = name(*cards);
        }
        if (card && *card == picture)
            continue;
        deleteIfOrphan(picture);
    }
    for (const auto hidden = database.OpenRecordset(kHiddenByCollation); !hidden->AtEnd();
         hidden->MoveNext())
        deleteIfOrphan(name(*hidden));
    report();
    return result;
}

} // namespace clean
