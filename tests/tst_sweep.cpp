// The orphan picture sweep: what "Clean" leaves in the card database, what it counts and shows,
// and what stays when it fails.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "clean/CardSchema.h"
#include "clean/Steps.h"
#include "clean/Sweep.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/HeldFile.h"
#include "tests/support/Fixtures.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Strings)

namespace {

const Name kNull = std::nullopt;

// Card databases as other tools may have written them: the sweep must be right on every one.
// Without its key Card_Info can name a card twice.
const std::string kNoKeySchema =
    "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
// The cards ordered without regard to case, the pictures bytewise.
const std::string kMixedSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

// No index and no key on either side, case-blind: every lookup and walk would scan or sort.
const std::string kNocaseNoIndexSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT COLLATE NOCASE,"
    " Picture BLOB);";
// Numeric affinity on the cards' side only (fixtures::kNumericPicturesSchema has it the other
// way round): the same text is a number in one table, text in the other.
const std::string kNumericCardsSchema =
    "CREATE TABLE Card_Info (Card_Name NUMERIC PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

// Steps as the press makes them, one picture row per step, and a few rows per step: every
// resume point of a walk is met.
const std::int64_t kStepSizes[] = {0, 1, 3};

const std::string kOmittedPicture = "dorvelap1891aks";
const std::string kOmittedCard = "dorvelap18914aks";

Strings sorted(Strings names) {
    std::sort(names.begin(), names.end());
    return names;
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

clean::SweepHooks inSteps(std::int64_t rowsPerStep) {
    clean::SweepHooks hooks;
    hooks.rowsPerStep = rowsPerStep;
    return hooks;
}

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
    {"nocase", &fixtures::kNocaseSchema, nocaseKey},
    {"no index", &fixtures::kNoIndexSchema, exactKey},
    {"no key", &kNoKeySchema, nullptr},
    {"rtrim", &fixtures::kRtrimSchema, rtrimKey},
    {"mixed", &kMixedSchema, nocaseKey},
    {"nocase, no index, no key", &kNocaseNoIndexSchema, nullptr},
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

// Orphan names spread over many picture rows, so that a stop falls between deletions.
Names manyCards(int n) {
    Names cards;
    char buf[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "card%04d", i);
        cards.emplace_back(buf);
    }
    return cards;
}

Names withOrphans(const Names& cards) {
    Names pictures;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        pictures.push_back(cards[i]);
        if (i % 2 == 0) {
            pictures.push_back(*cards[i] + "-gone");
            pictures.push_back(*cards[i] + "-gone");
        }
    }
    return pictures;
}

// The default file system, but the reads of the connections that open a file for reading only
// (or of the one opened so many such opens after the first) fail once they have read a given
// number of times: the press's own connection reads and writes.
class FailingReadOnlyReads {
public:
    explicit FailingReadOnlyReads(int readsBeforeFailing, int onlyOpen = -1) {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "failing-read-only-reads";
        vfs_.xOpen = &open;
        left_ = readsBeforeFailing;
        failed_ = 0;
        onlyOpen_ = onlyOpen;
        opens_ = 0;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FailingReadOnlyReads() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    int failed() const { return failed_; }

private:
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        const int rc = base_->xOpen(base_, name, file, flags, outFlags);
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READONLY) &&
            file->pMethods) {
            const int opened = opens_++;
            if (onlyOpen_ >= 0 && opened != onlyOpen_)
                return rc;
            // Set up once: a connection opened now may be read on a thread of its own while
            // another is opened here, and nothing it reads may change meanwhile.
            std::call_once(wrapped_, [file] {
                real_ = file->pMethods;
                methods_ = *real_;
                methods_.xRead = &read;
            });
            if (file->pMethods != real_)
                return rc;
            file->pMethods = &methods_;
        }
        return rc;
    }
    static int read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
        if (left_-- <= 0) {
            ++failed_;
            return SQLITE_IOERR_READ;
        }
        return real_->xRead(file, buf, amount, offset);
    }

    static inline sqlite3_vfs* base_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline const sqlite3_io_methods* real_ = nullptr;
    static inline sqlite3_io_methods methods_{};
    static inline std::atomic<int> left_{0};
    static inline std::atomic<int> failed_{0};
    static inline int onlyOpen_ = -1;
    static inline std::atomic<int> opens_{0};
    static inline std::once_flag wrapped_;
};

// Runs the work in steps that only its changes can end, never the clock, with nobody else
// there; the steps it took.
std::int64_t stepsWithoutTheClock(db::Database& database, clean::StepWork& work) {
    clean::StepSettings settings;
    settings.loneStepTime = std::chrono::minutes(10);
    clean::StepLoop loop(database, settings);
    if (!loop.run(work))
        return -1;
    loop.finish();
    return loop.steps();
}

} // namespace

class tst_Sweep : public QObject {
    Q_OBJECT

private slots:

