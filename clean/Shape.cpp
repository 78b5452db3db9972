// Working out a sweep's statements from what the schema and the query planner say; the
// copies in the temporary store where a walk or lookup would scan.

#include "clean/Shape.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"

namespace clean {

namespace {

// Exact, whatever collation the column declares: the plain "=" lets the engine use the
// column's index, the BINARY one then tells letter case and trailing blanks apart.
const std::string kExact = "Card_Name = ?1 AND Card_Name = ?1 COLLATE BINARY";

// Numbers order before every text and blobs after it, so these two ranges hold exactly the
// names stored as other than text (or null); with an index each is one seek.
std::string notText(const std::string& table) {
    return "SELECT 1 WHERE EXISTS (SELECT 1 FROM " + table +
           " WHERE Card_Name < '') OR EXISTS (SELECT 1 FROM " + table + " WHERE Card_Name >= x'')";
}

// The walks in name order that leave out the reserved name: from the first name on, or resumed
// from the name given as ?1, the picture walk then telling as "past" whether a row's name comes
// after it.
std::string cardWalk(const std::string& table, bool resumed, const char* from = " >= ?1",
                     const char* rows = "") {
    return "SELECT Card_Name FROM " + table + " WHERE Card_Name <> '" + kReservedCard + "'" +
           (resumed ? std::string(" AND Card_Name") + from : "") + " ORDER BY Card_Name ASC" + rows;
}

std::string pictureWalk(const std::string& table, bool resumed, bool withPast = true,
                        const char* from = " >= ?1", const char* rows = "") {
    return std::string("SELECT Card_Name") +
           (resumed && withPast ? ", Card_Name > ?1 AS past" : "") + " FROM " + table +
           " WHERE Card_Name <> '" + kReservedPicture + "'" +
           (resumed ? std::string(" AND Card_Name") + from : "") + " ORDER BY Card_Name ASC" + rows;
}

bool sameWord(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether a partial index's condition holds for every row with a name, so that each lookup and
// walk of the sweep (all of which compare the name, so imply it is not NULL) may use the index.
// Only the ways of writing "Card_Name is not NULL" are recognised: any other condition, or a
// comment in the statement, leaves the index out, which costs speed, never a right answer.
bool holdsEveryName(std::string sql) {
    for (char& c : sql)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sql.find("--") != std::string::npos || sql.find("/*") != std::string::npos)
        return false;
    for (const char* word : {"card_name", "card_info", "card_picture"})
        for (const char* quotes : {"\"\"", "[]", "``"}) {
            const std::string quoted = quotes[0] + std::string(word) + quotes[1];
            for (std::size_t at; (at = sql.find(quoted)) != std::string::npos;)
                sql.replace(at, quoted.size(), word);
        }
    // One blank between words, none beside a parenthesis or a dot.
    std::string text;
    for (char c : sql) {
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blank &&
            (text.empty() || text.back() == ' ' || text.back() == '(' || text.back() == '.'))
            continue;
        if ((c == ')' || c == '(' || c == '.') && !text.empty() && text.back() == ' ')
            text.pop_back();
        text += blank ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    for (const std::string table : {"card_info.", "card_picture."})
        for (std::size_t at; (at = text.find(table + "card_name")) != std::string::npos;)
            text.erase(at, table.size());
    for (const std::string test : {"is not null", "not null", "notnull"})
        for (const std::string& condition :
             {"where card_name " + test, "where(card_name " + test + ")"}) {
            if (text.size() <= condition.size() ||
                text.compare(text.size() - condition.size(), condition.size(), condition) != 0)
                continue;
            const char before = text[text.size() - condition.size() - 1];
            if (before == ' ' || before == ')')
                return true;
        }
    return false;
}

// Whether the file keeps the table in the order of Card_Name under the column's own collation,
// for every row with a name: an index whose first column it is, in that collation (the primary
// key's, a UNIQUE constraint's or one made for it; descending serves too), or the row id when
// the name is it. Then an exact lookup is one seek and a walk from a name needs no sort; an
// index in another collation serves neither the walk's order nor the plain "=".
bool inNameOrder(db::Database& database, const std::string& table) {
    const std::string collation = database.collation(table, "Card_Name");
    const db::Value name = db::Value::text(table);
    const auto indexes = database.OpenRecordset(
        "SELECT l.partial, x.coll, s.sql FROM pragma_index_list(?1, 'main') AS l"
        " JOIN pragma_index_xinfo(l.name, 'main') AS x ON x.seqno = 0"
        " LEFT JOIN main.sqlite_schema AS s ON s.type = 'index' AND s.name = l.name"
        " WHERE x.name = 'Card_Name' COLLATE NOCASE",
        {name});
    for (; !indexes->AtEnd(); indexes->MoveNext()) {
        if (!sameWord(indexes->Fields().Item("coll").Value().bytes(), collation))
            continue;
        if (indexes->Fields().Item("partial").Value().asInteger() == 0 ||
            holdsEveryName(indexes->Fields().Item("sql").Value().bytes()))
            return true;
    }
    // An INTEGER PRIMARY KEY of its own is the row id, the table's own order.
    return database.rowExists(
        "SELECT 1 FROM (SELECT count(*) AS keys, max(name = 'Card_Name' COLLATE NOCASE AND"
        " type = 'INTEGER' COLLATE NOCASE) AS named FROM pragma_table_info(?1, 'main')"
        " WHERE pk > 0) WHERE keys = 1 AND named",
        {name.view()});
}

bool plainWord(const std::string& s) {
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// The column's affinity as SQLite itself spells it for CREATE TABLE ... AS, and its collation:
// a temporary column declared with both stores, compares and orders exactly as the file's.
std::optional<std::string> columnLike(db::Database& database, const std::string& table,
                                      std::string* type) {
    database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_probe");
    database.changeTempStore("CREATE TEMP TABLE sweep_probe AS SELECT Card_Name FROM main." +
                             table + " WHERE 0");
    std::string affinity;
    {
        const auto info =
            database.OpenRecordset("SELECT type FROM pragma_table_info('sweep_probe', 'temp')");
        if (!info->AtEnd())
            affinity = info->Fields().Item("type").Value().bytes();
    }
    database.changeTempStore("DROP TABLE temp.sweep_probe");
    const std::string collation = database.collation(table, "Card_Name");
    if (type)
        *type = affinity;
    if (!plainWord(affinity) || !plainWord(collation))
        return std::nullopt;
    return "Card_Name " + affinity + " COLLATE " + collation;
}

bool hasRowIds(db::Database& database) {
    try {
        database.queryPlan("SELECT rowid FROM main.Card_Picture");
        return true;
    } catch (const db::Error&) {
        return false; // WITHOUT ROWID
    }
}

// The name under which a query reaches the table's row id: none for a table without one, and
// none that a column of the table has taken.
std::string rowIdName(db::Database& database, const std::string& table) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (database.rowExists("SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2 "
                               "COLLATE NOCASE",
                               {db::Value::text(table).view(), db::Value::text(name).view()}))
            continue;
        try {
            database.queryPlan(std::string("SELECT ") + name + " FROM main." + table);
            return name;
        } catch (const db::Error&) {
            return {}; // WITHOUT ROWID, or a view
        }
    }
    return {};
}

// The deletion's rows while no card has exactly the name; the card lookup is the one the
// sweep makes itself, in the table it makes it in.
void finishOrphanRows(Shape& s) {
    const std::string cards = s.tempCards ? "temp.sweep_cards" : "main.Card_Info";
    s.orphanRows = "(" + s.pictureRows + ") AND NOT EXISTS (SELECT 1 FROM " + cards +
                   " AS card WHERE card.Card_Name = ?1 AND card.Card_Name = ?1 COLLATE BINARY)";
    s.deleteOrphans = "DELETE FROM main.Card_Picture WHERE " + s.orphanRows;
}

const std::string kCardNumbers = "SELECT 1 FROM temp.sweep_card_numbers WHERE n = ?1 LIMIT 1";

} // namespace

