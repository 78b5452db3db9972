// The orphan picture sweep: what "Clean" leaves in the card database, what it counts and shows,
// and what stays when it fails.

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTest>
#include <QWidget>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "app/StatusLabel.h"
#include "app/frmDBClean.h"
#include "clean/Sweep.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "tests/support/WindowFixtures.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Strings)

namespace {

const Name kNull = std::nullopt;

// Card databases as other tools may have written them: the sweep must be right on every one.
const std::string kNocaseSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT COLLATE NOCASE,"
    " Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
// Without its key Card_Info can name a card twice.
const std::string kNoKeySchema =
    "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
const std::string kRtrimSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE RTRIM PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT COLLATE RTRIM,"
    " Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
// The cards ordered without regard to case, the pictures bytewise.
const std::string kMixedSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

const std::string kOmittedPicture = "dorvelap1891aks";
const std::string kOmittedCard = "dorvelap18914aks";

Strings sorted(Strings names) {
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray checksum(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return "missing";
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The sweep's answer worked out by the test alone, before the sweep runs: the orphan rows in
// one statement. Names are compared as blobs so that no collation the columns declare (and no
// precedence rule between collations) can blur a difference of case or a trailing blank.
struct Expected {
    Strings left;
    long long deletions = 0;
};

Expected expectedAfterSweep(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    const char* sql =
        "SELECT Picture_ID, Card_Name, Card_Name IS NOT NULL"
        "  AND CAST(Card_Name AS BLOB) <> CAST('dorvelap1891aks' AS BLOB)"
        "  AND NOT EXISTS (SELECT 1 FROM Card_Info i"
        "                  WHERE CAST(i.Card_Name AS BLOB) = CAST(p.Card_Name AS BLOB))"
        " FROM Card_Picture p";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot prepare the orphan query");
    }
    Expected e;
    std::set<std::string> orphanNames;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const std::string name =
            t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, 1))) : "<null>";
        if (sqlite3_column_int(st, 2))
            orphanNames.insert(name);
        else
            e.left.push_back(name);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    e.deletions = static_cast<long long>(orphanNames.size());
    std::sort(e.left.begin(), e.left.end());
    return e;
}

long long cardRows(const std::string& path) {
    return fixtures::queryInt(path, "SELECT count(*) FROM Card_Info");
}

// Cards and pictures for the differential test, drawn from names that sort, fold or compare
// awkwardly: both cases, blanks, quotes, the two omitted names and their look-alikes, unicode.
const Strings kAlphabet = {
    "A",
    "a",
    "B",
    "b",
    "Ab",
    "aB",
    "ab",
    "O'Neil",
    "o'neil",
    "'",
    "x y",
    "x y ",
    " x y",
    "",
    kOmittedPicture,
    kOmittedCard,
    "DORVELAP1891AKS",
    "Dorvelap18914aks",
    kOmittedPicture + " ",
    "dorvelap1891ak",
    "\xc3\x84rger",             // Ärger
    "\xc3\xa4rger",             // ärger
    "e\xcc\x81",                // e and a combining acute
    "\xc3\xa9",                 // é in one code point
    "\xe6\x97\xa5\xe6\x9c\xac", // 日本
    "z",
    "Z",
};

struct Variant {
    const char* name;
    const std::string* schema;
    // The key under which Card_Info refuses a second card; empty: it refuses none.
    std::string (*key)(const std::string&);
};

std::string exactKey(const std::string& s) {
    return s;
}
std::string nocaseKey(const std::string& s) {
    std::string k = s;
    for (char& c : k)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return k;
}
std::string rtrimKey(const std::string& s) {
    std::string k = s;
    while (!k.empty() && k.back() == ' ')
        k.pop_back();
    return k;
}

const Variant kVariants[] = {
    {"reference", &fixtures::kReferenceSchema, exactKey},
    {"nocase", &kNocaseSchema, nocaseKey},
    {"no index", &fixtures::kNoIndexSchema, exactKey},
    {"no key", &kNoKeySchema, nullptr},
    {"rtrim", &kRtrimSchema, rtrimKey},
    {"mixed", &kMixedSchema, nocaseKey},
};