    void leavesExactlyTheCardsPictures_data();
    void leavesExactlyTheCardsPictures();
    void agreesWithAnIndependentCount();
    void indexLessAgreesAcrossManySteps();
    void changeByAnotherProgramIsJudgedAgain_data();
    void changeByAnotherProgramIsJudgedAgain();
    void readAheadThatFailsLeavesTheWalkToItself_data();
    void readAheadThatFailsLeavesTheWalkToItself();
    void namesOnManyRowsAcrossReadAheadRuns_data();
    void namesOnManyRowsAcrossReadAheadRuns();
    void stopsBetweenSteps();
    void reportsProgressBetweenSteps();
    void failureInsideAStepKeepsWhatSqliteKept_data();
    void failureInsideAStepKeepsWhatSqliteKept();
    void hookFailureOfAnyTypeKeepsTheCount_data();
    void hookFailureOfAnyTypeKeepsTheCount();
    void failureInsideAStepKeepsItsEarlierDeletions();
    void rollbackJournalFileKeepsItsModeAndNoHotJournal();
    void dryRunWritesNothing_data();
    void dryRunWritesNothing();
    void refusedDeletionKeepsEarlierWork();
    void countsBeyondSixteenBits_data();
    void countsBeyondSixteenBits();
    void sameAnswerWithoutTheMachinery_data();
    void sameAnswerWithoutTheMachinery();
    void loopSettlesEveryStep_data();
    void loopSettlesEveryStep();
    void loneStepEndsForAnotherProgram_data();
    void loneStepEndsForAnotherProgram();
    void logStaysShortForAWriterThatCameBack();
    void smallFileInOneLoneStep_data();
    void smallFileInOneLoneStep();
    void changesDearerThanLearntStayInTheCache();
};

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
        << fixtures::kNocaseSchema << Names{"Case"} << Names{"case", "Case", "CASE"}
        << Strings{"Case"} << qint64(2);
    QTest::newRow("case-blind order, exact matches")
        << fixtures::kNocaseSchema << Names{"b"} << Names{"A", "B", "b", "c"} << Strings{"b"}
        << qint64(3);
    QTest::newRow("case-blind card query still keeps the omitted card's picture")
        << fixtures::kNocaseSchema << Names{"DORVELAP18914AKS"} << Names{"DORVELAP18914AKS"}
        << Strings{"DORVELAP18914AKS"} << qint64(0);
    QTest::newRow("case-blind picture query, look-alike of the omitted name")
        << fixtures::kNocaseSchema << Names{"A", "Dorvelap1891aks"}
        << Names{"A", "DORVELAP1891AKS", "Dorvelap1891aks", kOmittedPicture}
        << Strings{"A", "Dorvelap1891aks", kOmittedPicture} << qint64(1);
    QTest::newRow("blank-blind picture query, omitted name with a trailing blank")
        << fixtures::kRtrimSchema << Names{"A"}
        << Names{"A", kOmittedPicture + " ", kOmittedPicture} << Strings{"A", kOmittedPicture}
        << qint64(1);
    QTest::newRow("case folding stops at ASCII")
        << fixtures::kNocaseSchema << Names{"\xc3\x84rger"} << Names{"\xc3\xa4rger", "\xc3\x84rger"}
        << Strings{"\xc3\x84rger"} << qint64(1);
    QTest::newRow("NULL picture names stay") << ref << Names{"A"} << Names{kNull, "A", kNull, "B"}
                                             << Strings{"<null>", "<null>", "A"} << qint64(1);
    QTest::newRow("trailing blank is another name")
        << ref << Names{"A"} << Names{"A ", "A"} << Strings{"A"} << qint64(1);
    QTest::newRow("trailing blank under a blank-blind column")
        << fixtures::kRtrimSchema << Names{"A"} << Names{"A ", "A", "A  "} << Strings{"A"}
        << qint64(2);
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
    // With small steps a step boundary falls inside a name's rows.
    QTest::newRow("names on several rows across step boundaries")
        << ref << Names{"A", "C"} << Names{"A", "A", "A", "B", "B", "B", "C", "C", "D", "D"}
        << Strings{"A", "A", "A", "C", "C"} << qint64(2);
    QTest::newRow("case-blind names on several rows across step boundaries")
        << fixtures::kNocaseSchema << Names{"b"} << Names{"B", "b", "B", "b", "a", "A", "c"}
        << Strings{"b", "b"} << qint64(4);
    QTest::newRow("no index or key anywhere, case-blind")
        << kNocaseNoIndexSchema << Names{"a", "B", "B"} << Names{"A", "a", "b", "B", "c", "a"}
        << Strings{"B", "a", "a"} << qint64(3);
    // The same text in both tables; the pictures' column stores it as the real 1e20.
    QTest::newRow("numeric pictures: a number written as the card's text")
        << fixtures::kNumericPicturesSchema << Names{"100000000000000000000", "abc"}
        << Names{"100000000000000000000", "7", "abc"} << Strings{"1.0e+20", "abc"} << qint64(1);
    QTest::newRow("numeric cards: the card's text written as a number")
        << kNumericCardsSchema << Names{"100000000000000000000"}
        << Names{"100000000000000000000", "7"} << Strings{"100000000000000000000"} << qint64(1);
}

void tst_Sweep::leavesExactlyTheCardsPictures() {
    QFETCH(std::string, schema);
    QFETCH(Names, cards);
    QFETCH(Names, pictures);
    QFETCH(Strings, left);
    QFETCH(qint64, count);

    for (const std::int64_t rowsPerStep : kStepSizes) {
        fixtures::AppDir dir;
        fixtures::createCardDatabase(dir.database(), cards, pictures, schema);
        const auto database = db::Database::open(dir.database(), clean::cardDatabase());
        const std::string steps = "rows per step " + std::to_string(rowsPerStep);

        QVERIFY2(clean::sweepOrphanPictures(*database, inSteps(rowsPerStep)).deleted == count,
                 steps.c_str());
        QVERIFY2(fixtures::pictureNames(dir.database()) == sorted(left), steps.c_str());
        QCOMPARE(cardRows(dir.database()), static_cast<long long>(cards.size()));

        // A second press finds nothing more to do.
        QCOMPARE(qint64(clean::sweepOrphanPictures(*database, inSteps(rowsPerStep)).deleted),
                 qint64(0));
        QCOMPARE(fixtures::pictureNames(dir.database()), sorted(left));
    }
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

        const QByteArray drawn = fixtures::fileBytes(path);
        for (const std::int64_t rowsPerStep : kStepSizes) {
            fixtures::writeFile(path, drawn);
            const long long count =
                clean::sweepOrphanPictures(*db::Database::open(path, clean::cardDatabase()),
                                           inSteps(rowsPerStep))
                    .deleted;

            const std::string what = "seed " + std::to_string(seed) + ", rows per step " +
                                     std::to_string(rowsPerStep) + ": " + describe(d);
            QVERIFY2(fixtures::pictureNames(path) == expected.left, what.c_str());
            QVERIFY2(count == expected.deletions,
                     (what + ", count " + std::to_string(count) + " instead of " +
                      std::to_string(expected.deletions))
                         .c_str());
        }
    }
    // The draw must keep producing the mixed databases that tell a sound sweep from a
    // careless one.
    QCOMPARE(variantsSeen.size(), std::size(kVariants));
    QVERIFY2(deletedAndKept > 200, std::to_string(deletedAndKept).c_str());
}