Shape shapeOf(db::Database& database) {
    Shape s;
    // The first step reads the card application's own query texts.
    s.cardsFirst = kCardQuery;
    s.picturesFirst = kPictureQuery;
    s.cardsFrom = cardWalk("main.Card_Info", true);
    s.cardsAheadFrom = cardWalk("main.Card_Info", true, " >= ?1", " LIMIT ?2");
    s.cardsAheadAfter = cardWalk("main.Card_Info", true, " > ?1", " LIMIT ?2");
    s.picturesFrom = pictureWalk("main.Card_Picture", true);
    s.picturesAheadFrom = pictureWalk("main.Card_Picture", true, false, " >= ?1", " LIMIT ?2");
    s.picturesAheadAfter = pictureWalk("main.Card_Picture", true, false, " > ?1", " LIMIT ?2");
    s.cardExists = "SELECT 1 FROM main.Card_Info WHERE " + kExact + " LIMIT 1";
    s.cardsNotText = notText("main.Card_Info");
    s.pictureRows = kExact;
    s.deletePictures = "DELETE FROM main.Card_Picture WHERE " + s.pictureRows;
    s.picturesExist = "SELECT 1 FROM main.Card_Picture WHERE " + kExact + " LIMIT 1";

    const auto picture = columnLike(database, "Card_Picture", &s.pictureColumnType);
    s.numericPictures = s.pictureColumnType == "INT" || s.pictureColumnType == "NUM" ||
                        s.pictureColumnType == "REAL";
    const bool picturesInOrder = inNameOrder(database, "Card_Picture");
    // A run read ahead must not sort the table. The pictures read ahead resume past the last
    // name read, which passes over its other rows only: no other name equals it where the
    // column holds text compared byte by byte.
    if (!picturesInOrder || s.pictureColumnType != "TEXT" ||
        !sameWord(database.collation("Card_Picture", "Card_Name"), "BINARY")) {
        s.picturesAheadFrom.clear();
        s.picturesAheadAfter.clear();
    }
    // The probes of the cards' column only where the cards are not in name order: most files
    // have the index.
    std::optional<std::string> card;
    if (!inNameOrder(database, "Card_Info")) {
        card = columnLike(database, "Card_Info", nullptr);
        s.cardsAheadFrom.clear();
        s.cardsAheadAfter.clear();
    }
    if (card) {
        s.tempCards = true;
        s.cardColumn = *card;
        // The copies from the first step on: the file's tables have no index in this order, and
        // the query texts would sort all of them inside the first step.
        s.cardsFirst = cardWalk("temp.sweep_cards", false);
        s.cardsFrom = cardWalk("temp.sweep_cards", true);
        s.cardExists = "SELECT 1 FROM temp.sweep_cards WHERE " + kExact + " LIMIT 1";
        s.cardsNotText = notText("temp.sweep_cards");
        s.cardRowId = rowIdName(database, "Card_Info");
    }
    finishOrphanRows(s);
    if (picture && !picturesInOrder && hasRowIds(database)) {
        s.tempPictures = true;
        s.pictureColumn = *picture;
        s.picturesFirst = pictureWalk("temp.sweep_pictures", false);
        s.picturesFrom = pictureWalk("temp.sweep_pictures", true);
        // The row ids say where the rows are; the name is checked again on the file's own row,
        // so a row that changed since it was noted is left alone.
        const std::string rows =
            "rowid IN (SELECT id FROM temp.sweep_pictures WHERE " + kExact + ") AND " + kExact;
        s.pictureRows = rows;
        s.deletePictures = "DELETE FROM main.Card_Picture WHERE " + rows;
        s.picturesExist = "SELECT 1 FROM main.Card_Picture WHERE " + rows + " LIMIT 1";
        finishOrphanRows(s);
        // With the cards in name order a picture's card is one seek away: only the pictures
        // without one need to be kept, and no card needs walking.
        if (!s.tempCards) {
            s.candidates = true;
            s.candidatesIn = "INSERT INTO temp.sweep_pictures (Card_Name, id) SELECT Card_Name, "
                             "rowid FROM main.Card_Picture AS p WHERE rowid > ?1 AND rowid <= ?2 "
                             "AND Card_Name <> '" +
                             std::string(kReservedPicture) +
                             "' AND NOT EXISTS (SELECT 1 FROM main.Card_Info AS c WHERE "
                             "c.Card_Name = p.Card_Name AND c.Card_Name = p.Card_Name COLLATE "
                             "BINARY)";
        }
    }
    return s;
}

