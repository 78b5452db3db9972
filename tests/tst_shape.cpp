// The shape of a card database as the sweep reads it: which tables it walks through the file's
// own indexes and which it copies into the temporary store first, and that the sweep is exact
// either way.

#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "clean/CardSchema.h"
#include "clean/Shape.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;

// Qt Test carries column values as meta types, so each type that addColumn and QFETCH use here has
// to be declared, and at global scope, hence ahead of the unnamed namespace.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Strings)

namespace {

const std::string kCards = "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);";
// Picture_ID is the row id, so nothing here keeps the rows in order of Card_Name; used as it
// stands, this table is expected to be copied.
const std::string kPictures =
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);";
// Built from kPictures, so it has to stay below it: strings in one source file are initialised in
// the order they are written.
const std::string kPicturesIndexed =
    kPictures + "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

// Letter case and NULL tell names apart under every collation; the omitted picture name stays.
const Names kFixtureCards = {"A", "b"};
// With the cards "A" and "b", the sweep should take "a", "B" and "c", even where the columns
// compare case-blind. The NULL name and "dorvelap1891aks" have no card either, yet stay.
const Names kFixturePictures = {"A", "a", "B", "b", "c", std::nullopt, "dorvelap1891aks"};
// Compared element by element with what pictureNames() returns, so the order counts as well as the
// names; a NULL name is spelt "<null>".
const Strings kFixtureLeft = {"<null>", "A", "b", "dorvelap1891aks"};

// Adds a row whose data and outcome are fixed and where just the schema and the two expected
// copies vary. The 3 is the number of deletions, "a", "B" and "c", out of seven pictures. The
// values must follow the order of the addColumn() calls in decidesFromTheSchema_data().
void shapeRow(const char* name, const std::string& schema, bool tempCards, bool tempPictures) {
    QTest::newRow(name) << schema << kFixtureCards << kFixturePictures << kFixtureLeft << 3
                        << tempCards << tempPictures;
}

} // namespace

// Both tests check the decision first and the deletion after it, so a wrong choice of table shows
// apart from a wrong sweep. One works on schemas written out here, the other on files made by the
// sample program.
class tst_Shape : public QObject {
    Q_OBJECT

private slots:
    void decidesFromTheSchema_data();
    void decidesFromTheSchema();
    void sampleShapes_data();
    void sampleShapes();
};

void tst_Shape::decidesFromTheSchema_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<Names>("cards");
    QTest::addColumn<Names>("pictures");
    QTest::addColumn<Strings>("left");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("tempCards");
    QTest::addColumn<bool>("tempPictures");

    shapeRow("reference", fixtures::kReferenceSchema, false, false);
    shapeRow("no index on the pictures", fixtures::kNoIndexSchema, false, true);
    shapeRow("case-blind, keyed and indexed", fixtures::kNocaseSchema, false, false);
    shapeRow("blank-blind, keyed and indexed", fixtures::kRtrimSchema, false, false);
    // Each index is held against the collation of its own column; the two tables need not agree
    // with each other.
    shapeRow("cards case-blind, pictures bytewise",
             "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE PRIMARY KEY, Card_Text TEXT);" +
                 kPicturesIndexed,
             false, false);
    shapeRow("no key on the cards",
             "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);" + kPicturesIndexed, true,
             false);
    shapeRow("no index or key anywhere, case-blind",
             "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE, Card_Text TEXT);"
             "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY,"
             " Card_Name TEXT COLLATE NOCASE, Picture BLOB);",
             true, true);
    // SQLite ignores letter case in table, column and collation names, quoted ones included, so
    // the decision must not rest on an exact match of spelling.
    shapeRow("names spelt in other letter cases",
             "CREATE TABLE Card_Info (CARD_NAME TEXT collate nocase, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (card_name COLLATE NoCase);"
             "CREATE TABLE card_picture (Picture_ID INTEGER PRIMARY KEY, card_name TEXT,"
             " Picture BLOB);"
             "CREATE INDEX cp ON CARD_PICTURE (\"CARD_NAME\");",
             false, false);
    // SQLite makes an index by itself for each UNIQUE constraint. The one on the pictures has a
    // second column, which does no harm because the name comes first.
    shapeRow("a UNIQUE constraint's index",
             "CREATE TABLE Card_Info (Card_Name TEXT UNIQUE, Card_Text TEXT);"
             "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT,"
             " Picture BLOB, UNIQUE (Card_Name, Picture_ID));",
             false, false);
    // An index can be walked from either end, so a descending one still gives the names in order.
    shapeRow("descending indexes",
             "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (Card_Name DESC);" +
                 kPictures + "CREATE INDEX cp ON Card_Picture (Card_Name DESC, Picture_ID);",
             false, false);
    // Such an index is sorted by its first column, and the names are in order just within equal
    // values of that, so it cannot be walked by name.
    shapeRow("the name second in the index",
             "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (Card_Text, Card_Name);" +
                 kPictures + "CREATE INDEX cp ON Card_Picture (Picture, Card_Name);",
             true, true);
    // An index sorted under one collation cannot serve comparisons made under another. The
    // mismatch is tried both ways: a bytewise index on a case-blind column, and a case-blind index
    // on a bytewise one.
    shapeRow("indexes of another collation than the column's",
             "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (Card_Name COLLATE BINARY);" +
                 kPictures + "CREATE INDEX cp ON Card_Picture (Card_Name COLLATE NOCASE);",
             true, true);
    // An index on an expression does not count as one on the column, not even for Card_Name || '',
    // which yields the same text.
    shapeRow("expression indexes",
             "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (lower(Card_Name));" +
                 kPictures + "CREATE INDEX cp ON Card_Picture (Card_Name || '');",
             true, true);
    // Every comparison the sweep makes implies a name that is not NULL, so an index of the
    // named rows serves it as a whole one would.
    shapeRow("partial indexes of every named row",
             "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
             "CREATE INDEX ci ON Card_Info (Card_Name) WHERE Card_Name NOTNULL;" +
                 kPictures +
                 "CREATE INDEX cp ON Card_Picture (Card_Name)\n  where ( Card_Picture.\"Card_Name\""
                 " IS  NOT NULL );",
             false, false);
    // These indexes leave out named rows: a card whose Card_Text is NULL would be missing from ci,
    // and its pictures would look like orphans.
    shapeRow(
        "partial indexes of some rows",
        "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
        "CREATE INDEX ci ON Card_Info (Card_Name) WHERE Card_Text IS NOT NULL;" +
            kPictures +
            "CREATE INDEX cp ON Card_Picture (Card_Name) WHERE Card_Name <> 'dorvelap1891aks';",
        true, true);
    // Without row ids there is nothing to note where a picture lies: the pictures are read
    // from the file as they are.
    shapeRow("tables without row ids",
             "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT) WITHOUT ROWID;"
             "CREATE TABLE Card_Picture (Picture_ID INTEGER DEFAULT (random()), Card_Name TEXT,"
             " Picture BLOB, PRIMARY KEY (Picture_ID)) WITHOUT ROWID;",
             false, false);
    // The row id is the card's name: the table is kept in its order.
    QTest::newRow("cards keyed by an integer row id")
        << "CREATE TABLE Card_Info (Card_Name INTEGER PRIMARY KEY, Card_Text TEXT);" + kPictures
        << Names{"1", "2"} << Names{"1", "3", "x"} << Strings{"1"} << 2 << false << true;
}

