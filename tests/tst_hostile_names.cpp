// Card names that trip up naive SQL, text handling or comparison: each is compared and deleted
// exactly, and no picture whose card exists is ever lost, whatever kind of value the name is.

#include <QStringList>
#include <QTest>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/SqlLiteral.h"
#include "tests/support/Fixtures.h"

namespace {

// Columns declared as the card application does, and as other tools might.
const QString kText = QStringLiteral(
    "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);");
// No type at all: every value keeps the kind it was written with.
const QString kUntyped = QStringLiteral(
    "CREATE TABLE Card_Info (Card_Name PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);");
// BLOB affinity converts nothing on writing, like a column without a type. Unlike the other
// schemas defined here it has no index on the picture's name, so the sweep must also work without
// one.
const QString kBlob = QStringLiteral(
    "CREATE TABLE Card_Info (Card_Name BLOB PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name BLOB, Picture BLOB);");
// In a STRICT table ANY keeps each value as written. In an ordinary table the same word would give
// numeric affinity and turn '42' into 42, so the keyword STRICT matters here.
const QString kStrictAny = QStringLiteral(
    "CREATE TABLE Card_Info (Card_Name ANY PRIMARY KEY, Card_Text TEXT) STRICT;"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name ANY, Picture BLOB)"
    " STRICT;"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);");
// Numeric affinity turns text that reads as a number into that number as it is stored.
const QString kNumeric = QStringLiteral(
    "CREATE TABLE Card_Info (Card_Name NUMERIC PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name NUMERIC, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);");

// Ten thousand characters, as SQL.
const QString kLong = QStringLiteral("replace(hex(zeroblob(5000)), '00', 'xy')");

// A plain connection that prepares and inspects files without the code under test, so that a
// mistake there cannot hide itself in the check.
class Sqlite {
public:
    explicit Sqlite(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("fixture: cannot open " + path);
    }
    // Closing accepts a null handle and lets statements that are still open finish first.
    ~Sqlite() { sqlite3_close_v2(h_); }
    void exec(const QString& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(h_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied before sqlite3_free, as the text belongs to SQLite and is gone after the
            // call.
            const std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("fixture SQL failed: " + m + " in: " + sql.toStdString());
        }
    }
    // Each row's value as "kind:literal", sorted, so that 42 and '42' tell apart.
    QStringList values(const QString& sql) const {
        // Reads the first column of each row, and only the first statement of the text is
        // prepared.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("fixture query failed: ") + sqlite3_errmsg(h_));
        QStringList out;
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        // The queries have no ORDER BY, so sorting makes the lists comparable. Duplicates stay, so
        // two pictures with the same name count as two.
        out.sort();
        return out;
    }

    sqlite3* handle() const { return h_; }

private:
    sqlite3* h_ = nullptr;
};

// Gives "integer:42" for 42, "text:'42'" for '42' and "blob:X'4142'" for those two bytes. For a
// null name it gives "null:NULL", a text and not a null, so such a row is still visible.
const QString kShown = QStringLiteral("typeof(Card_Name) || ':' || quote(Card_Name)");