void keepCardsInTempStore(db::Database& database, const Shape& shape, CardCopy& copy,
                          bool refill, bool digest) {
    const std::string& id = shape.cardRowId;
    if (refill && !id.empty() && digest) {
        // Another program's commit most often only adds cards. While the rows the copy was made
        // of give the same digest, they are as they were, and only the rows after them are new.
        // Only the press changes the copy, so its digest may be taken this late.
        if (!copy.rows)
            copy.rows = database.rowsDigest("SELECT id, Card_Name FROM temp.sweep_cards");
        auto& kept = *copy.rows;
        // The row id is bound, so that the connection keeps one prepared digest, not one for
        // every refill.
        const db::ValueView last(db::Value::Kind::Integer, kept.largestFirst, 0, {});
        const std::string rows = "SELECT " + id + ", Card_Name FROM main.Card_Info WHERE " + id;
        const std::string after = " > ?1 AND Card_Name IS NOT NULL";
        if (database.rowsDigest(rows + " <= ?1 AND Card_Name IS NOT NULL", {last}) == kept) {
            database.changeTempStore("INSERT INTO temp.sweep_cards SELECT Card_Name, " + id +
                                     " FROM main.Card_Info WHERE " + id + " > " +
                                     std::to_string(kept.largestFirst) +
                                     " AND Card_Name IS NOT NULL");
            const auto added = database.rowsDigest(rows + after, {last});
            kept.sum += added.sum;
            kept.rows += added.rows;
            kept.largestFirst = std::max(kept.largestFirst, added.largestFirst);
            return;
        }
    }
    copy.rows.reset();
    // A table cannot be dropped while a read is open on the connection; emptied it can.
    if (refill) {
        database.changeTempStore("DELETE FROM temp.sweep_cards");
    } else {
        database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_cards");
        database.changeTempStore("CREATE TEMP TABLE sweep_cards (" + shape.cardColumn +
                                 ", id INTEGER)");
    }
    database.changeTempStore("INSERT INTO temp.sweep_cards SELECT Card_Name, " +
                             (id.empty() ? std::string("NULL") : id) +
                             " FROM main.Card_Info WHERE Card_Name IS NOT NULL");
    if (!refill)
        database.changeTempStore("CREATE INDEX temp.sweep_cards_name ON sweep_cards (Card_Name)",
                                 true);
}