// Many names, many case variants, no index anywhere: the press keeps its own index of the
// names in the temporary store, over many steps, and must still agree with the oracle.
void tst_Sweep::indexLessAgreesAcrossManySteps() {
    std::mt19937 rng(20261218);
    Names cards, pictures;
    const char* shapes[] = {"name%05d", "NAME%05d", "Name%05d", "name%05d "};
    for (int i = 0; i < 3000; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, shapes[rng() % 4], static_cast<int>(rng() % 2000));
        if (rng() % 3 == 0)
            cards.emplace_back(buf);
        pictures.emplace_back(buf);
        if (rng() % 5 == 0)
            pictures.emplace_back(buf);
    }
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures, kNocaseNoIndexSchema);
    const Expected expected = expectedAfterSweep(dir.database());
    QVERIFY(expected.deletions > 500 && expected.left.size() > 500);

    std::int64_t steps = 0;
    clean::SweepHooks hooks = inSteps(7);
    hooks.progress = [&](const clean::Progress&) { ++steps; };
    QCOMPARE(qint64(clean::sweepOrphanPictures(
                        *db::Database::open(dir.database(), clean::cardDatabase()), hooks)
                        .deleted),
             qint64(expected.deletions));
    QCOMPARE(fixtures::pictureNames(dir.database()), expected.left);
    QVERIFY2(steps > 100, std::to_string(steps).c_str());
    // Nothing of the press is left in the file's schema.
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM sqlite_schema"), 2LL);
}

// Another program's commit between two steps is seen by the next: a card it adds, or a card it
// renames, keeps its pictures although an earlier look found none; on files whose card names
// are kept in a copy too, however the copy is brought up to date.
void tst_Sweep::changeByAnotherProgramIsJudgedAgain_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("deleted");
    QTest::addColumn<Strings>("left");

    const QString added = QStringLiteral("INSERT INTO Card_Info (Card_Name) VALUES ('D')");
    const QString renamed = QStringLiteral("UPDATE Card_Info SET Card_Name = 'D' WHERE Card_Name = 'E'");
    const Strings afterAdding{"A", "C", "D", "E"};
    const Strings afterRenaming{"A", "C", "D"};
    // E's picture lost its card, so it goes too.
    QTest::newRow("indexed, card added") << fixtures::kReferenceSchema << added << 2LL << afterAdding;
    QTest::newRow("indexed, card renamed")
        << fixtures::kReferenceSchema << renamed << 3LL << afterRenaming;
    // Behind the names read ahead already.
    QTest::newRow("indexed, orphan picture added")
        << fixtures::kReferenceSchema
        << QStringLiteral("INSERT INTO Card_Picture (Card_Name) VALUES ('Ca'), ('Ca')") << 4LL
        << Strings{"A", "C", "E"};
    // The pictures without an index: those with no card were noted in a first walk, and are
    // looked up again before each is deleted.
    QTest::newRow("pictures noted, card added") << fixtures::kNoIndexSchema << added << 2LL
                                                << afterAdding;
    // E's picture lost its card after the first walk had passed it: the next press finds it.
    QTest::newRow("pictures noted, card renamed")
        << fixtures::kNoIndexSchema << renamed << 2LL << Strings{"A", "C", "D", "E"};
    QTest::newRow("copied, card added") << kNoKeySchema << added << 2LL << afterAdding;
    QTest::newRow("copied, card renamed") << kNoKeySchema << renamed << 3LL << afterRenaming;
    QTest::newRow("copied case-blind, card renamed")
        << kNocaseNoIndexSchema << renamed << 3LL << afterRenaming;
    // A card of a row id below the copy's last one.
    QTest::newRow("copied, card added below the last row")
        << kNoKeySchema << QStringLiteral("INSERT INTO Card_Info (rowid, Card_Name) VALUES (-1, 'D')")
        << 2LL << afterAdding;
    const std::string pictures =
        "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
        "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
    QTest::newRow("copied, no row ids, card renamed")
        << "CREATE TABLE Card_Info (Card_Name TEXT, Card_Text TEXT NOT NULL DEFAULT '', "
           "PRIMARY KEY (Card_Text, Card_Name)) WITHOUT ROWID;" + pictures
        << renamed << 3LL << afterRenaming;
    QTest::newRow("copied, a column named rowid, card renamed")
        << "CREATE TABLE Card_Info (rowid TEXT, Card_Name TEXT, Card_Text TEXT);" + pictures
        << renamed << 3LL << afterRenaming;
}

void tst_Sweep::changeByAnotherProgramIsJudgedAgain() {
    QFETCH(std::string, schema);
    QFETCH(QString, change);
    QFETCH(qint64, deleted);
    QFETCH(Strings, left);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A", "C", "E"}, {"A", "B", "C", "D", "E", "F"},
                                 schema);
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    clean::SweepHooks hooks = inSteps(1);
    int told = 0;
    hooks.orphan = [&](const db::Value&) {
        if (++told == 1)
            fixtures::runSql(dir.database(), change.toStdString());
    };
    const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
    QCOMPARE(qint64(result.deleted), deleted);
    QCOMPARE(fixtures::pictureNames(dir.database()), left);
    QCOMPARE(cardRows(dir.database()), qint64(change.startsWith("INSERT INTO Card_Info") ? 4 : 3));
}

// The cards and the pictures are read ahead, each on a connection of its own; should either's
// reads fail (as it opens, in its first run of names, or once the walk has taken some), the
// walk reads the rest itself and the press ends as it would have.
void tst_Sweep::readAheadThatFailsLeavesTheWalkToItself_data() {
    QTest::addColumn<int>("readsBeforeFailing");
    QTest::addColumn<int>("onlyOpen"); // the cards' feed opens first, then the pictures'
    QTest::newRow("both, as they open") << 0 << -1;
    QTest::newRow("both, in their first names") << 3 << -1;
    QTest::newRow("both, well into the walk") << 30 << -1;
    QTest::newRow("the cards', well into the walk") << 30 << 0;
    QTest::newRow("the pictures', as it opens") << 0 << 1;
    QTest::newRow("the pictures', in its first names") << 3 << 1;
    QTest::newRow("the pictures', well into the walk") << 30 << 1;
}

void tst_Sweep::readAheadThatFailsLeavesTheWalkToItself() {
    QFETCH(int, readsBeforeFailing);
    QFETCH(int, onlyOpen);
    const Names cards = manyCards(6000);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, withOrphans(cards));
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    const FailingReadOnlyReads failing(readsBeforeFailing, onlyOpen);
    const clean::SweepResult result = clean::sweepOrphanPictures(*database, inSteps(500));
    QVERIFY(failing.failed() > 0);
    QCOMPARE(result.deleted, std::int64_t(3000));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 6000LL);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture p JOIN "
                                                "Card_Info c ON c.Card_Name = p.Card_Name"),
             6000LL);
}