struct RandomDatabase {
    const Variant* variant;
    Names cards;
    Names pictures;
};

RandomDatabase drawDatabase(std::mt19937& rng) {
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    RandomDatabase d;
    d.variant = &kVariants[below(static_cast<int>(std::size(kVariants)))];

    // A few names only, so that cards, their pictures and near-miss orphans collide often.
    Strings pool = kAlphabet;
    std::shuffle(pool.begin(), pool.end(), rng);
    pool.resize(static_cast<std::size_t>(2 + below(9)));

    std::set<std::string> keys;
    const bool noCards = below(10) == 0;
    const bool noPictures = below(10) == 0;
    for (const auto& n : pool) {
        const int roll = below(10);
        const bool isCard = !noCards && roll < 5;
        if (isCard) {
            const int copies = d.variant->key ? 1 : 1 + (below(4) == 0);
            for (int i = 0; i < copies; ++i)
                if (!d.variant->key || keys.insert(d.variant->key(n)).second)
                    d.cards.push_back(n);
        }
        if (!noPictures) {
            // Cards without pictures, cards with several, orphans once or more.
            const int rows = isCard ? below(4) : below(3);
            for (int i = 0; i < rows; ++i)
                d.pictures.push_back(n);
        }
    }
    if (!noCards && below(8) == 0)
        d.cards.push_back(kNull);
    if (!noPictures && below(5) == 0)
        d.pictures.push_back(kNull);
    // Insertion order decides the order of equal names where nothing else does.
    std::shuffle(d.cards.begin(), d.cards.end(), rng);
    std::shuffle(d.pictures.begin(), d.pictures.end(), rng);
    return d;
}

std::string describe(const RandomDatabase& d) {
    auto list = [](const Names& names) {
        std::string s;
        for (const auto& n : names)
            s += (s.empty() ? "" : ", ") + (n ? "\"" + *n + "\"" : std::string("NULL"));
        return "[" + s + "]";
    };
    return std::string(d.variant->name) + " cards " + list(d.cards) + " pictures " +
           list(d.pictures);
}

} // namespace

class tst_Sweep : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void leavesExactlyTheCardsPictures_data();
    void leavesExactlyTheCardsPictures();
    void agreesWithAnIndependentCount();
    void refusedDeletionKeepsEarlierWork();
    void pressWithoutDatabaseChangesNothing_data();
    void pressWithoutDatabaseChangesNothing();
    void countsBeyondSixteenBits_data();
    void countsBeyondSixteenBits();
};