void keepPicturesInTempStore(db::Database& database, const Shape& shape) {
    database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_pictures");
    database.changeTempStore("CREATE TEMP TABLE sweep_pictures (" + shape.pictureColumn +
                             ", id INTEGER)");
    if (shape.candidates)
        return;
    database.changeTempStore("INSERT INTO temp.sweep_pictures SELECT Card_Name, rowid "
                             "FROM main.Card_Picture WHERE Card_Name IS NOT NULL");
    indexPicturesInTempStore(database);
}

void indexPicturesInTempStore(db::Database& database) {
    database.changeTempStore(
        "CREATE INDEX temp.sweep_pictures_name ON sweep_pictures (Card_Name, id)", true);
}

const std::string& cardNumbersLookup() {
    return kCardNumbers;
}

void keepCardNumbersInTempStore(db::Database& database, const Shape& shape, bool refill) {
    if (refill) {
        database.changeTempStore("DELETE FROM temp.sweep_card_numbers");
    } else {
        database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_card_numbers");
        // The pictures' own affinity turns each text that reads as a number into that number,
        // exactly as writing it into Card_Picture would have.
        database.changeTempStore("CREATE TEMP TABLE sweep_card_numbers (n " +
                                 shape.pictureColumnType + ")");
    }
    database.changeTempStore("INSERT INTO temp.sweep_card_numbers SELECT Card_Name "
                             "FROM main.Card_Info WHERE typeof(Card_Name) = 'text'");
    database.changeTempStore("DELETE FROM temp.sweep_card_numbers "
                             "WHERE typeof(n) NOT IN ('integer', 'real')");
    if (!refill)
        database.changeTempStore(
            "CREATE INDEX temp.sweep_card_numbers_n ON sweep_card_numbers (n)", true);
}

void dropTempStore(db::Database& database) noexcept {
    for (const char* table : {"sweep_cards", "sweep_pictures", "sweep_card_numbers"}) {
        try {
            database.changeTempStore(std::string("DROP TABLE IF EXISTS temp.") + table);
        } catch (...) {
        }
    }
}

} // namespace clean