// The pictures are read ahead in runs of names, each run going on past the last name of the
// one before. Rows that share a name, or names that a case-blind column takes for one, in
// groups of five and three rows, so that runs end inside a group and the next one starts at
// a name on one row: each is judged all the same.
void tst_Sweep::namesOnManyRowsAcrossReadAheadRuns_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<bool>("caseVariants");
    QTest::newRow("a name on three rows, then two on one each")
        << fixtures::kReferenceSchema << false;
    QTest::newRow("three spellings under a case-blind column") << fixtures::kNocaseSchema << true;
}

void tst_Sweep::namesOnManyRowsAcrossReadAheadRuns() {
    QFETCH(std::string, schema);
    QFETCH(bool, caseVariants);
    const Names cards = manyCards(3000);
    Names pictures;
    std::int64_t orphans = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::string name = *cards[i];
        if (caseVariants) {
            // The card's own spelling is kept; the two others are orphans.
            std::string upper = name, first = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            first[0] = static_cast<char>(::toupper(first[0]));
            pictures.insert(pictures.end(), {name, first, upper});
            orphans += 2;
        } else {
            pictures.insert(pictures.end(), {name, name, name, name + "-gone", name + "-lost"});
            orphans += 2;
        }
    }
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures, schema);
    const clean::SweepResult result = clean::sweepOrphanPictures(
        *db::Database::open(dir.database(), clean::cardDatabase()), inSteps(700));
    QCOMPARE(result.deleted, orphans);
    const qint64 kept = caseVariants ? 3000 : 9000;
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), kept);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture p JOIN "
                                                "Card_Info c ON c.Card_Name = p.Card_Name "
                                                "COLLATE BINARY"),
             kept);
}

void tst_Sweep::stopsBetweenSteps() {
    const Names cards = manyCards(200);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, withOrphans(cards));
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());

    clean::SweepHooks hooks = inSteps(10);
    int asked = 0;
    hooks.stopRequested = [&] { return ++asked == 8; };
    const clean::SweepResult first = clean::sweepOrphanPictures(*database, hooks);
    QVERIFY(first.stopped);
    QCOMPARE(asked, 8);
    QVERIFY2(first.deleted > 0 && first.deleted < 100, std::to_string(first.deleted).c_str());
    QCOMPARE(QFileInfo(QString::fromStdString(dir.database() + "-wal")).size(), qint64(0));
    // Nothing half done: each orphan name has either both of its rows or none, the count is the
    // names gone, and every card keeps its picture.
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM (SELECT Card_Name FROM "
                                                "Card_Picture GROUP BY Card_Name HAVING "
                                                "Card_Name LIKE '%-gone' AND count(*) <> 2)"),
             0LL);
    QCOMPARE(fixtures::queryInt(dir.database(),
                                "SELECT count(*) FROM Card_Picture WHERE Card_Name LIKE '%-gone'"),
             2 * (100 - first.deleted));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture p JOIN "
                                                "Card_Info c ON c.Card_Name = p.Card_Name"),
             200LL);

    // The next press goes on with the rest.
    const clean::SweepResult second = clean::sweepOrphanPictures(*database, inSteps(10));
    QVERIFY(!second.stopped);
    QCOMPARE(first.deleted + second.deleted, std::int64_t(100));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 200LL);
}

void tst_Sweep::reportsProgressBetweenSteps() {
    const Names cards = manyCards(300);
    const Names pictures = withOrphans(cards);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures);

    std::vector<clean::Progress> heard;
    clean::SweepHooks hooks = inSteps(25);
    hooks.progress = [&](const clean::Progress& p) { heard.push_back(p); };
    const clean::SweepResult result = clean::sweepOrphanPictures(
        *db::Database::open(dir.database(), clean::cardDatabase()), hooks);

    QCOMPARE(result.deleted, std::int64_t(150));
    QVERIFY2(heard.size() > 10, std::to_string(heard.size()).c_str());
    const auto rows = static_cast<std::int64_t>(pictures.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        QCOMPARE(heard[i].rowsEstimate, rows);
        if (i > 0) {
            QVERIFY(heard[i].rowsLookedAt >= heard[i - 1].rowsLookedAt);
            QVERIFY(heard[i].deleted >= heard[i - 1].deleted);
        }
    }
    QVERIFY(heard[heard.size() / 2].deleted > 0 && heard[heard.size() / 2].deleted < 150);
    QCOMPARE(heard.back().deleted, result.deleted);
    // Every row once but the second row of each orphan name, which went with the first, and
    // the few rows a step meets again where the one before stopped.
    const auto steps = static_cast<std::int64_t>(heard.size());
    QVERIFY2(heard.back().rowsLookedAt >= rows - 150 &&
                 heard.back().rowsLookedAt <= rows - 150 + 2 * steps,
             std::to_string(heard.back().rowsLookedAt).c_str());
}

void tst_Sweep::failureInsideAStepKeepsWhatSqliteKept_data() {
    QTest::addColumn<int>("rowsPerStep");
    QTest::addColumn<QString>("raise"); // ABORT: SQLite keeps the step; ROLLBACK: it undoes it
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("deletedBefore");

    // Cards A only; orphans B to J. Three rows a step: A B C, then D E F, then G H I, then J.
    QTest::newRow("one a step, refused") << 1 << "ABORT"
                                         << "F" << 4;
    for (const auto& [at, name] : {std::pair{"first", "D"}, {"middle", "E"}, {"last", "F"}}) {
        const int before = 2 + (QByteArray(name)[0] - 'D');
        QTest::addRow("refused at the %s name of a step", at) << 3 << "ABORT" << name << before;
        QTest::addRow("rolled back at the %s name of a step", at) << 3 << "ROLLBACK" << name << 2;
    }
}