void tst_Sweep::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Sweep::leavesExactlyTheCardsPictures_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<Names>("cards");
    QTest::addColumn<Names>("pictures");
    QTest::addColumn<Strings>("left");
    QTest::addColumn<qint64>("count");

    const auto& ref = fixtures::kReferenceSchema;
    const std::string apostrophe = "A' OR 'a'='a";
    QTest::newRow("empty picture table")
        << ref << Names{"A", "B"} << Names{} << Strings{} << qint64(0);
    QTest::newRow("only the omitted picture name")
        << ref << Names{"A"} << Names{kOmittedPicture, kOmittedPicture}
        << Strings{kOmittedPicture, kOmittedPicture} << qint64(0);
    QTest::newRow("every card its picture") << ref << Names{"A", "B", "C"} << Names{"A", "B", "C"}
                                            << Strings{"A", "B", "C"} << qint64(0);
    QTest::newRow("one orphan between cards")
        << ref << Names{"A", "C"} << Names{"A", "B", "C"} << Strings{"A", "C"} << qint64(1);
    QTest::newRow("orphans before the only card")
        << ref << Names{"B"} << Names{"A0", "A1", "B"} << Strings{"B"} << qint64(2);
    QTest::newRow("apostrophes match literally")
        << ref << Names{"A", "Mc'Card"} << Names{"A", apostrophe, "Mc'Card", "O'Neil"}
        << Strings{"A", "Mc'Card"} << qint64(2);
    QTest::newRow("card left out of the card query keeps its picture")
        << ref << Names{"A", kOmittedCard} << Names{"A", kOmittedCard} << Strings{"A", kOmittedCard}
        << qint64(0);
    QTest::newRow("omitted picture name without a card is kept uncounted")
        << ref << Names{"A"} << Names{"A", kOmittedPicture} << Strings{"A", kOmittedPicture}
        << qint64(0);
    QTest::newRow("the card query's omitted name as an orphan picture")
        << ref << Names{"A"} << Names{"A", kOmittedCard} << Strings{"A"} << qint64(1);
    QTest::newRow("a card named like the omitted picture keeps it")
        << ref << Names{kOmittedPicture} << Names{kOmittedPicture, "zz"} << Strings{kOmittedPicture}
        << qint64(1);
    QTest::newRow("card without a picture, then orphans and matches")
        << ref << Names{"B", "D", "F"} << Names{"A", "C", "D", "E", "F"} << Strings{"D", "F"}
        << qint64(3);
    QTest::newRow("one orphan name on two rows is one deletion")
        << ref << Names{"A", "C"} << Names{"A", "B", "B", "C"} << Strings{"A", "C"} << qint64(1);
    QTest::newRow("one card on two rows keeps both")
        << ref << Names{"A", "B"} << Names{"A", "A", "B"} << Strings{"A", "A", "B"} << qint64(0);
    QTest::newRow("pictures after the last card")
        << ref << Names{"A"} << Names{"A", "B", "C"} << Strings{"A"} << qint64(2);
    QTest::newRow("empty card table")
        << ref << Names{} << Names{"A", "B", "B"} << Strings{} << qint64(2);
    QTest::newRow("empty card table, omitted picture name")
        << ref << Names{} << Names{kOmittedPicture, "B"} << Strings{kOmittedPicture} << qint64(1);
    QTest::newRow("letter case tells names apart")
        << ref << Names{"Case"} << Names{"Case", "case"} << Strings{"Case"} << qint64(1);
    QTest::newRow("letter case under a case-blind column")
        << kNocaseSchema << Names{"Case"} << Names{"case", "Case", "CASE"} << Strings{"Case"}
        << qint64(2);
    QTest::newRow("case-blind order, exact matches")
        << kNocaseSchema << Names{"b"} << Names{"A", "B", "b", "c"} << Strings{"b"} << qint64(3);
    QTest::newRow("case-blind card query still keeps the omitted card's picture")
        << kNocaseSchema << Names{"DORVELAP18914AKS"} << Names{"DORVELAP18914AKS"}
        << Strings{"DORVELAP18914AKS"} << qint64(0);
    QTest::newRow("case-blind picture query, look-alike of the omitted name")
        << kNocaseSchema << Names{"A", "Dorvelap1891aks"}
        << Names{"A", "DORVELAP1891AKS", "Dorvelap1891aks", kOmittedPicture}
        << Strings{"A", "Dorvelap1891aks", kOmittedPicture} << qint64(1);
    QTest::newRow("blank-blind picture query, omitted name with a trailing blank")
        << kRtrimSchema << Names{"A"} << Names{"A", kOmittedPicture + " ", kOmittedPicture}
        << Strings{"A", kOmittedPicture} << qint64(1);
    QTest::newRow("case folding stops at ASCII")
        << kNocaseSchema << Names{"\xc3\x84rger"} << Names{"\xc3\xa4rger", "\xc3\x84rger"}
        << Strings{"\xc3\x84rger"} << qint64(1);
    QTest::newRow("NULL picture names stay") << ref << Names{"A"} << Names{kNull, "A", kNull, "B"}
                                             << Strings{"<null>", "<null>", "A"} << qint64(1);
    QTest::newRow("trailing blank is another name")
        << ref << Names{"A"} << Names{"A ", "A"} << Strings{"A"} << qint64(1);
    QTest::newRow("trailing blank under a blank-blind column")
        << kRtrimSchema << Names{"A"} << Names{"A ", "A", "A  "} << Strings{"A"} << qint64(2);
    QTest::newRow("empty name is a name") << ref << Names{"", "B"} << Names{"", "A", "", "B", "C"}
                                          << Strings{"", "", "B"} << qint64(2);
    QTest::newRow("a card named twice") << kNoKeySchema << Names{"A", "A", "C"}
                                        << Names{"A", "B", "C"} << Strings{"A", "C"} << qint64(1);
    QTest::newRow("no index, pictures stored out of order")
        << fixtures::kNoIndexSchema << Names{"A", "C"} << Names{"C", "B", "A", "B"}
        << Strings{"A", "C"} << qint64(1);
    QTest::newRow("cards in case-blind order, pictures bytewise")
        << kMixedSchema << Names{"a", "B"} << Names{"B", "a", "b", "A"} << Strings{"B", "a"}
        << qint64(2);
}