// The value of `SELECT sql` as SQLite itself gives it back, bytes and all.
db::Value selected(sqlite3* h, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    // Either a statement that does not compile or one without a row leads to the exception.
    // Finalizing a null statement does nothing, so one path serves both.
    if (sqlite3_prepare_v2(h, ("SELECT " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_finalize(st);
        throw std::runtime_error("does not read back: " + sql + ": " + sqlite3_errmsg(h));
    }
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(st, 0));
    // SQLite gives a null pointer for a blob of length zero and for NULL, hence the empty string.
    // The length comes from SQLite and not from a terminator, so zero bytes inside a name are
    // kept.
    const std::string bytes(blob ? blob : "", std::size_t(sqlite3_column_bytes(st, 0)));
    db::ValueView view;
    switch (sqlite3_column_type(st, 0)) {
    case SQLITE_INTEGER:
        view = db::ValueView(db::Value::Kind::Integer, sqlite3_column_int64(st, 0), 0, {});
        break;
    case SQLITE_FLOAT:
        view = db::ValueView(db::Value::Kind::Real, 0, sqlite3_column_double(st, 0), {});
        break;
    case SQLITE_TEXT:
        view = db::ValueView(db::Value::Kind::Text, 0, 0, bytes);
        break;
    case SQLITE_BLOB:
        view = db::ValueView(db::Value::Kind::Blob, 0, 0, bytes);
        break;
    // Only SQL NULL gets here, and the view stays as it was default-constructed.
    default:
        break;
    }
    const db::Value v = db::Value::of(view);
    sqlite3_finalize(st);
    return v;
}

bool sameBits(const db::Value& a, const db::Value& b) {
    const double x = a.asReal(), y = b.asReal();
    // The doubles are compared by their bytes, so 0.0 and -0.0 count as different although ==
    // calls them equal. The kind comes first, so 7 and 7.0 differ too.
    return a.kind() == b.kind() && a.asInteger() == b.asInteger() &&
           std::memcmp(&x, &y, sizeof x) == 0 && a.bytes() == b.bytes();
}

// Names of every kind, as SQL, among them texts that look like each of the other kinds.
const QStringList kNames{
    "'A'", "''", "'O''Brien'", "''''", "'back\\slash'", "'\xc3\xa9 stays'",
    "'two' || char(10) || 'lines'", "char(13)", "char(9)", "'esc' || char(27) || '[2J'",
    "CAST(x'6e756c00' AS TEXT)", "CAST(x'626164ff' AS TEXT)", "CAST(x'c285' AS TEXT)",
    "'del' || char(127)", "CAST(x'eda080' AS TEXT)",
    "x'4142'", "'x''4142'''", "'X''4142'''", "x''", "x'00'", "x'0a'",
    "7", "'7'", "-7", "'-7'", "0", "9223372036854775807", "-9223372036854775807 - 1",
    "7.0", "'7.0'", "1.5", "'1.5'", "1.5e0", "-0.5", "0.1", "1.0 / 3", "1e20", "'1e20'",
    "1e300", "-2.5e-300", "4.9e-324", "1.7976931348623157e308", "9e999", "-9e999",
    "NULL", "'NULL'", "'CAST(x''41'' AS TEXT)'", "' 7'", "'7 '"};

} // namespace

class tst_HostileNames : public QObject {
    Q_OBJECT

private slots:
    void sweep_data();
    void sweep();
    void listLineReadsBack_data();
    void listLineReadsBack();
    void listLinesNeverShared();
};