// Whatever SQLite does with the step a deletion fails in, the count is the names gone from the
// file, the log is given back, and the next press goes on from there.
void tst_Sweep::failureInsideAStepKeepsWhatSqliteKept() {
    QFETCH(int, rowsPerStep);
    QFETCH(QString, raise);
    QFETCH(QString, refused);
    QFETCH(int, deletedBefore);

    const Strings pictures{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A"}, Names(pictures.begin(), pictures.end()));
    fixtures::runSql(dir.database(), "CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture"
                                     "  WHEN OLD.Card_Name = '" +
                                         refused.toStdString() +
                                         "' BEGIN"
                                         "  SELECT RAISE(" +
                                         raise.toStdString() + ", 'refused'); END;");
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    Strings told;
    clean::SweepHooks hooks = inSteps(rowsPerStep);
    hooks.orphan = [&](const db::Value& name) { told.push_back(name.bytes()); };
    try {
        clean::sweepOrphanPictures(*database, hooks);
        QFAIL("the sweep did not fail");
    } catch (const clean::SweepFailed& e) {
        QCOMPARE(e.deletedBefore(), std::int64_t(deletedBefore));
        QCOMPARE(e.number(), SQLITE_CONSTRAINT_TRIGGER);
        QCOMPARE(e.source(), std::string("Database"));
    }
    // Only what is gone was told.
    QCOMPARE(told, Strings(pictures.begin() + 1, pictures.begin() + 1 + deletedBefore));
    Strings left{"A"};
    left.insert(left.end(), pictures.begin() + 1 + deletedBefore, pictures.end());
    QCOMPARE(fixtures::pictureNames(dir.database()), left);
    // A failed press gives the log back too, so that it never keeps the disk full.
    QCOMPARE(QFileInfo(QString::fromStdString(dir.database() + "-wal")).size(), qint64(0));

    fixtures::runSql(dir.database(), "DROP TRIGGER refuse");
    QCOMPARE(clean::sweepOrphanPictures(*database, inSteps(rowsPerStep)).deleted,
             std::int64_t(9 - deletedBefore));
    QCOMPARE(fixtures::pictureNames(dir.database()), Strings{"A"});
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

// A rollback-journal file keeps its mode: between two steps no journal is left beside it, so a
// crash there leaves nothing to roll back, and one within a step only a journal that undoes it.
void tst_Sweep::hookFailureOfAnyTypeKeepsTheCount_data() {
    QTest::addColumn<bool>("fromProgress"); // else from the orphan hook
    QTest::addColumn<int>("kind");          // 0 std::runtime_error, 1 std::bad_alloc, 2 an int
    for (const bool fromProgress : {true, false})
        for (const auto& [kind, name] :
             {std::pair{0, "std::runtime_error"}, {1, "std::bad_alloc"}, {2, "an int"}})
            QTest::addRow("%s from the %s hook", name, fromProgress ? "progress" : "orphan")
                << fromProgress << kind;
}

// An exception that is not the engine's, thrown by a hook between or after steps, ends the sweep
// with the exact count of what is gone, as an engine error does, and leaves no step open.
void tst_Sweep::hookFailureOfAnyTypeKeepsTheCount() {
    QFETCH(bool, fromProgress);
    QFETCH(int, kind);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A"},
                                 {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    std::int64_t gone = -1; // as the hook heard it when it threw
    std::int64_t told = 0;
    const auto fail = [&](std::int64_t deleted) {
        if (deleted < 3)
            return;
        gone = deleted;
        if (kind == 0)
            throw std::runtime_error("thrown by a hook");
        if (kind == 1)
            throw std::bad_alloc();
        throw 42;
    };
    clean::SweepHooks hooks = inSteps(1);
    if (fromProgress)
        hooks.progress = [&](const clean::Progress& p) { fail(p.deleted); };
    else
        hooks.orphan = [&](const db::Value&) { fail(++told); };
    try {
        clean::sweepOrphanPictures(*database, hooks);
        QFAIL("the sweep did not fail");
    } catch (const clean::SweepInterrupted& e) {
        QCOMPARE(e.deletedBefore(), gone);
        QVERIFY(e.cause());
        try {
            std::rethrow_exception(e.cause());
        } catch (const std::runtime_error& cause) {
            QCOMPARE(kind, 0);
            QCOMPARE(std::string(cause.what()), std::string("thrown by a hook"));
            QCOMPARE(std::string(e.what()), std::string("thrown by a hook"));
        } catch (const std::bad_alloc&) {
            QCOMPARE(kind, 1);
        } catch (int) {
            QCOMPARE(kind, 2);
        }
    }
    QCOMPARE(fixtures::orphanRows(dir.database()), (long long)(9 - gone));
    QVERIFY(!database->stepOpen());
    QCOMPARE(QFileInfo(QString::fromStdString(dir.database() + "-wal")).size(), qint64(0));
    // The next press goes on from there.
    QCOMPARE(clean::sweepOrphanPictures(*database, inSteps(1)).deleted, 9 - gone);
    QCOMPARE(fixtures::orphanRows(dir.database()), 0);
}

// A failure that is not the engine's, met inside a step after some of its deletions, leaves
// those deletions committed and counted, as a refused deletion does, and the keeper hears that
// the step it kept rows for reached the file.
void tst_Sweep::failureInsideAStepKeepsItsEarlierDeletions() {
    struct FailingKeeper : clean::Keeper {
        int kept = 0;
        std::vector<bool> ended;
        void begin(db::Database&) override {}
        void keep(db::Database&, const std::string&, db::ValueView) override {
            if (++kept == 3)
                throw std::runtime_error("cannot keep the third name");
        }
        void deletionFailed() noexcept override {}
        void commit() override {}
        void stepEnded(bool committed) noexcept override { ended.push_back(committed); }
    } keeper;
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "B", "C", "D", "E", "F"});
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    clean::SweepHooks hooks;
    hooks.keeper = &keeper;
    try {
        clean::sweepOrphanPictures(*database, hooks);
        QFAIL("the sweep did not fail");
    } catch (const clean::SweepInterrupted& e) {
        QCOMPARE(e.deletedBefore(), std::int64_t(2));
        QCOMPARE(std::string(e.what()), std::string("cannot keep the third name"));
    }
    QCOMPARE(keeper.ended, std::vector<bool>{true});
    QCOMPARE(fixtures::orphanRows(dir.database()), 3LL);
    QVERIFY(!database->stepOpen());
    QCOMPARE(clean::sweepOrphanPictures(*database).deleted, std::int64_t(3));
}

void tst_Sweep::rollbackJournalFileKeepsItsModeAndNoHotJournal() {
    const Names cards = manyCards(50);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, withOrphans(cards),
                                 fixtures::kReferenceSchema, "delete");
    const std::string journal = dir.database() + "-journal";
    {
        const auto database = db::Database::open(dir.database(), clean::cardDatabase());
        clean::SweepHooks hooks = inSteps(3);
        // Between steps a journal may stay, kept for the next step, but never one that a reader
        // would play back.
        bool hot = false, kept = false;
        hooks.orphan = [&](const db::Value&) {
            hot = hot || db::held::journalHoldsChange(journal);
            kept = kept || QFile::exists(journal.c_str());
        };
        QCOMPARE(clean::sweepOrphanPictures(*database, hooks).deleted, std::int64_t(25));
        QVERIFY(!hot);
        QVERIFY(kept);
        QVERIFY(!QFile::exists(journal.c_str()));
        QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), std::string("delete"));
    }

    fixtures::createCardDatabase(dir.file("crash.mdb"), cards, withOrphans(cards),
                                 fixtures::kReferenceSchema, "delete");
    const std::string crashed = dir.file("crash.mdb");
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Dies between two commits, as a killed press would.
        const auto database = db::Database::open(crashed, clean::cardDatabase());
        clean::SweepHooks hooks = inSteps(1);
        int told = 0;
        hooks.orphan = [&](const db::Value&) {
            if (++told == 3)
                _exit(0);
        };
        clean::sweepOrphanPictures(*database, hooks);
        _exit(1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(!db::held::journalHoldsChange(crashed + "-journal"));
    QCOMPARE(fixtures::queryText(crashed, "PRAGMA integrity_check"), std::string("ok"));
    QCOMPARE(fixtures::queryInt(crashed, "SELECT count(*) FROM Card_Picture"),
             static_cast<long long>(withOrphans(cards).size()) - 6);
}