void tst_Sweep::leavesExactlyTheCardsPictures() {
    QFETCH(std::string, schema);
    QFETCH(Names, cards);
    QFETCH(Names, pictures);
    QFETCH(Strings, left);
    QFETCH(qint64, count);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures, schema);
    const auto database = db::Database::open(dir.database());

    QCOMPARE(qint64(clean::sweepOrphanPictures(*database).deleted), count);
    QCOMPARE(fixtures::pictureNames(dir.database()), sorted(left));
    QCOMPARE(cardRows(dir.database()), static_cast<long long>(cards.size()));

    // A second press finds nothing more to do.
    QCOMPARE(qint64(clean::sweepOrphanPictures(*database).deleted), qint64(0));
    QCOMPARE(fixtures::pictureNames(dir.database()), sorted(left));
}

void tst_Sweep::agreesWithAnIndependentCount() {
    fixtures::AppDir dir;
    std::map<std::string, int> variantsSeen;
    int deletedAndKept = 0; // databases where the sweep had both to delete and to keep
    for (unsigned seed = 1; seed <= 600; ++seed) {
        std::mt19937 rng(seed);
        const RandomDatabase d = drawDatabase(rng);
        const std::string path = dir.file("cards" + std::to_string(seed) + ".mdb");
        fixtures::createCardDatabase(path, d.cards, d.pictures, *d.variant->schema);
        const Expected expected = expectedAfterSweep(path);
        ++variantsSeen[d.variant->name];
        if (expected.deletions > 0 && !expected.left.empty())
            ++deletedAndKept;

        const long long count = clean::sweepOrphanPictures(*db::Database::open(path)).deleted;

        const std::string what = "seed " + std::to_string(seed) + ": " + describe(d);
        QVERIFY2(fixtures::pictureNames(path) == expected.left, what.c_str());
        QVERIFY2(count == expected.deletions, (what + ", count " + std::to_string(count) +
                                               " instead of " + std::to_string(expected.deletions))
                                                  .c_str());
    }
    // The draw must keep producing the mixed databases that tell a sound sweep from a
    // careless one.
    QCOMPARE(variantsSeen.size(), std::size(kVariants));
    QVERIFY2(deletedAndKept > 200, std::to_string(deletedAndKept).c_str());
}