// Runs once for each row of the _data function, on a new database file each time.
void tst_Shape::decidesFromTheSchema() {
    QFETCH(std::string, schema);
    QFETCH(Names, cards);
    QFETCH(Names, pictures);
    QFETCH(Strings, left);
    QFETCH(int, count);
    QFETCH(bool, tempCards);
    QFETCH(bool, tempPictures);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures, schema);
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    const clean::Shape shape = clean::shapeOf(*database);
    QCOMPARE(shape.tempCards, tempCards);
    QCOMPARE(shape.tempPictures, tempPictures);

    // Small steps, so that every walk resumes in the middle.
    clean::SweepHooks hooks;
    hooks.rowsPerStep = 1;
    // The cast is there because QCOMPARE wants the same type on both sides.
    QCOMPARE(clean::sweepOrphanPictures(*database, hooks).deleted, std::int64_t(count));
    QCOMPARE(fixtures::pictureNames(dir.database()), left);
    // A second sweep must find nothing, which shows that the first one left no orphan behind and
    // that the kept NULL and "dorvelap1891aks" rows are not counted.
    QCOMPARE(clean::sweepOrphanPictures(*database, hooks).deleted, std::int64_t(0));
}

void tst_Shape::sampleShapes_data() {
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("tempCards");
    QTest::addColumn<bool>("tempPictures");

    // The column is a QString, which Qt Test builds from the plain literal; the text is handed to
    // the sample program as its --schema argument.
    QTest::newRow("reference") << "reference" << false << false;
    QTest::newRow("nocase") << "nocase" << false << false;
    QTest::newRow("noindex") << "noindex" << false << true;
    QTest::newRow("nocase-noindex") << "nocase-noindex" << true << true;
    // The one mixed case in which the cards are copied and the pictures are not, the reverse of
    // "noindex".
    QTest::newRow("half-indexed") << "half-indexed" << true << false;
}

// The files the sample maker writes, as the demo and the benchmark use them.
void tst_Shape::sampleShapes() {
    QFETCH(QString, schema);
    QFETCH(bool, tempCards);
    QFETCH(bool, tempPictures);

    fixtures::AppDir dir;
    const QString path = QString::fromStdString(dir.database());
    const auto made =
        fixtures::runProgram(fixtures::program(QStringLiteral("VAVEZuzOdudivu-sample")),
                             {path, "--cards", "200", "--orphans", "23", "--schema", schema}, {});
    QVERIFY2(made.exitCode == 0, made.err.constData());

    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    const clean::Shape shape = clean::shapeOf(*database);
    QCOMPARE(shape.tempCards, tempCards);
    QCOMPARE(shape.tempPictures, tempPictures);
    // Counted apart from the sweep, before and after it: 23 orphans, 23 deletions, then none. A
    // sample with the wrong number of orphans thus fails here and not as a fault of the sweep.
    QCOMPARE(fixtures::orphanRows(dir.database()), 23LL);
    // No hooks are passed, so this sweep runs with its default step size, unlike the single-row
    // steps above.
    QCOMPARE(clean::sweepOrphanPictures(*database).deleted, std::int64_t(23));
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
}

QTEST_MAIN(tst_Shape)
#include "tst_shape.moc"