void tst_Sweep::dryRunWritesNothing_data() {
    QTest::addColumn<std::string>("schema");
    QTest::newRow("reference") << fixtures::kReferenceSchema;
    QTest::newRow("no index or key anywhere") << kNocaseNoIndexSchema;
}

void tst_Sweep::dryRunWritesNothing() {
    QFETCH(std::string, schema);
    const Names cards = manyCards(100);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, withOrphans(cards), schema);
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    const QByteArray before = fixtures::fileBytes(dir.database());
    const QByteArray logBefore = fixtures::fileBytes(dir.database() + "-wal");

    for (const std::int64_t rowsPerStep : kStepSizes) {
        clean::SweepHooks hooks = inSteps(rowsPerStep);
        hooks.dryRun = true;
        QCOMPARE(clean::sweepOrphanPictures(*database, hooks).deleted, std::int64_t(50));
    }
    QCOMPARE(fixtures::fileBytes(dir.database()), before);
    QCOMPARE(fixtures::fileBytes(dir.database() + "-wal"), logBefore);
    QCOMPARE(clean::sweepOrphanPictures(*database).deleted, std::int64_t(50));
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

    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    std::optional<clean::SweepFailed> failed;
    try {
        clean::sweepOrphanPictures(*database);
    } catch (const clean::SweepFailed& e) {
        failed = e;
    }

    QCOMPARE(fixtures::pictureNames(dir.database()), (Strings{"A", "C", "E", "F", "G", "H", "I"}));
    QVERIFY(failed);
    QCOMPARE(failed->number(), SQLITE_CONSTRAINT_TRIGGER);
    QCOMPARE(failed->source(), std::string("Database"));
    // The trigger's own words, told as a change of the database that failed.
    const auto* engine = std::any_cast<db::EngineFailure>(&failed->facts());
    QVERIFY2(engine, failed->what());
    QCOMPARE(engine->doing.action, db::Doing::Action::ChangeDatabase);
    QCOMPARE(engine->doing.subject, std::string("ZA_ZELPH.mdb"));
    QVERIFY2(engine->engineWords.find("refused") != std::string::npos, engine->engineWords.c_str());
    // The two names deleted before the refusal are told with it.
    QCOMPARE(failed->deletedBefore(), std::int64_t(2));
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

    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    QCOMPARE(clean::sweepOrphanPictures(*database).deleted, std::int64_t(orphans));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"),
             static_cast<long long>(cards));
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
}

// Each machine that only makes a press faster can be turned off, and the press gives the same
// answer without it: on the shapes that use it, and with another program changing the cards.
void tst_Sweep::sameAnswerWithoutTheMachinery_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<QString>("off");
    QTest::addColumn<std::string>("journal");
    const std::string& ref = fixtures::kReferenceSchema;
    for (const char* off : {"read-ahead", "writeback", "lone-steps", "everything"})
        QTest::addRow("indexed, %s off", off) << ref << QString::fromLatin1(off) << std::string("wal");
    QTest::newRow("copied, copy-digest off") << kNoKeySchema << "copy-digest" << std::string("wal");
    QTest::newRow("copied, everything off") << kNoKeySchema << "everything" << std::string("wal");
    for (const char* off : {"nothing", "persistent-journal", "everything"})
        QTest::addRow("rollback journal, %s off", off) << ref << QString::fromLatin1(off)
                                                        << std::string("delete");
}

void tst_Sweep::sameAnswerWithoutTheMachinery() {
    QFETCH(std::string, schema);
    QFETCH(QString, off);
    QFETCH(std::string, journal);
    const Names cards = manyCards(3000);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, withOrphans(cards), schema, journal);
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    clean::SweepHooks hooks = inSteps(200);
    const bool all = off == "everything";
    hooks.machinery.readAhead = !(all || off == "read-ahead");
    hooks.machinery.writeback = !(all || off == "writeback");
    hooks.machinery.copyDigest = !(all || off == "copy-digest");
    hooks.machinery.loneSteps = !(all || off == "lone-steps");
    hooks.machinery.persistentJournal = !(all || off == "persistent-journal");
    // Another program adopts an orphan name, and adds a card, once the press has begun.
    int told = 0;
    hooks.orphan = [&](const db::Value&) {
        if (++told == 3)
            fixtures::runSql(dir.database(), "INSERT INTO Card_Info (Card_Name) VALUES "
                                             "('card2998-gone'), ('a new card')");
    };
    const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
    QCOMPARE(result.deleted, std::int64_t(1499));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 3002LL);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture p WHERE NOT "
                                                "EXISTS (SELECT 1 FROM Card_Info c WHERE "
                                                "c.Card_Name = p.Card_Name)"),
             0LL);
    QCOMPARE(result.loneSteps > 0, hooks.machinery.loneSteps);
    // A journal kept through the press goes with it.
    QVERIFY(!QFile::exists(QString::fromStdString(dir.database() + "-journal")));
}