void tst_Sweep::refusedDeletionKeepsEarlierWork() {
    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A", "C", "E", "G", "I"},
                          {"A", "B", "B", "C", "D", "E", "F", "G", "H", "I"});
    // The engine refuses the deletion of a third orphan name; B's two rows are one name.
    fixtures::runSql(dir.database(),
                     "CREATE TABLE deleted_names (name TEXT PRIMARY KEY);"
                     "CREATE TRIGGER log_deletion AFTER DELETE ON Card_Picture BEGIN"
                     "  INSERT OR IGNORE INTO deleted_names VALUES (OLD.Card_Name); END;"
                     "CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture"
                     "  WHEN (SELECT count(*) FROM deleted_names) >= 2 BEGIN"
                     "  SELECT RAISE(ABORT, 'refused'); END;");

    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(boxes.boxes.empty());
    window.lblStatus->setText(QStringLiteral("earlier"));

    fixtures::pressClean(window);

    QCOMPARE(fixtures::pictureNames(dir.database()), (Strings{"A", "C", "E", "F", "G", "H", "I"}));
    QCOMPARE(window.lblStatus->text(), QStringLiteral("earlier"));
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    const QString text = boxes.boxes[0].text;
    QVERIFY2(text.contains(QString::number(SQLITE_CONSTRAINT_TRIGGER)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Database")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("refused")), qPrintable(text));
}

void tst_Sweep::pressWithoutDatabaseChangesNothing_data() {
    QTest::addColumn<QByteArray>("cardFile"); // empty: a good card database with an orphan
    QTest::addColumn<std::string>("password");

    QTest::newRow("not a database")
        << QByteArray("these are not the cards\n") << fixtures::kPassword;
    QTest::newRow("empty file") << QByteArray() << fixtures::kPassword;
    QTest::newRow("sign-in refused") << QByteArray("good") << std::string("wrong password");
}

void tst_Sweep::pressWithoutDatabaseChangesNothing() {
    QFETCH(QByteArray, cardFile);
    QFETCH(std::string, password);

    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A"}, {"A", "B"});
    if (cardFile != "good") {
        QFile f(QString::fromStdString(dir.database()));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(cardFile);
    }
    const QByteArray cardsBefore = checksum(dir.database());
    const QByteArray workgroupBefore = checksum(dir.workgroup());

    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes, password));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(!window.handles().database);
    QCOMPARE(boxes.boxes.size(), std::size_t(1)); // the load error
    window.lblStatus->setText(QStringLiteral("earlier"));

    fixtures::pressClean(window);

    QCOMPARE(boxes.boxes.size(), std::size_t(2));
    const QString text = boxes.boxes[1].text;
    QVERIFY2(text.contains(QString::number(db::errc::NoDatabaseOpen)), qPrintable(text));
    QCOMPARE(window.lblStatus->text(), QStringLiteral("earlier"));
    QCOMPARE(checksum(dir.database()), cardsBefore);
    QCOMPARE(checksum(dir.workgroup()), workgroupBefore);
}

void tst_Sweep::countsBeyondSixteenBits_data() {
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("orphans");

    QTest::newRow("40000 orphans, no card") << 0 << 40000;
    QTest::newRow("20000 cards among 20000 orphans") << 20000 << 20000;
    QTest::newRow("32768 orphans beside one card") << 1 << 32768;
}

void tst_Sweep::countsBeyondSixteenBits() {
    QFETCH(int, cards);
    QFETCH(int, orphans);

    Names cardNames;
    Names pictureNames;
    char name[32];
    for (int i = 0; i < std::max(cards, orphans); ++i) {
        if (i < cards) {
            std::snprintf(name, sizeof name, "card%06d", i);
            cardNames.emplace_back(name);
            pictureNames.emplace_back(name);
        }
        if (i < orphans) {
            std::snprintf(name, sizeof name, "card%06d-gone", i);
            pictureNames.emplace_back(name);
        }
    }
    fixtures::AppDir dir;
    fixtures::createSetup(dir, cardNames, pictureNames);

    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    fixtures::pressClean(window);

    QVERIFY(boxes.boxes.empty());
    QCOMPARE(window.lblStatus->text().toStdString(), fixtures::statusText(orphans).toStdString());
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"),
             static_cast<long long>(cards));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture p WHERE "
                                                "NOT EXISTS (SELECT 1 FROM Card_Info i "
                                                "WHERE i.Card_Name = p.Card_Name)"),
             0LL);
}

QTEST_MAIN(tst_Sweep)
#include "tst_sweep.moc"