void tst_HostileNames::sweep_data() {
    // Names are SQL expressions, so that every kind of value and every character can be
    // written; "kept" lists the pictures that must be left, as they are stored.
    QTest::addColumn<QString>("schema");
    // Each entry is pasted into an INSERT, so it must be a complete SQL expression with its own
    // quotes.
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<QStringList>("pictures");
    // Written as the column stores them: a numeric column turns '42' into 42, so 42 is listed.
    // Order does not matter, but each surviving picture needs its own entry.
    QTest::addColumn<QStringList>("kept");
    // In each row this is the number of pictures less the number kept, so a row that is added must
    // keep the two in step.
    QTest::addColumn<int>("deletions");

    using L = QStringList;
    // The name written as four apostrophes is a single one.
    QTest::newRow("apostrophe") << kText << L{"'O''Brien'"}
                                << L{"'O''Brien'", "'O''Brien''s'", "''''"} << L{"'O''Brien'"} << 2;
    // Inside single quotes a doubled double quote is simply two characters, so the third name
    // differs from the card's.
    QTest::newRow("double quote") << kText << L{"'say \"cheese\"'"}
                                  << L{"'say \"cheese\"'", "'\"'", "'say \"\"cheese\"\"'"}
                                  << L{"'say \"cheese\"'"} << 2;
    // The orphans would change the statement if they were pasted into it unquoted. They must go as
    // plain names, and sweep also checks that Card_Info is intact.
    QTest::newRow("a statement as a name")
        << kText << L{"'Bobby'"}
        << L{"'Bobby'", "'''; DROP TABLE Card_Info; --'", "'x'' OR ''1''=''1'"} << L{"'Bobby'"}
        << 2;
    // Under LIKE, '50%' would match '50x' and 'a_c' would match 'abc', and those orphans would
    // wrongly be kept.
    QTest::newRow("LIKE wildcards")
        << kText << L{"'50%'", "'a_c'"} << L{"'50%'", "'50'", "'50x'", "'a_c'", "'abc'", "'a%c'"}
        << L{"'50%'", "'a_c'"} << 4;
    // Half of the backslashes belong to C++: the card is C:\dir and the second picture has two
    // backslashes. SQL strings give the backslash no meaning, so the two must not be merged.
    QTest::newRow("backslash") << kText << L{"'C:\\dir'"}
                               << L{"'C:\\dir'", "'C:\\\\dir'", "'C:/dir'", "'C:' || char(92)"}
                               << L{"'C:\\dir'"} << 3;
    // char(233) is one code point, while 'cafe' with char(769) adds a combining accent. They look
    // alike but differ in bytes, and no normalisation may join them.
    QTest::newRow("composed card, decomposed orphan")
        << kText << L{"'caf' || char(233)"} << L{"'caf' || char(233)", "'cafe' || char(769)"}
        << L{"'caf' || char(233)"} << 1;
    QTest::newRow("decomposed card, composed orphan")
        << kText << L{"'cafe' || char(769)"} << L{"'caf' || char(233)", "'cafe' || char(769)"}
        << L{"'cafe' || char(769)"} << 1;
    // 127183 lies above 65535, so it takes two units in a QString and four bytes in UTF-8. The
    // doubled one is a name of its own.
    QTest::newRow("emoji") << kText << L{"char(127183)"}
                           << L{"char(127183)", "char(127183, 127183)", "char(128512)"}
                           << L{"char(127183)"} << 2;
    // zeroblob(5000) gives 10,000 hex digits, and each of the 5,000 pairs '00' becomes 'xy'. The
    // orphans are one character longer and one shorter, so a comparison that stops early would
    // keep them.
    QTest::newRow("10,000 characters")
        << kText << L{kLong} << L{kLong, kLong + " || 'x'", "substr(" + kLong + ", 2)"} << L{kLong}
        << 2;
    // An empty name is a name like any other here: it is kept when a card has it, and goes in the
    // next row when none has.
    QTest::newRow("empty name with its card")
        << kText << L{"''", "'A'"} << L{"''", "'A'", "'B'"} << L{"''", "'A'"} << 1;
    QTest::newRow("empty name without a card")
        << kText << L{"'A'"} << L{"''", "'A'"} << L{"'A'"} << 1;
    // Line ends are not folded: of the three ways to break 'a' from 'b', only the card's own
    // survives.
    QTest::newRow("CR and LF inside")
        << kText << L{"'a' || char(10) || 'b'", "'c' || char(13, 10) || 'd'"}
        << L{"'a' || char(10) || 'b'", "'c' || char(13, 10) || 'd'", "'a' || char(13, 10) || 'b'",
             "'a' || char(13) || 'b'", "'c' || char(10) || 'd'"}
        << L{"'a' || char(10) || 'b'", "'c' || char(13, 10) || 'd'"} << 3;
    // Nothing is trimmed on either side. ' B ' is kept for its card and 'B' goes.
    QTest::newRow("leading and trailing blanks")
        << kText << L{"'A'", "' B '"} << L{"'A'", "' A'", "'A '", "'  A  '", "' B '", "'B'"}
        << L{"'A'", "' B '"} << 4;

    // Names that are not text. A picture is kept when its name, read as text, is a card's
    // name read as text: a card database that mixes kinds cannot say they differ.
    QTest::newRow("text column: number written as a card, text picture")
        << kText << L{"42"} << L{"'42'", "43"} << L{"'42'"} << 1;
    // TEXT affinity leaves blobs alone, so x'3432' is stored as a blob whose bytes spell 42, and
    // x'4142' as one that spells AB. Both match a card when read as text; x'00ff' matches none.
    QTest::newRow("text column: blob picture of a text card")
        << kText << L{"'42'", "'AB'"} << L{"'42'", "x'3432'", "'AB'", "x'4142'", "x'00ff'"}
        << L{"'42'", "x'3432'", "'AB'", "x'4142'"} << 1;
    QTest::newRow("text column: text picture of a blob card")
        << kText << L{"x'4142'"} << L{"'AB'", "x'4142'", "'ABC'"} << L{"'AB'", "x'4142'"} << 1;
    // The card 42 reads as '42', which covers both the number and the text. '042' and '42 ' would
    // be equal only after conversion to a number, so they go.
    QTest::newRow("untyped column: integer card, text picture")
        << kUntyped << L{"42"} << L{"42", "'42'", "'042'", "'42 '", "43", "'43'"} << L{"42", "'42'"}
        << 4;
    // 42.0 is kept although SQLite writes it as '42.0' and not '42', so equal text is not the only
    // ground for keeping a number.
    QTest::newRow("untyped column: text card, integer picture")
        << kUntyped << L{"'42'"} << L{"'42'", "42", "42.0", "43"} << L{"'42'", "42", "42.0"} << 1;
    QTest::newRow("untyped column: integer card, real picture")
        << kUntyped << L{"42"} << L{"42.0", "42.5"} << L{"42.0"} << 1;
    // The card reads as '0.5'. '0.50' and '.5' have the same numeric value but are other texts,
    // and go.
    QTest::newRow("untyped column: real card, text picture")
        << kUntyped << L{"0.5"} << L{"0.5", "'0.5'", "'0.50'", "'.5'"} << L{"0.5", "'0.5'"} << 2;
    // 'ab' goes because case counts, and x'414243' because a shared beginning is not enough.
    QTest::newRow("untyped column: blob card, text picture")
        << kUntyped << L{"x'4142'"} << L{"'AB'", "x'4142'", "x'414243'", "'ab'"}
        << L{"'AB'", "x'4142'"} << 2;
    QTest::newRow("untyped column: text card, blob picture")
        << kUntyped << L{"'AB'"} << L{"'AB'", "x'4142'", "x'00'"} << L{"'AB'", "x'4142'"} << 1;
    // In SQL, NULL = NULL is not true, so a plain comparison would delete the picture without a
    // name. NOT IN over a list with a null is never true either, and would keep 'B'.
    QTest::newRow("untyped column: null names")
        << kUntyped << L{"NULL", "'A'"} << L{"NULL", "'A'", "'B'"} << L{"NULL", "'A'"} << 1;
    QTest::newRow("blob column: integer card, text picture")
        << kBlob << L{"42"} << L{"'42'", "42", "'4'"} << L{"'42'", "42"} << 1;
    QTest::newRow("strict any column: integer card beside text")
        << kStrictAny << L{"42", "'x'"} << L{"'42'", "42", "'x'", "x'78'", "'y'"}
        << L{"'42'", "42", "'x'", "x'78'"} << 1;
    // '42' and '042' are both stored as 42, so both pictures stay and 42 is expected twice. '42.5'
    // becomes 42.5 and has no card.
    QTest::newRow("numeric column: names that read as numbers")
        << kNumeric << L{"'42'", "'abc'"} << L{"'42'", "'042'", "'abc'", "'42.5'"}
        << L{"42", "42", "'abc'"} << 1;
    // The same texts written into both tables: numbers in the pictures' column, text in the
    // cards'. A picture stays when a card's name, written into its column, gives its value.
    QTest::newRow("numeric pictures beside text cards")
        << QString::fromStdString(fixtures::kNumericPicturesSchema)
        << L{"'042'", "'1e3'", "'100000000000000000000'", "'x'"}
        << L{"'042'", "'1e3'", "'100000000000000000000'", "'43'", "'0x10'", "'x'"}
        << L{"42", "1000", "1e20", "'x'"} << 2;
}