namespace {
// Work for the loop alone: deletes one picture row a row, three a step, and does what the test
// asks at a given row; counts what the loop says counts.
struct ScriptedWork : clean::StepWork {
    db::Database& db;
    std::vector<std::int64_t> ids;
    std::function<void(std::size_t row)> atRow;
    std::size_t next = 0;
    std::int64_t pending = 0, counted = 0;
    int undoneSteps = 0;
    ScriptedWork(db::Database& d, std::vector<std::int64_t> rows) : db(d), ids(std::move(rows)) {}
    bool step(clean::StepBudget& budget) override {
        while (next < ids.size()) {
            if (atRow)
                atRow(next);
            pending += db.Execute("DELETE FROM Card_Picture WHERE rowid = ?1",
                                  {db::Value::integer(ids[next])});
            ++next;
            if (budget.spent(1, 3))
                return next == ids.size();
        }
        return true;
    }
    void committed() override {
        counted += pending;
        pending = 0;
    }
    void undone() noexcept override {
        pending = 0;
        ++undoneSteps;
    }
};

struct RefusingKeeper : clean::Keeper {
    int commits = 0, refuseAt = 0;
    std::vector<bool> ended;
    void begin(db::Database&) override {}
    void keep(db::Database&, const std::string&, db::ValueView) override {}
    void deletionFailed() noexcept override {}
    void commit() override {
        if (++commits == refuseAt)
            throw std::runtime_error("the copies could not be made durable");
    }
    void stepEnded(bool committed) noexcept override { ended.push_back(committed); }
};
} // namespace

// The loop's own contract, whatever the work: what a failed step did counts when and only when
// it reached the file; a stop comes between steps.
void tst_Sweep::loopSettlesEveryStep_data() {
    QTest::addColumn<QString>("failure");
    // Rows gone and counted: three a step, the failure at the sixth row (F), in the second step.
    QTest::addColumn<qint64>("counted");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the engine refuses; SQLite keeps the step") << "ABORT" << 5LL << false;
    QTest::newRow("the engine fails; SQLite undoes the step") << "ROLLBACK" << 3LL << false;
    QTest::newRow("another exception") << "exception" << 5LL << false;
    QTest::newRow("the keeper cannot make the step durable") << "keeper" << 3LL << false;
    QTest::newRow("a stop after the second step") << "stop" << 6LL << true;
}

void tst_Sweep::loopSettlesEveryStep() {
    QFETCH(QString, failure);
    QFETCH(qint64, counted);
    QFETCH(bool, stopped);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {}, {"A", "B", "C", "D", "E", "F", "G", "H", "I"});
    if (failure == "ABORT" || failure == "ROLLBACK")
        fixtures::runSql(dir.database(), "CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture"
                                         " WHEN OLD.Card_Name = 'F' BEGIN SELECT RAISE(" +
                                             failure.toStdString() + ", 'refused'); END;");
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    ScriptedWork work(*database, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    if (failure == "exception")
        work.atRow = [](std::size_t row) {
            if (row == 5)
                throw std::runtime_error("thrown inside a step");
        };
    RefusingKeeper keeper;
    clean::StepSettings settings;
    settings.rowsPerStep = 3;
    if (failure == "keeper") {
        keeper.refuseAt = 2;
        work.atRow = [](std::size_t row) {
            if (row == 5)
                throw std::runtime_error("thrown inside a step");
        };
        settings.keeper = &keeper;
    }
    int asked = 0;
    if (failure == "stop")
        settings.stopRequested = [&] { return ++asked == 2; };
    std::optional<std::string> raised;
    bool done = false;
    {
        clean::StepLoop loop(*database, settings);
        try {
            done = loop.run(work);
            loop.finish();
        } catch (const std::exception& e) {
            raised = e.what();
        }
    }
    QCOMPARE(raised.has_value(), !stopped);
    QCOMPARE(done, false);
    QCOMPARE(work.counted, std::int64_t(counted));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"),
             9LL - counted);
    QCOMPARE(work.undoneSteps, counted % 3 == 0 && !stopped ? 1 : 0);
    if (failure == "keeper")
        QCOMPARE(keeper.ended, (std::vector<bool>{true, false}));
    QVERIFY(!database->stepOpen());
    QCOMPARE(QFileInfo(QString::fromStdString(dir.database() + "-wal")).size(), qint64(0));
}

// A step that began with nobody else having the file open ends as soon as another program
// opens it: its write then waits for that step at most. The work spins in its step until
// the step says it is spent, so only the newcomer can end it.
void tst_Sweep::loneStepEndsForAnotherProgram_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("WAL: the log's shared memory tells") << "wal";
    QTest::newRow("rollback journal: the lease breaks") << "delete";
}

void tst_Sweep::loneStepEndsForAnotherProgram() {
    QFETCH(QString, journal);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {}, {"A", "B", "C"}, fixtures::kReferenceSchema,
                                 journal.toStdString());
    const std::string opened = dir.file("opened");
    // Another program, started beforehand; it opens the file when told to.
    QProcess other;
    other.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sqlite3, sys\n"
                                "sys.stdin.readline()\n"
                                "c = sqlite3.connect(sys.argv[1])\n"
                                "c.execute('SELECT count(*) FROM Card_Info').fetchone()\n"
                                "open(sys.argv[2], 'w').close()\n"
                                "sys.stdin.readline()\n"),
                 QString::fromStdString(dir.database()), QString::fromStdString(opened)});
    QVERIFY(other.waitForStarted());
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    struct Spinning : clean::StepWork {
        QProcess& other;
        int steps = 0;
        std::int64_t spins = 0;
        explicit Spinning(QProcess& o) : other(o) {}
        bool step(clean::StepBudget& budget) override {
            if (++steps > 1)
                return true;
            other.write("open\n");
            other.waitForBytesWritten();
            while (!budget.spent())
                ++spins;
            return false;
        }
        void committed() override {}
        void undone() noexcept override {}
    } work(other);
    clean::StepSettings settings;
    // Long enough that only the newcomer ends the step.
    settings.loneStepTime = std::chrono::minutes(10);
    {
        clean::StepLoop loop(*database, settings);
        QVERIFY(loop.run(work));
        QCOMPARE(loop.stepsCutShort(), std::int64_t(1));
        QCOMPARE(loop.loneSteps(), std::int64_t(1));
        QCOMPARE(loop.steps(), std::int64_t(2));
        loop.finish();
    }
    QVERIFY(work.spins > 0);
    // Its open went through once the step was over.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(opened)), 20000);
    other.write("done\n");
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.exitCode(), 0);
}

