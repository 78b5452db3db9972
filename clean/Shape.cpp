#include "clean/Shape.h"

#include <cctype>
#include <optional>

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

std::string cardsFrom(const std::string& table) {
    return "SELECT Card_Name FROM " + table +
           " WHERE Card_Name <> 'dorvelap18914aks' AND Card_Name >= ?1 ORDER BY Card_Name ASC";
}

std::string picturesFrom(const std::string& table) {
    return "SELECT Card_Name, Card_Name > ?1 AS past FROM " + table +
           " WHERE Card_Name <> 'dorvelap1891aks' AND Card_Name >= ?1 ORDER BY Card_Name ASC";
}

// Whether the engine would read a whole table, or sort one, to run the statement.
bool scans(db::Database& database, const std::string& statement) {
    for (const std::string& line : database.queryPlan(statement))
        if (line.rfind("SCAN", 0) == 0 || line.find("TEMP B-TREE") != std::string::npos)
            return true;
    return false;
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

const std::string kCardNumbers = "SELECT 1 FROM temp.sweep_card_numbers WHERE n = ?1 LIMIT 1";

} // namespace

Shape shapeOf(db::Database& database) {
    Shape s;
    s.cardsFrom = cardsFrom("main.Card_Info");
    s.picturesFrom = picturesFrom("main.Card_Picture");
    s.cardExists = "SELECT 1 FROM main.Card_Info WHERE " + kExact + " LIMIT 1";
    s.cardsNotText = notText("main.Card_Info");
    s.pictureRows = kExact;
    s.deletePictures = "DELETE FROM main.Card_Picture WHERE " + s.pictureRows;
    s.picturesExist = "SELECT 1 FROM main.Card_Picture WHERE " + kExact + " LIMIT 1";

    const auto picture = columnLike(database, "Card_Picture", &s.pictureColumnType);
    s.numericPictures = s.pictureColumnType == "INT" || s.pictureColumnType == "NUM" ||
                        s.pictureColumnType == "REAL";
    // The probes of the cards' column only where a card lookup would scan: most files have
    // the index.
    std::optional<std::string> card;
    if (scans(database, s.cardExists) || scans(database, s.cardsFrom))
        card = columnLike(database, "Card_Info", nullptr);
    if (card) {
        s.tempCards = true;
        s.cardColumn = *card;
        s.cardsFrom = cardsFrom("temp.sweep_cards");
        s.cardExists = "SELECT 1 FROM temp.sweep_cards WHERE " + kExact + " LIMIT 1";
        s.cardsNotText = notText("temp.sweep_cards");
    }
    if (picture && (scans(database, s.deletePictures) || scans(database, s.picturesFrom)) &&
        hasRowIds(database)) {
        s.tempPictures = true;
        s.pictureColumn = *picture;
        s.picturesFrom = picturesFrom("temp.sweep_pictures");
        // The row ids say where the rows are; the name is checked again on the file's own row,
        // so a row that changed since it was noted is left alone.
        const std::string rows =
            "rowid IN (SELECT id FROM temp.sweep_pictures WHERE " + kExact + ") AND " + kExact;
        s.pictureRows = rows;
        s.deletePictures = "DELETE FROM main.Card_Picture WHERE " + rows;
        s.picturesExist = "SELECT 1 FROM main.Card_Picture WHERE " + rows + " LIMIT 1";
    }
    return s;
}

void keepCardsInTempStore(db::Database& database, const Shape& shape, bool refill) {
    // A table cannot be dropped while a read is open on the connection; emptied it can.
    if (refill) {
        database.changeTempStore("DELETE FROM temp.sweep_cards");
    } else {
        database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_cards");
        database.changeTempStore("CREATE TEMP TABLE sweep_cards (" + shape.cardColumn + ")");
    }
    database.changeTempStore("INSERT INTO temp.sweep_cards SELECT Card_Name FROM main.Card_Info "
                             "WHERE Card_Name IS NOT NULL");
    if (!refill)
        database.changeTempStore("CREATE INDEX temp.sweep_cards_name ON sweep_cards (Card_Name)");
}

void keepPicturesInTempStore(db::Database& database, const Shape& shape) {
    database.changeTempStore("DROP TABLE IF EXISTS temp.sweep_pictures");
    database.changeTempStore("CREATE TEMP TABLE sweep_pictures (" + shape.pictureColumn +
                             ", id INTEGER)");
    database.changeTempStore("INSERT INTO temp.sweep_pictures SELECT Card_Name, rowid "
                             "FROM main.Card_Picture WHERE Card_Name IS NOT NULL");
    database.changeTempStore(
        "CREATE INDEX temp.sweep_pictures_name ON sweep_pictures (Card_Name, id)");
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
            "CREATE INDEX temp.sweep_card_numbers_n ON sweep_card_numbers (n)");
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