void tst_HostileNames::sweep() {
    QFETCH(QString, schema);
    QFETCH(QStringList, cards);
    QFETCH(QStringList, pictures);
    QFETCH(QStringList, kept);
    QFETCH(int, deletions);

    fixtures::AppDir dir;
    const std::string path = dir.database();
    QStringList cardsBefore, expected;
    {
        // The block closes this connection before the sweep opens the file, so the sweep works on
        // a database that nobody else holds.
        Sqlite db(path);
        db.exec(schema);
        for (const QString& c : cards)
            db.exec("INSERT INTO Card_Info (Card_Name) VALUES (" + c + ")");
        for (const QString& p : pictures)
            db.exec("INSERT INTO Card_Picture (Card_Name, Picture) VALUES (" + p + ", x'00')");
        db.exec(QStringLiteral("PRAGMA journal_mode=wal"));
        // Read back from the table and not taken from the row, because the column may have
        // converted the names on writing.
        cardsBefore = db.values("SELECT " + kShown + " FROM Card_Info");
        // Each kept expression is evaluated outside the table, under the column name that kShown
        // expects. No affinity is applied, which is why the rows list names in their stored form.
        for (const QString& k : kept)
            expected << db.values("SELECT " + kShown + " FROM (SELECT " + k + " AS Card_Name)");
        expected.sort();
    }

    QCOMPARE(clean::sweepOrphanPictures(*db::Database::open(path, clean::cardDatabase())).deleted,
             std::int64_t(deletions));

    // A fresh connection sees what was really committed, not what the sweep's own connection
    // believed.
    const Sqlite db(path);
    QCOMPARE(db.values("SELECT " + kShown + " FROM Card_Picture"), expected);
    QCOMPARE(db.values("SELECT " + kShown + " FROM Card_Info"), cardsBefore);
    // Also checks that the index on the names agrees with the table after the deletions.
    QCOMPARE(db.values(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    // A second sweep finds nothing more: every name was judged the same way both times.
    QCOMPARE(clean::sweepOrphanPictures(*db::Database::open(path, clean::cardDatabase())).deleted,
             std::int64_t(0));
}

void tst_HostileNames::listLineReadsBack_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kNames)
        QTest::newRow(qPrintable(name)) << name;
}