// Another program that has written once during a press writes again at its own pace, and each
// of its commits would copy back, inside its own write, whatever log the press has left. So
// once it has written, while it still has the file open, the log is copied back after every
// step, not only after the steps that follow one of its commits.
void tst_Sweep::logStaysShortForAWriterThatCameBack() {
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {}, {"A"}, fixtures::kReferenceSchema, "wal");
    const std::string wrote = dir.file("wrote");
    QProcess other;
    other.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sqlite3, sys\n"
                                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                "c.execute('SELECT count(*) FROM Card_Info').fetchone()\n"
                                "sys.stdin.readline()\n"
                                "c.execute(\"INSERT INTO Card_Info (Card_Name) VALUES ('B')\")\n"
                                "open(sys.argv[2], 'w').close()\n"
                                "sys.stdin.readline()\n"),
                 QString::fromStdString(dir.database()), QString::fromStdString(wrote)});
    QVERIFY(other.waitForStarted());
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    // Wait for it to have the file open, so that every step has company.
    QTRY_VERIFY_WITH_TIMEOUT(database->othersMayWrite(), 20000);
    struct Writing : clean::StepWork {
        db::Database& db;
        QProcess& other;
        const std::string& wrote;
        int steps = 0;
        std::vector<std::int64_t> logAfter; // the log left between steps, after the other wrote
        Writing(db::Database& d, QProcess& o, const std::string& w) : db(d), other(o), wrote(w) {}
        bool step(clean::StepBudget&) override {
            db.Execute("INSERT INTO Card_Picture (Card_Name, Picture) VALUES (?1, zeroblob(20000))",
                       {db::Value::text("step" + std::to_string(steps))});
            return ++steps == 8;
        }
        void committed() override {}
        void undone() noexcept override {}
        void between(bool) override {
            if (steps == 2) {
                other.write("write\n");
                other.waitForBytesWritten();
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(wrote)), 20000);
            } else if (steps > 3) {
                logAfter.push_back(db.logBytes());
            }
        }
    } work(*database, other, wrote);
    {
        clean::StepLoop loop(*database, clean::StepSettings{});
        QVERIFY(loop.run(work));
        loop.finish();
    }
    QCOMPARE(work.logAfter, std::vector<std::int64_t>(4, 0));
    other.write("done\n");
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 9LL);
}

// A lone step is bound by what its changes may take, by the work's estimate until commits have
// told; but deletions change no more pages than the file has, so a file smaller than that bound
// is swept in one step, however dense its orphans.
void tst_Sweep::smallFileInOneLoneStep_data() {
    QTest::addColumn<std::string>("journal");
    QTest::newRow("WAL") << std::string("wal");
    QTest::newRow("rollback journal") << std::string("delete");
}

void tst_Sweep::smallFileInOneLoneStep() {
    QFETCH(std::string, journal);
    fixtures::AppDir dir;
    Names pictures;
    for (int i = 0; i < 3000; ++i)
        pictures.push_back("p" + std::to_string(i));
    fixtures::createCardDatabase(dir.database(), {}, pictures, fixtures::kReferenceSchema, journal);
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    struct Deleting : clean::StepWork {
        db::Database& db;
        std::int64_t next = 1;
        explicit Deleting(db::Database& d) : db(d) {}
        bool step(clean::StepBudget& budget) override {
            while (next <= 3000) {
                const std::int64_t rows =
                    db.Execute("DELETE FROM Card_Picture WHERE rowid = ?1", {db::Value::integer(next++)});
                if (budget.spent(rows, 3))
                    return next > 3000;
            }
            return true;
        }
        void committed() override {}
        void undone() noexcept override {}
    } work(*database);
    QCOMPARE(stepsWithoutTheClock(*database, work), std::int64_t(1));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 0LL);
}

// Under a rollback journal kept from step to step, a step after one that filled the journal is
// bound by what a change took so far. Changes that take many more pages than that must still
// end the step before the cache would have to spill them into the file mid-step, which would
// take the file's exclusive lock and pass for another program's write.
void tst_Sweep::changesDearerThanLearntStayInTheCache() {
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {}, {"A"}, fixtures::kReferenceSchema, "delete");
    // A row a page: the first step changes one page a change, 20 MiB of them.
    fixtures::runSql(dir.database(),
                     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 6000)"
                     " INSERT INTO Card_Picture (Card_Name, Picture) SELECT 'p' || i, zeroblob(3000)"
                     " FROM c");
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    struct Changing : clean::StepWork {
        db::Database& db;
        int steps = 0;
        std::int64_t next = 2;
        explicit Changing(db::Database& d) : db(d) {}
        bool step(clean::StepBudget& budget) override {
            // The first step changes a page a change; the others about ten pages of new content.
            const bool first = ++steps == 1;
            const std::string change = std::string("UPDATE Card_Picture SET Picture = zeroblob(") +
                                       (first ? "3001" : "40000") + ") WHERE rowid = ?1";
            while (next <= 6001) {
                const std::int64_t rows = db.Execute(change, {db::Value::integer(next++)});
                if (budget.spent(rows, 1))
                    break;
            }
            if (first)
                next = 2;
            return !first && next > 6001;
        }
        void committed() override {}
        void undone() noexcept override {}
    } work(*database);
    const std::int64_t steps = stepsWithoutTheClock(*database, work);
    QVERIFY2(steps > 2, qPrintable(QString::number(steps)));
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
    QCOMPARE(fixtures::queryInt(dir.database(),
                                "SELECT count(*) FROM Card_Picture WHERE length(Picture) = 40000"),
             6000LL);
}

QTEST_GUILESS_MAIN(tst_Sweep)
#include "tst_sweep.moc"