// Goes from an SQL expression to a value, from there to the literal, and back to a value through
// SQLite's own parser, so the literal is judged by what SQLite makes of it.
void tst_HostileNames::listLineReadsBack() {
    QFETCH(QString, name);
    Sqlite sqlite(":memory:");
    const db::Value value = selected(sqlite.handle(), name.toStdString());
    const std::string line = db::sqlLiteral(value);
    // A name has to fill exactly one line of the list, so a line break inside it must be written
    // in another way.
    QVERIFY2(line.find_first_of("\n\r") == std::string::npos, line.c_str());
    QVERIFY2(db::looksLikeSqlLiteral(line), line.c_str());
    // Equal to the last bit and of the same kind: '7' must not come back as 7, nor 7.0 as 7.
    QVERIFY2(sameBits(selected(sqlite.handle(), line), value), line.c_str());
}

void tst_HostileNames::listLinesNeverShared() {
    Sqlite sqlite(":memory:");
    // Maps each literal to the first name that produced it.
    std::map<std::string, QString> seen;
    for (const QString& name : kNames) {
        const std::string line = db::sqlLiteral(selected(sqlite.handle(), name.toStdString()));
        // emplace leaves an existing entry as it is, so on a clash at->second is the earlier name.
        // 1.5 stands before 1.5e0 in the list, which fixes the order of the exception tested
        // below.
        const auto [at, fresh] = seen.emplace(line, name);
        // 1.5 and 1.5e0 are one value; every other pair differs in kind or bytes.
        if (!fresh)
            QVERIFY2(at->second == "1.5" && name == "1.5e0",
                     qPrintable(at->second + " and " + name + " share " +
                                QString::fromStdString(line)));
    }
}

QTEST_MAIN(tst_HostileNames)
#include "tst_hostile_names.moc"
