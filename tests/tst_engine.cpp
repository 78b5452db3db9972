// The engine layer over a card database: what open refuses and what it leaves alone, how a
// recordset walks its rows, how statements take their values, and how a walk goes on while
// rows are deleted under it.

#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Recordset.h"
#include "db/Value.h"
#include "db/Writeback.h"
#include "policy/Messages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LockWaits.h"
#include "tests/support/Unwritable.h"

// Every C++ allocation of the process is counted, so that a walk that kept its rows would show.
namespace {
// Counted in usable bytes of the blocks, not in bytes asked for: malloc_usable_size gives the same
// figure at allocation and at release, so no size has to be stored beside a block and the total
// comes back to where it was.
std::atomic<long long> gLiveBytes{0};
// The highest value gLiveBytes has reached. It only rises while blocks are taken; walkMeasured
// sets it back to the live total before a walk, so that what came earlier does not count.
std::atomic<long long> gPeakBytes{0};

void* counted(std::size_t n) {
    // malloc may answer a request for zero bytes with null, which would look like a failure here,
    // while operator new must give a real pointer even for zero. Hence at least one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    // fetch_add returns the total from before the addition, so the size is added once more to get
    // the total with this block. With 1000 bytes live and a block of 24, it returns 1000 and live
    // becomes 1024.
    const long long live = gLiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                           static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeakBytes.load();
    // A failed exchange loads the current peak into the variable, so the loop ends either when
    // this thread has stored its value or when another has stored one at least as high. A plain
    // store could overwrite a higher peak with a lower one.
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void uncounted(void* p) noexcept {
    if (!p)
        return;
    // The size has to be read before free, since malloc_usable_size may only be asked about a
    // block that is still allocated.
    gLiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

// The replaced operators serve the whole program, the Qt and engine layers' C++ code included.
// They must stay together: a block from counted has to end in uncounted, or the live total drifts
// and the memory test measures nonsense. SQLite allocates in C and is measured by its own counters
// instead.
void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
// The size handed over by the compiler is ignored. It is the size asked for, which can be smaller
// than the usable size added in counted, so subtracting it would leave a remainder behind.
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace {

using fixtures::Name;
using Names = std::vector<Name>;

// Any name but "no index" gets the reference schema, so the test rows written as "index" need no
// entry of their own. The result refers to the fixtures' own strings and copies nothing.
const std::string& schemaNamed(const QString& name) {
    return name == QLatin1String("no index") ? fixtures::kNoIndexSchema
                                             : fixtures::kReferenceSchema;
}

Names names(const QStringList& list) {
    Names n;
    for (const QString& s : list)
        n.emplace_back(s.toStdString());
    return n;
}

bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

QString text(const db::Value& v) {
    return QString::fromStdString(fixtures::text(v));
}

QString nameOf(const std::shared_ptr<db::Recordset>& rs) {
    // Needs a query that returns Card_Name and a recordset that stands on a row; past the end it
    // raises NoCurrentRow, which readingPastTheEnd makes use of.
    return text(rs->Fields().Item("Card_Name").Value());
}

// A card database of n pictures with 100-byte blobs, made in one statement.
void createLargeDatabase(const std::string& path, int n) {
    // The fixture makes the empty tables; the rows follow in a single INSERT, which is far quicker
    // for 200000 of them than one statement per row.
    fixtures::createCardDatabase(path, {}, {});
    // The recursion starts at 1 and adds a row while k is below n, so n must be at least 1: even 0
    // would give one row. The number is padded to seven digits, card0000001 and so on, so that
    // text order and number order agree.
    fixtures::runSql(path, "WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i "
                           "WHERE k < " +
                               std::to_string(n) +
                               ") INSERT INTO Card_Picture (Card_Name, Picture) "
                               "SELECT printf('card%07d', k), randomblob(100) FROM i");
}

struct WalkPeak {
    std::int64_t rows = 0;
    long long heapBytes = 0;   // C++ allocations, above what was live before the walk
    long long engineBytes = 0; // SQLite's own allocations, likewise
};

// The baselines are taken after the database is open and before the recordset exists, so the
// difference is what the walk adds and not what an open connection costs.
WalkPeak walkMeasured(const std::string& path) {
    auto db = db::Database::open(path, clean::cardDatabase());
    WalkPeak m;
    const long long heapBefore = gLiveBytes.load();
    gPeakBytes.store(heapBefore);
    const long long engineBefore = sqlite3_memory_used();
    // The argument 1 sets SQLite's high-water mark back to what is in use now. Without it the mark
    // could still come from an earlier walk or from filling the file.
    sqlite3_memory_highwater(1);
    {
        auto rs = db->OpenRecordset("SELECT * FROM Card_Picture ORDER BY Card_Name");
        const std::int64_t count = rs->RecordCount();
        // The walk goes by the count taken beforehand. The last MoveNext steps off the last row,
        // which is allowed; one more would be refused.
        for (std::int64_t i = 0; i < count; ++i) {
            (void)rs->Fields().Item("Card_Name").Value();
            (void)rs->Fields().Item("Picture").Value();
            rs->MoveNext();
            ++m.rows;
        }
        // Both are peaks, so rows let go again before this point are still included. The argument
        // 0 reads SQLite's mark without resetting it.
        m.heapBytes = gPeakBytes.load() - heapBefore;
        m.engineBytes = sqlite3_memory_highwater(0) - engineBefore;
    }
    return m;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the table for the slot of the same name. Each row of that table is a run of its
// own, in a folder of its own made by AppDir, so rows share no files.
class tst_Engine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openRefuses_data();
    void openRefuses();
    void openWorks_data();
    void openWorks();
    void openKeepsJournalMode_data();
    void openKeepsJournalMode();
    void foreignKeys_data();
    void foreignKeys();
    void executeWaitsForAnotherWriter_data();
    void executeWaitsForAnotherWriter();
    void othersMayWrite_data();
    void othersMayWrite();
    void writebackKeepsTheLocks();

    void recordsetOrderAndCount_data();
    void recordsetOrderAndCount();
    void readingPastTheEnd_data();
    void readingPastTheEnd();
    void columnNames_data();
    void columnNames();
    void oneStatementOnly_data();
    void oneStatementOnly();
    void executeBindsValues_data();
    void executeBindsValues();

    void deletingWhileStreaming_data();
    void deletingWhileStreaming();
    void streamingKeepsMemoryFlat();
};

void tst_Engine::initTestCase() {
    // Before any connection is opened: the waits of all of them are seen.
    fixtures::watchLockWaits();
}

void tst_Engine::openRefuses_data() {
    // A key, not a file name: openRefuses builds the file that belongs to it. A key without a
    // branch there, such as "missing", leaves the folder without a database.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("number");
    QTest::addColumn<db::Error::Category>("category");
    // Besides the words to look for, this column decides how the row runs: with a cause given, the
    // file is opened as another user.
    QTest::addColumn<QString>("cause"); // a part of the words shown, when they name one

    // Engine refusals carry SQLite's extended result code.
    QTest::newRow("missing file") << "missing" << SQLITE_CANTOPEN << db::Error::Category::CantOpen
                                  << QString();
    QTest::newRow("a folder") << "folder" << SQLITE_CANTOPEN << db::Error::Category::CantOpen
                              << QString();
    // SQLite opens a file without looking into it and only finds at the first read that the header
    // is not its own. An open that did not read would let this file and the random bytes through.
    QTest::newRow("text file") << "text" << SQLITE_NOTADB << db::Error::Category::NotADatabase
                               << QString();
    QTest::newRow("random bytes") << "random" << SQLITE_NOTADB << db::Error::Category::NotADatabase
                                  << QString();
    // For SQLite a file of zero bytes is a valid database without tables. The refusal therefore
    // has to come from the check for the card tables, not from the engine.
    QTest::newRow("empty file") << "empty" << db::errc::NotOfTheKind << db::Error::Category::Own
                                << QString();
    QTest::newRow("no Card_Info") << "no Card_Info" << db::errc::NotOfTheKind
                                  << db::Error::Category::Own << QString();
    QTest::newRow("no Card_Picture")
        << "no Card_Picture" << db::errc::NotOfTheKind << db::Error::Category::Own << QString();
    QTest::newRow("Card_Info without Card_Name")
        << "Card_Info without Card_Name" << db::errc::NotOfTheKind << db::Error::Category::Own
        << QString();
    QTest::newRow("Card_Picture without Card_Name")
        << "Card_Picture without Card_Name" << db::errc::NotOfTheKind << db::Error::Category::Own
        << QString();
    QTest::newRow("Card_Picture is a view")
        << "Card_Picture view" << db::errc::NotOfTheKind << db::Error::Category::Own << QString();
    QTest::newRow("read-only file")
        << "read-only" << db::errc::DatabaseReadOnly << db::Error::Category::Own << QString();
    QTest::newRow("read-only WAL file, folder writable")
        << "read-only wal" << db::errc::DatabaseReadOnly << db::Error::Category::Own << QString();
    // Reading a WAL file needs its shared-memory file beside it, which a read-only folder
    // cannot take; the file being read-only is still what the user has to hear.
    QTest::newRow("read-only WAL file in a read-only folder")
        << "read-only wal, read-only folder" << db::errc::DatabaseReadOnly
        << db::Error::Category::Own << QString();
    // Files that SQLite would read and then fail to write at the first deletion: the user hears
    // the real cause at start instead.
    QTest::newRow("log files of another user")
        << "log files of another user" << db::errc::DatabaseReadOnly << db::Error::Category::Own
        << "ZA_ZELPH.mdb can only be read: the files beside it (ZA_ZELPH.mdb-wal, "
           "ZA_ZELPH.mdb-shm) belong to another user.";
    QTest::newRow("hot journal in a read-only folder")
        << "hot journal in a read-only folder" << db::errc::DatabaseReadOnly
        << db::Error::Category::Own
        << "The folder of ZA_ZELPH.mdb can only be read: the cleaner must be able to roll back "
           "the change that was cut short, whose journal ZA_ZELPH.mdb-journal lies beside the "
           "database.";
    QTest::newRow("link to a file in a read-only folder")
        << "link to a file in a read-only folder" << db::errc::DatabaseReadOnly
        << db::Error::Category::Own << "The folder of ZA_ZELPH.mdb can only be read";
}

// Each run builds the file, keeps its bytes, opens it with the rights the row asks for, and then
// checks the error from several sides: number, source, category, the type of its facts and the
// words the user sees. At the end the bytes must be the same as before.
void tst_Engine::openRefuses() {
    QFETCH(QString, file);
    QFETCH(int, number);
    QFETCH(db::Error::Category, category);
    QFETCH(QString, cause);

    fixtures::AppDir dir;
    const std::string path = dir.database();
    const std::string cards = "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY);";
    const std::string pictures = "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, "
                                 "Card_Name TEXT, Picture BLOB);";
    if (file == "folder") {
        QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    } else if (file == "text") {
        fixtures::writeFile(path, "Card_Name;Picture\r\nA;B\r\n");
    } else if (file == "random") {
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 rng(7);
        QByteArray bytes(8192, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        fixtures::writeFile(path, bytes);
    } else if (file == "empty") {
        fixtures::writeFile(path, {});
    } else if (file == "no Card_Info") {
        fixtures::createCardDatabase(path, {}, {}, pictures);
    } else if (file == "no Card_Picture") {
        fixtures::createCardDatabase(path, {}, {}, cards);
    } else if (file == "Card_Info without Card_Name") {
        fixtures::createCardDatabase(path, {}, {},
                                     "CREATE TABLE Card_Info (Name TEXT PRIMARY KEY);" + pictures);
    } else if (file == "Card_Picture without Card_Name") {
        // The table has a column whose name begins with Card_Name but none of exactly that name,
        // so a check that compared only the beginning would accept it.
        fixtures::createCardDatabase(
            path, {}, {},
            cards + "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Name TEXT, "
                    "Card_Name_Of_Picture TEXT, Picture BLOB);");
    } else if (file == "Card_Picture view") {
        // The view offers all the columns looked for, so only a check that also asks for the kind
        // of object can refuse it.
        fixtures::createCardDatabase(
            path, {}, {},
            cards + "CREATE TABLE Pictures (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, "
                    "Picture BLOB);"
                    "CREATE VIEW Card_Picture AS SELECT * FROM Pictures;");
    } else if (file.startsWith("read-only")) {
        // Three keys begin this way. Only the plain "read-only" gets a rollback journal; the two
        // others are WAL files, for which reading alone already needs a file beside the database.
        fixtures::createCardDatabase(path, {"A"}, {"A"}, fixtures::kReferenceSchema,
                                     file == "read-only" ? "delete" : "wal");
    } else if (file == "log files of another user") {
        fixtures::createCardDatabase(path, {"A"}, {"A"});
        fixtures::leaveLogFiles(path);
    } else if (file == "hot journal in a read-only folder") {
        fixtures::leaveHotJournal(path);
    } else if (file == "link to a file in a read-only folder") {
        QVERIFY(QDir().mkdir(QString::fromStdString(dir.file("elsewhere"))));
        // The database lies in a folder of its own and the link to it in the program's folder.
        // That way the two folders can have different owners, and only the one of the real file
        // stands in the way.
        fixtures::createCardDatabase(dir.file("elsewhere/cards.mdb"), {"A"}, {"A", "B"},
                                     fixtures::kReferenceSchema, "delete");
        QVERIFY(QFile::link(QString::fromStdString(dir.file("elsewhere/cards.mdb")),
                            QString::fromStdString(path)));
    }

    // Taken before any change of user or rights, so that the bytes can be read whatever the row
    // sets up next.
    const QByteArray before = fixtures::fileBytes(path);
    const QByteArray journalBefore = fixtures::fileBytes(path + "-journal");
    std::optional<db::Error> error;
    if (!cause.isEmpty()) {
        // Run as another user than the one who made the files; the cleaner's own files and
        // folders are handed to it, the rest stays the maker's.
        fixtures::AsNobody as;
        if (!as.holds())
            QSKIP("Files of another user can only be made by root.");
        // What is left out of this list is what stands in the way. With the hot journal it is the
        // folder, while the database and its journal are handed over; with the log files it is the
        // -wal and -shm files; with the link it is the folder "elsewhere", though the file in it
        // is handed over.
        std::vector<std::string> owned;
        if (file != "hot journal in a read-only folder")
            owned.push_back(dir.path());
        owned.push_back(file.startsWith("link") ? dir.file("elsewhere/cards.mdb") : path);
        if (file.startsWith("hot journal"))
            owned.push_back(path + "-journal");
        as.enterOwning(dir.path(), owned);
        error = fixtures::raised([&] { db::Database::open(path, clean::cardDatabase()); });
    } else if (file.startsWith("read-only")) {
        // The last argument is false only for the key that ends in "read-only folder"; the two
        // other read-only rows pass true.
        fixtures::Unwritable readOnly(dir.path(), path, !file.endsWith("read-only folder"));
        if (!readOnly.holds())
            QSKIP("No way to make a file read-only for this user here.");
        error = fixtures::raised([&] { db::Database::open(path, clean::cardDatabase()); });
    } else {
        error = fixtures::raised([&] { db::Database::open(path, clean::cardDatabase()); });
    }

    // This has to come before the error is used: the macro leaves the test when it fails, and what
    // follows reads through an optional that would be empty.
    QVERIFY2(error, "open accepted the file");
    QCOMPARE(error->number(), number);
    QCOMPARE(error->source(), std::string("Database"));
    QCOMPARE(error->category(), category);
    // The program's own refusals name the file in their facts, the engine's in what was being
    // done, beside the engine's words.
    const std::any& facts = error->facts();
    // any_cast on a pointer gives null when another type is stored, so the chain picks the branch
    // by what the error really carries. An error of the program's own category that carries
    // neither of the first two types fails in the last branch.
    if (const auto* f = std::any_cast<clean::NotACardDatabase>(&facts)) {
        QCOMPARE(f->file, std::string("ZA_ZELPH.mdb"));
    } else if (const auto* f = std::any_cast<db::ReadOnlyFacts>(&facts)) {
        QCOMPARE(f->file, std::string("ZA_ZELPH.mdb"));
    } else {
        const auto* engine = std::any_cast<db::EngineFailure>(&facts);
        QVERIFY2(category != db::Error::Category::Own && engine, error->what());
        QCOMPARE(engine->doing.subject, std::string("ZA_ZELPH.mdb"));
        QVERIFY(!engine->engineWords.empty());
    }
    // The number and the type of the facts must agree in both directions. NotOfTheKind without
    // NotACardDatabase fails, and so does NotACardDatabase under another number; the next
    // comparison does the same for the read-only refusal.
    QCOMPARE(number == db::errc::NotOfTheKind,
             std::any_cast<clean::NotACardDatabase>(&facts) != nullptr);
    QCOMPARE(number == db::errc::DatabaseReadOnly,
             std::any_cast<db::ReadOnlyFacts>(&facts) != nullptr);
    const QString shown = messages::description(*error);
    QVERIFY2(shown.contains(QStringLiteral("ZA_ZELPH.mdb")), qPrintable(shown));
    // Rows that name no cause pass here, since every string contains an empty one.
    QVERIFY2(shown.contains(cause), qPrintable(shown));
    // Refusing a file never creates or changes it, nor rolls back its journal.
    QCOMPARE(fixtures::fileBytes(path + "-journal"), journalBefore);
    if (file == "missing")
        QVERIFY(!exists(path));
    else
        QCOMPARE(fixtures::fileBytes(path), before);
}

void tst_Engine::openWorks_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("link to a file in the same folder") << "link, same folder";
    // SQLite keeps the journal beside the file the link leads to: that folder is the one that
    // must take it.
    QTest::newRow("link in a read-only folder to a file in a writable one")
        << "link in a read-only folder";
    QTest::newRow("log files of another user that anyone may write") << "shared log files";
}

// Opening alone would not show that the file can be written, so each row also deletes a picture
// and looks for the result in the file the link leads to.
void tst_Engine::openWorks() {
    QFETCH(QString, file);
    fixtures::AppDir dir;
    const std::string path = dir.database();
    // For the link rows the database path is only a link, made before the file it leads to exists;
    // the fixture then creates the database at the target. Otherwise both names mean the same
    // file.
    const std::string target = file.startsWith("link") ? dir.file("elsewhere/cards.mdb") : path;
    if (file.startsWith("link")) {
        QVERIFY(QDir().mkdir(QString::fromStdString(dir.file("elsewhere"))));
        QVERIFY(QFile::link(QString::fromStdString(target), QString::fromStdString(path)));
    }
    fixtures::createCardDatabase(target, {"A"}, {"A", "B"}, fixtures::kReferenceSchema,
                                 file == "shared log files" ? "wal" : "delete");
    if (file == "shared log files") {
        // The log files still belong to the user who made them; mode 0666 lets everyone write
        // them. Compared with the refused row of the same kind, this shows that the right to write
        // counts and not the owner.
        fixtures::leaveLogFiles(path);
        ::chmod((path + "-wal").c_str(), 0666);
        ::chmod((path + "-shm").c_str(), 0666);
    }

    fixtures::AsNobody as;
    if (file != "link, same folder") {
        if (!as.holds())
            QSKIP("Files of another user can only be made by root.");
        // Only the folder of the real file and the file itself are handed over. For the link row
        // the folder holding the link stays with its maker, so an open that looked at the link's
        // folder would refuse it.
        as.enterOwning(dir.path(), {db::folderOf(target), target});
    }
    // No deletion can report -1, so a value still standing here shows that Execute did not return.
    std::int64_t changed = -1;
    const auto error = fixtures::raised([&] {
        auto db = db::Database::open(path, clean::cardDatabase());
        changed =
            db->Execute("DELETE FROM Card_Picture WHERE Card_Name = ?1", {db::Value::text("B")});
    });
    // Back to the first user before anything is checked, so that the file is read with the rights
    // it was made with.
    as.leave();
    QVERIFY2(!error, error ? error->description().c_str() : "");
    QCOMPARE(changed, std::int64_t(1));
    QCOMPARE(fixtures::pictureNames(target), std::vector<std::string>{"A"});
}

void tst_Engine::openKeepsJournalMode_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("wal stays wal") << "wal";
    QTest::newRow("delete stays delete") << "delete";
}

void tst_Engine::openKeepsJournalMode() {
    QFETCH(QString, mode);
    fixtures::AppDir dir;
    const std::string path = dir.database();
    fixtures::createCardDatabase(path, {"A"}, {"A", "B", "C"}, fixtures::kReferenceSchema,
                                 mode.toStdString());
    // Checks the fixture first: if the file had not been created in this mode, finding it in the
    // mode afterwards would prove nothing.
    QCOMPARE(fixtures::queryText(path, "PRAGMA journal_mode"), mode.toStdString());
    {
        auto db = db::Database::open(path, clean::cardDatabase());
        QCOMPARE(
            db->Execute("DELETE FROM Card_Picture WHERE Card_Name = ?1", {db::Value::text("B")}),
            std::int64_t(1));
        // Asked while the database is still open, because SQLite normally removes the log when the
        // last connection closes.
        if (mode == "delete")
            QVERIFY(!exists(path + "-wal"));
    }
    // The block above has closed the engine's connection, so this and the next checks see what it
    // left in the file.
    QCOMPARE(fixtures::queryText(path, "PRAGMA journal_mode"), mode.toStdString());
    // Byte 18 of the header is 2 for a WAL file and 1 for a rollback journal.
    QCOMPARE(int(fixtures::fileBytes(path).at(18)), mode == "wal" ? 2 : 1);
    QCOMPARE(fixtures::pictureNames(path), (std::vector<std::string>{"A", "C"}));
}

void tst_Engine::foreignKeys_data() {
    // How the notes table refers to a picture; none: a plain column that declares nothing.
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("deleted"); // -1: the sweep stops with the constraint's error
    QTest::addColumn<int>("number");  // of that error
    QTest::addColumn<QStringList>("picturesLeft");
    QTest::addColumn<int>("notesLeft");
    QTest::addColumn<int>("nullNotes");

    const QString key = "REFERENCES Card_Picture (Picture_ID)";
    const QStringList all{"A", "B", "C", "D"};
    // Orphans are B and D, hence 2 deleted. B has two of the three notes: CASCADE takes them along
    // and leaves 1, while SET NULL keeps all 3 and empties the reference in 2.
    QTest::newRow("cascade") << key + " ON DELETE CASCADE" << 2 << 0 << QStringList{"A", "C"} << 1
                             << 0;
    QTest::newRow("set null") << key + " ON DELETE SET NULL" << 2 << 0 << QStringList{"A", "C"} << 3
                              << 2;
    // SQLite refuses a RESTRICT through a trigger of its own, with that number.
    QTest::newRow("restrict") << key + " ON DELETE RESTRICT" << -1 << SQLITE_CONSTRAINT_TRIGGER
                              << all << 3 << 0;
    // All four pictures stay, D included, although no note refers to it: the sweep that meets the
    // refusal keeps nothing of what it deleted.
    QTest::newRow("no action") << key << -1 << SQLITE_CONSTRAINT_FOREIGNKEY << all << 3 << 0;
    // A deferred key lets the DELETE itself pass and is checked at the commit, so the error comes
    // at a later moment than in the row above; number and outcome must still be the same.
    QTest::newRow("no action, deferred") << key + " DEFERRABLE INITIALLY DEFERRED" << -1
                                         << SQLITE_CONSTRAINT_FOREIGNKEY << all << 3 << 0;
    // Without a declared key the engine leaves the notes alone: 3 remain, none is null, and two
    // still hold the number 2.
    QTest::newRow("none") << QString() << 2 << 0 << QStringList{"A", "C"} << 3 << 0;
}

// The notes of pictures 2 (B, an orphan) and 3 (C, whose card exists) in a table of the file.
void tst_Engine::foreignKeys() {
    QFETCH(QString, reference);
    QFETCH(int, deleted);
    QFETCH(int, number);
    QFETCH(QStringList, picturesLeft);
    QFETCH(int, notesLeft);
    QFETCH(int, nullNotes);

    fixtures::AppDir dir;
    const std::string path = dir.database();
    // Picture_ID is counted up in the order of insertion, so A to D become 1 to 4 and the notes
    // can name B as 2 and C as 3. An empty reference leaves a plain INTEGER column, which is valid
    // SQL as well.
    fixtures::createCardDatabase(path, names({"A", "C"}), names({"A", "B", "C", "D"}),
                                 fixtures::kReferenceSchema +
                                     "CREATE TABLE Card_Picture_Note (Note_ID INTEGER PRIMARY KEY, "
                                     "Picture_ID INTEGER " +
                                     reference.toStdString() + ", Note TEXT);");
    fixtures::runSql(path, "INSERT INTO Card_Picture_Note (Picture_ID, Note) VALUES "
                           "(2, 'b'), (2, 'b again'), (3, 'c')");
    auto db = db::Database::open(path, clean::cardDatabase());

    // Stays -1 if the sweep raises an error; it is only compared in the branch where none was
    // raised.
    std::int64_t count = -1;
    const auto error = fixtures::raised([&] { count = clean::sweepOrphanPictures(*db).deleted; });
    if (deleted < 0) {
        QVERIFY(error);
        QCOMPARE(error->number(), number);
        QCOMPARE(error->source(), std::string("Database"));
        // The table whose key refused it is told with the engine's words.
        const auto* refusal = std::any_cast<db::ForeignKeyRefusal>(&error->facts());
        QVERIFY2(refusal, error->what());
        QCOMPARE(refusal->referring, std::vector<std::string>{"Card_Picture_Note"});
        QCOMPARE(refusal->engine.doing.action, db::Doing::Action::ChangeDatabase);
        QCOMPARE(refusal->engine.engineWords, std::string("FOREIGN KEY constraint failed"));
    } else {
        QVERIFY2(!error, error ? error->description().c_str() : "");
        QCOMPARE(count, std::int64_t(deleted));
    }
    // Closes the engine's connection first, so that the checks below read the file after its work
    // has ended.
    db.reset();
    QStringList left;
    for (const auto& n : fixtures::pictureNames(path))
        left << QString::fromStdString(n);
    QCOMPARE(left, picturesLeft);
    QCOMPARE(fixtures::queryInt(path, "SELECT count(*) FROM Card_Picture_Note"),
             (long long)notesLeft);
    QCOMPARE(
        fixtures::queryInt(path, "SELECT count(*) FROM Card_Picture_Note WHERE Picture_ID IS NULL"),
        (long long)nullNotes);
    // The cleaner leaves no note pointing at a picture that is gone.
    QCOMPARE(fixtures::queryText(path, "SELECT count(*) FROM pragma_foreign_key_check"),
             std::string("0"));
}

void tst_Engine::executeWaitsForAnotherWriter_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("wal") << "wal";
    QTest::newRow("delete") << "delete";
}

// Three connections meet on one file: the writer that holds the lock, an impatient one that proves
// it, and the engine's, which has to wait. A second thread lets the writer commit only after the
// wait has been seen, so the test does not depend on timing.
void tst_Engine::executeWaitsForAnotherWriter() {
    QFETCH(QString, mode);
    fixtures::AppDir dir;
    const std::string path = dir.database();
    fixtures::createCardDatabase(path, {"A"}, {"A"}, fixtures::kReferenceSchema,
                                 mode.toStdString());
    auto db = db::Database::open(path, clean::cardDatabase());

    // The card application in the middle of a write: its row is not committed yet.
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and not at the first change. The row 'late'
    // stays invisible to the other connections until the commit.
    QCOMPARE(sqlite3_exec(writer,
                          "BEGIN IMMEDIATE; INSERT INTO Card_Picture (Card_Name) VALUES ('late')",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // A connection that does not wait is turned away: the lock is real.
    sqlite3* impatient = nullptr;
    // A fresh SQLite connection has no busy timeout, so it gets SQLITE_BUSY at once. It is closed
    // before the engine's turn and takes no part in the waiting.
    QCOMPARE(sqlite3_open(path.c_str(), &impatient), SQLITE_OK);
    QCOMPARE(sqlite3_exec(impatient, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(impatient);

    // The writer commits once the deletion is waiting for it, and not before. Between its
    // tries the deletion may hold a read for a moment, which a commit under a rollback journal
    // waits out as the card application's would.
    const long long waitsBefore = fixtures::lockWaits();
    // This and the result of the commit are written by the thread and read here only after join,
    // which orders the two; no atomic is needed.
    bool waited = false;
    int committed = SQLITE_ERROR;
    // From here on the writer's connection belongs to the thread, which also closes it. The
    // variables caught by reference outlive it because join comes before the function ends.
    std::thread finish([writer, waitsBefore, &waited, &committed] {
        waited = fixtures::waitForLockWait(waitsBefore);
        // Up to a minute for the commit. Under a rollback journal it needs the file to itself, and
        // a read held for a moment by the deletion would otherwise make it fail with SQLITE_BUSY.
        sqlite3_busy_timeout(writer, 60000);
        committed = sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
    });
    // The deletion can only find the row once the writer has committed it.
    std::int64_t changed = -1;
    // An error is caught and kept instead of leaving the function: a std::thread destroyed before
    // it is joined ends the whole program.
    const auto error = fixtures::raised([&] {
        changed =
            db->Execute("DELETE FROM Card_Picture WHERE Card_Name = ?1", {db::Value::text("late")});
    });
    // For the same reason the join comes before the first check, since a check that fails returns
    // from the test at once.
    finish.join();
    QVERIFY2(waited, "the deletion never waited for the writer");
    QCOMPARE(committed, SQLITE_OK);
    QVERIFY2(!error, error ? error->description().c_str() : "");
    QCOMPARE(changed, std::int64_t(1));
    QCOMPARE(fixtures::pictureNames(path), std::vector<std::string>{"A"});
}

void tst_Engine::othersMayWrite_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("wal") << "wal";
    QTest::newRow("delete") << "delete";
}

// Whether a sweep must leave a gap between its steps: exactly while another process has the
// file open. In WAL mode each such process holds a lock on the log's shared memory, whatever
// this one holds itself; under a rollback journal a file lease tells, which a second
// descriptor of this process's own denies as well: in doubt, a gap.
void tst_Engine::othersMayWrite() {
    QFETCH(QString, mode);
    const bool wal = mode == "wal";
    fixtures::AppDir dir;
    const std::string path = dir.database();
    fixtures::createCardDatabase(path, {"A"}, {"A"}, fixtures::kReferenceSchema,
                                 mode.toStdString());
    auto db = db::Database::open(path, clean::cardDatabase());
    // Makes the connection really read the file before it is asked. The recordset is a temporary,
    // so the test keeps no walk open while the question is put.
    db->OpenRecordset("SELECT * FROM Card_Info")->AtEnd();
    QCOMPARE(db->othersMayWrite(), false);
    // A second connection of this process is no other program, but only WAL mode can tell.
    sqlite3* own = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &own), SQLITE_OK);
    // sqlite3_open alone reads nothing. The query makes this connection use the file, and in WAL
    // mode join the shared memory, so that it can be noticed at all.
    QCOMPARE(sqlite3_exec(own, "SELECT count(*) FROM Card_Info", nullptr, nullptr, nullptr),
             SQLITE_OK);
    // The two modes differ here: under WAL the answer stays false, under a rollback journal the
    // second descriptor makes it true. After the close both say false again.
    QCOMPARE(db->othersMayWrite(), !wal);
    sqlite3_close(own);
    QCOMPARE(db->othersMayWrite(), false);

    // Another program that has read the file and now sits idle.
    const std::string marker = dir.file("reading");
    QProcess other;
    // Needs the sqlite3 command-line shell on the search path. It takes its commands from standard
    // input, so it stays open after the first one.
    other.start(QStringLiteral("sqlite3"), {QString::fromStdString(path)});
    QVERIFY(other.waitForStarted());
    // The order matters: the marker is touched only after the query has been run, so once it
    // exists the other process has read the file. The sleep then keeps the shell idle with the
    // file open, longer than the next check needs.
    other.write(QByteArray::fromStdString("SELECT count(*) FROM Card_Info;\n.shell touch '" +
                                          marker + "'\n.shell sleep 30\n"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(marker)), 60000);
    QVERIFY(db->othersMayWrite());
    // Killed instead of waiting for the sleep to end. Its locks go only when the process is gone,
    // so waitForFinished must come before the last question.
    other.kill();
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(db->othersMayWrite(), false);
}

// Another process's view of whether this one holds SQLite's reserved lock on the file.
namespace {
// Asks from a child process because F_GETLK never reports the locks of the process that asks, and
// a child made by fork does not inherit them. A failed fork, a file that cannot be opened and a
// child that ended abnormally all count as "not held".
bool reservedLockHeld(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        // Opened in the child on purpose. Closing any descriptor of the file in the parent would
        // drop the parent's locks, the very thing this test watches for.
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock probe {};
        // A write lock collides with any lock on the byte, shared or exclusive, so nothing held
        // there is missed. F_GETLK only asks and takes no lock, so a read-only descriptor is
        // enough.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000001; // SQLite's reserved byte
        probe.l_len = 1;
        // F_GETLK changes l_type to F_UNLCK when nothing is in the way; any other value means the
        // lock is held, told as exit code 0. _exit ends the child without running the exit
        // handlers and buffers it copied from the test.
        _exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
} // namespace

// Starting the disk on the writes works through SQLite's own descriptors: a descriptor of its
// own on the file, once closed, would drop every lock SQLite holds on it.
void tst_Engine::writebackKeepsTheLocks() {
    fixtures::AppDir dir;
    const std::string path = dir.database();
    // The rollback journal is needed here: only in that mode does an open write transaction hold
    // the reserved byte and keep a -journal file beside the database.
    fixtures::createCardDatabase(path, {"A", "B"}, {"A", "B", "gone"}, fixtures::kReferenceSchema,
                                 "delete");
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM Card_Picture WHERE Card_Name = 'gone'",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    QVERIFY(QFile::exists(QString::fromStdString(path + "-journal")));
    // The lock must be seen before the writeback starts, or finding it later would say nothing
    // about the writeback.
    QVERIFY(reservedLockHeld(path));
    {
        db::Writeback writeback;
        writeback.start({path, path + "-journal"});
        // Several of its rounds, each of which finds both files open in this process.
        QTRY_VERIFY_WITH_TIMEOUT(writeback.started() >= 6, 120000);
        // Asked once while the writeback is at work and once more below, after it has been stopped
        // and destroyed: a descriptor closed at the end would drop the lock just as one closed
        // between rounds.
        QVERIFY(reservedLockHeld(path));
        writeback.stop();
    }
    QVERIFY(reservedLockHeld(path));
    QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // After the commit the lock is gone, which also shows that the probe can answer no.
    QVERIFY(!reservedLockHeld(path));
    sqlite3_close(db);
}

void tst_Engine::recordsetOrderAndCount_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("expected");

    // Names are compared byte by byte, so capitals come before small letters: "Pear" stands before
    // "apple", and "Apple" and "apple" are two names.
    QTest::newRow("cards ascending")
        << "SELECT Card_Name FROM Card_Info ORDER BY Card_Name" << QStringList()
        << QStringList{"Apple", "Pear", "apple", "zebra"};
    QTest::newRow("cards descending")
        << "SELECT Card_Name FROM Card_Info ORDER BY Card_Name DESC" << QStringList()
        << QStringList{"zebra", "apple", "Pear", "Apple"};
    // Ghost has no card and is still listed: the query reads the pictures alone. The closing
    // semicolon is allowed because no second statement follows it.
    QTest::newRow("pictures with duplicates, closing semicolon")
        << "SELECT * FROM Card_Picture ORDER BY Card_Name ASC;" << QStringList()
        << QStringList{"Apple", "Ghost", "Ghost", "Pear", "Pear", "Pear"};
    QTest::newRow("a value as parameter")
        << "SELECT * FROM Card_Picture WHERE Card_Name = ?1" << QStringList{"Pear"}
        << QStringList{"Pear", "Pear", "Pear"};
    QTest::newRow("one row") << "SELECT Card_Name FROM Card_Info WHERE Card_Name = 'zebra'"
                             << QStringList() << QStringList{"zebra"};
    QTest::newRow("empty result")
        << "SELECT * FROM Card_Picture WHERE Card_Name = 'nobody' ORDER BY Card_Name"
        << QStringList() << QStringList();
}

void tst_Engine::recordsetOrderAndCount() {
    QFETCH(QString, query);
    QFETCH(QStringList, params);
    QFETCH(QStringList, expected);

    fixtures::AppDir dir;
    // Inserted out of order, so a sorted result can only come from the query and not from the
    // order of the rows in the file.
    fixtures::createCardDatabase(dir.database(), names({"zebra", "Apple", "apple", "Pear"}),
                                 names({"Pear", "Ghost", "Apple", "Pear", "Ghost", "Pear"}));
    auto db = db::Database::open(dir.database(), clean::cardDatabase());
    std::vector<db::Value> values;
    for (const QString& p : params)
        values.push_back(db::Value::text(p.toStdString()));

    auto rs = db->OpenRecordset(query.toStdString(), values);
    // Counted exactly before any move, and the count does not move the cursor.
    QCOMPARE(rs->RecordCount(), std::int64_t(expected.size()));
    // The recordset stands on its first row as soon as it is opened, without a first move; an
    // empty one is at its end from the start.
    QCOMPARE(rs->AtEnd(), expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(nameOf(rs), expected.first());
    QCOMPARE(rs->RecordCount(), std::int64_t(expected.size()));

    QStringList met;
    while (!rs->AtEnd()) {
        met << nameOf(rs);
        rs->MoveNext();
    }
    QCOMPARE(met, expected);
}

void tst_Engine::readingPastTheEnd_data() {
    QTest::addColumn<QString>("query");
    // Whether the column has been looked up while rows were still there. The refusal past the end
    // must be the same either way, so a lookup kept from an earlier row must not answer with old
    // data.
    QTest::addColumn<bool>("readOnTheWay");
    const QString cards = "SELECT Card_Name FROM Card_Info ORDER BY Card_Name";
    QTest::newRow("after the last row, names read on the way") << cards << true;
    QTest::newRow("after the last row, nothing read before") << cards << false;
    // WHERE 0 matches nothing, so the loop in the test never runs and the recordset is past its
    // end from the beginning.
    QTest::newRow("empty result") << "SELECT Card_Name FROM Card_Info WHERE 0" << false;
}

void tst_Engine::readingPastTheEnd() {
    QFETCH(QString, query);
    QFETCH(bool, readOnTheWay);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), names({"A", "B"}), {});
    auto db = db::Database::open(dir.database(), clean::cardDatabase());
    auto rs = db->OpenRecordset(query.toStdString());
    while (!rs->AtEnd()) {
        if (readOnTheWay)
            (void)nameOf(rs);
        rs->MoveNext();
    }

    const auto read = fixtures::raised([&] { (void)rs->Fields().Item("Card_Name").Value(); });
    QVERIFY(read);
    QCOMPARE(read->number(), db::errc::NoCurrentRow);
    QVERIFY(!read->description().empty());
    // Moving on from the end is refused like reading there, not silently ignored, and AtEnd must
    // still be true after both refusals.
    const auto move = fixtures::raised([&] { rs->MoveNext(); });
    QVERIFY(move);
    QCOMPARE(move->number(), db::errc::NoCurrentRow);
    QVERIFY(rs->AtEnd());
}

void tst_Engine::columnNames_data() {
    // Names are found whatever their case, as in SQL, but only as a whole: "card_name" is found,
    // "Card_Nam" is not.
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("known");
    QTest::newRow("as declared") << "Card_Name" << true;
    QTest::newRow("lower case") << "card_name" << true;
    QTest::newRow("upper case") << "CARD_NAME" << true;
    QTest::newRow("another column, mixed case") << "picture_id" << true;
    QTest::newRow("unknown") << "Card_Title" << false;
    QTest::newRow("prefix of a column") << "Card_Nam" << false;
    QTest::newRow("with a blank") << "Card Name" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Engine::columnNames() {
    QFETCH(QString, column);
    QFETCH(bool, known);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {}, names({"Pear"}));
    auto db = db::Database::open(dir.database(), clean::cardDatabase());
    auto rs = db->OpenRecordset("SELECT * FROM Card_Picture");

    std::optional<db::Value> value;
    const auto error =
        fixtures::raised([&] { value = rs->Fields().Item(column.toStdString()).Value(); });
    if (known) {
        QVERIFY2(!error, error ? error->description().c_str() : "");
        // The single row is the first of the table, so its Picture_ID is 1; the other known
        // spellings all mean Card_Name and give "Pear".
        QCOMPARE(text(*value), column.startsWith("picture", Qt::CaseInsensitive)
                                   ? QStringLiteral("1")
                                   : QStringLiteral("Pear"));
    } else {
        QVERIFY(error);
        QCOMPARE(error->number(), db::errc::NoSuchColumn);
        QVERIFY(error->description().find(column.toStdString()) != std::string::npos);
        // The recordset is still usable after the refusal.
        QCOMPARE(nameOf(rs), QStringLiteral("Pear"));
    }
}

void tst_Engine::oneStatementOnly_data() {
    // True runs the text through OpenRecordset, false through Execute. Both must take exactly one
    // statement, and OpenRecordset only one that reads.
    QTest::addColumn<bool>("query");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("number");

    QTest::newRow("query, then a drop")
        << true << "SELECT Card_Name FROM Card_Info; DROP TABLE Card_Info"
        << db::errc::BadStatement;
    QTest::newRow("query, then a delete")
        << true << "SELECT * FROM Card_Picture;\nDELETE FROM Card_Picture"
        << db::errc::BadStatement;
    // This statement gives back rows like a query and still writes, so a check for result columns
    // alone would let it through.
    QTest::newRow("query that writes")
        << true << "DELETE FROM Card_Picture RETURNING Card_Name" << db::errc::BadStatement;
    QTest::newRow("query that returns no rows")
        << true << "DELETE FROM Card_Picture" << db::errc::BadStatement;
    QTest::newRow("empty query") << true << " ; " << db::errc::BadStatement;
    QTest::newRow("delete, then a drop")
        << false << "DELETE FROM Card_Picture WHERE Card_Name = 'A'; DROP TABLE Card_Info"
        << db::errc::BadStatement;
    // The first statement deletes nothing and a comment stands before the second, so a check that
    // stopped at the comment would accept the text and the rest would be lost unseen.
    QTest::newRow("delete, comment, delete")
        << false << "DELETE FROM Card_Picture WHERE 0; /* */ DELETE FROM Card_Picture"
        << db::errc::BadStatement;
    // Here the engine itself refuses while preparing, so the number is SQLite's own and not
    // BadStatement.
    QTest::newRow("syntax error") << false << "DELETE Card_Picture" << SQLITE_ERROR;
}

void tst_Engine::oneStatementOnly() {
    QFETCH(bool, query);
    QFETCH(QString, sql);
    QFETCH(int, number);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), names({"A", "B"}), names({"A", "B", "C"}));
    auto db = db::Database::open(dir.database(), clean::cardDatabase());

    const auto error = fixtures::raised([&] {
        if (query)
            (void)db->OpenRecordset(sql.toStdString());
        else
            (void)db->Execute(sql.toStdString());
    });
    QVERIFY(error);
    QCOMPARE(error->number(), number);
    // The program's refusal says why; the engine's says it was preparing, with its words.
    if (number < db::errc::NoWorkgroupFile) {
        // Numbers below NoWorkgroupFile are taken as the engine's, and such an error has to carry
        // EngineFailure. The pointer is checked before the lines that read through it.
        const auto* engine = std::any_cast<db::EngineFailure>(&error->facts());
        QVERIFY2(engine, error->what());
        QCOMPARE(engine->doing.action, db::Doing::Action::PrepareStatement);
        QVERIFY(!engine->engineWords.empty());
    } else {
        QVERIFY(!error->description().empty());
    }
    // Nothing of the text ran.
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info"), 2LL);
    QCOMPARE(fixtures::pictureNames(dir.database()), (std::vector<std::string>{"A", "B", "C"}));
}

void tst_Engine::executeBindsValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("changed");
    QTest::addColumn<QStringList>("left");

    // The same text stands among the pictures in the test. Put into the SQL as it is, it would
    // close the quotes and drop a table; bound as a value, it is just the name of one picture.
    const QString injection = "'; DROP TABLE Card_Info; --";
    // Two of the seven pictures have this name, so five are left. "o'brien" is among them, because
    // = distinguishes case.
    QTest::newRow("an apostrophe")
        << "O'Brien" << qint64(2) << QStringList{"%", "OBrien", "o'brien", injection, "plain"};
    QTest::newRow("a statement in the value")
        << injection << qint64(1)
        << QStringList{"%", "O'Brien", "O'Brien", "OBrien", "o'brien", "plain"};
    // The percent sign is a wildcard only for LIKE. With = it matches just the picture named "%",
    // so one goes and six stay.
    QTest::newRow("a wildcard") << "%" << qint64(1) << QStringList{"O'Brien", "O'Brien", "OBrien",
                                                                   "o'brien", injection, "plain"};
    QTest::newRow("another case matches nothing")
        << "PLAIN" << qint64(0)
        << QStringList{"%", "O'Brien", "O'Brien", "OBrien", "o'brien", injection, "plain"};
    QTest::newRow("no such name") << "ghost" << qint64(0)
                                  << QStringList{"%",       "O'Brien", "O'Brien", "OBrien",
                                                 "o'brien", injection, "plain"};
}

void tst_Engine::executeBindsValues() {
    QFETCH(QString, name);
    QFETCH(qint64, changed);
    QFETCH(QStringList, left);

    fixtures::AppDir dir;
    const QStringList all{"plain",  "O'Brien", "'; DROP TABLE Card_Info; --", "o'brien", "O'Brien",
                          "OBrien", "%"};
    fixtures::createCardDatabase(dir.database(), names({"plain", "O'Brien"}), names(all));
    auto db = db::Database::open(dir.database(), clean::cardDatabase());

    const db::Value value = db::Value::text(name.toStdString());
    // The same bound value goes through both ways in, and the rows counted by the query must be as
    // many as the deletion then reports.
    auto rs = db->OpenRecordset("SELECT * FROM Card_Picture WHERE Card_Name = ?1", {value});
    QCOMPARE(rs->RecordCount(), std::int64_t(changed));
    // Ends the walk before the deletion, so the two are tested apart; deleting during a walk is
    // the matter of deletingWhileStreaming.
    rs.reset();
    QCOMPARE(db->Execute("DELETE FROM Card_Picture WHERE Card_Name = ?1", {value}),
             std::int64_t(changed));

    std::vector<std::string> expected;
    for (const QString& s : left)
        expected.push_back(s.toStdString());
    // The lists above are written for reading. Sorted by bytes, the name that begins with an
    // apostrophe moves up between "%" and "O'Brien", which is the order pictureNames returns.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fixtures::pictureNames(dir.database()), expected);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info"), 2LL);
}

// Each action deletes, at one step of the walk, every picture row of one name ("." for the name
// of the current row). "met" is what the walk reads, the row it stands on when deleting
// included. With the index the walk reads the table live; without it the engine sorts the rows
// into a result of its own before the first row, so rows deleted later are still met there.
void tst_Engine::deletingWhileStreaming_data() {
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QStringList>("pictures");
    // Each action is "step=name", with the steps counted from 0 by the rows the walk has met.
    // Several actions may name the same step.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("met");

    // Inserted out of order; sorted they read a b b b c d e.
    const QStringList pictures{"d", "b", "a", "c", "b", "e", "b"};
    const QStringList all{"a", "b", "b", "b", "c", "d", "e"};
    // Holds only what a walk over the index meets. Without the index the expectation is the full
    // list in each case, so it needs no member.
    struct Case {
        const char* name;
        QStringList actions;
        QStringList withIndex;
    };
    // Sorted, step 0 is a, steps 1 to 3 are b, then c, d and e. "1=." stands on the first b and
    // deletes all three; the index walk goes on with c, so it meets a, b, c, d, e. Deleting a and
    // b at step 4 changes nothing, since the walk is already past them.
    const Case cases[] = {
        {"current row, first", {"0=."}, all},
        {"current row, in the middle", {"4=."}, all},
        {"current row, last", {"6=."}, all},
        {"rows ahead", {"0=d"}, {"a", "b", "b", "b", "c", "e"}},
        {"several rows of the current name", {"1=."}, {"a", "b", "c", "d", "e"}},
        {"current name and rows ahead", {"1=.", "1=e"}, {"a", "b", "c", "d"}},
        {"every row ahead", {"0=b", "0=c", "0=d", "0=e"}, {"a"}},
        {"rows already passed", {"4=a", "4=b"}, all},
        {"each name as it is met", {"0=.", "1=.", "2=.", "3=.", "4=."}, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        QTest::addRow("index: %s", c.name) << "index" << pictures << c.actions << c.withIndex;
        // A finding, not a wish: the sorted result still holds the rows deleted ahead.
        const bool same = c.withIndex == all;
        QTest::addRow("no index: %s%s", c.name, same ? "" : ", deleted rows ahead still met")
            << "no index" << pictures << c.actions << all;
    }

    // Enough rows for the deletions to rewrite many pages of the table and its index.
    QStringList many;
    // Each i adds its own number and 7 times it modulo 3000, for 1 the names n0001 and n0007. As 7
    // and 3000 have no common factor, the second run also hits each number once: 6000 rows, 3000
    // names, two of each, inserted far apart. Four digits keep text order equal to number order.
    for (int i = 0; i < 3000; ++i)
        for (int k : {i, (i * 7) % 3000})
            many << QStringLiteral("n%1").arg(k, 4, 10, QLatin1Char('0'));
    QStringList manySorted = many;
    std::sort(manySorted.begin(), manySorted.end());
    QStringList everyStep;
    // One action for each of the 6000 rows. The index walk meets only 3000 of them, since each
    // deletion takes the second row of the name along, and the later actions are never reached.
    for (int i = 0; i < manySorted.size(); ++i)
        everyStep << QStringLiteral("%1=.").arg(i);
    // removeDuplicates keeps the first of each name and the order of the rest, so the list stays
    // sorted.
    QStringList once = manySorted;
    once.removeDuplicates();
    QTest::newRow("index: 6000 rows, each name as it is met")
        << "index" << many << everyStep << once;
    QTest::newRow("no index: 6000 rows, each name as it is met, deleted rows ahead still met")
        << "no index" << many << everyStep << manySorted;
}

void tst_Engine::deletingWhileStreaming() {
    QFETCH(QString, schema);
    QFETCH(QStringList, pictures);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, met);

    fixtures::AppDir dir;
    const std::string path = dir.database();
    fixtures::createCardDatabase(path, {}, names(pictures), schemaNamed(schema));
    auto db = db::Database::open(path, clean::cardDatabase());
    // No picture is named 'zzz', so the condition lets all rows through and only gives the query
    // its form.
    auto rs = db->OpenRecordset("SELECT * FROM Card_Picture WHERE Card_Name <> 'zzz' "
                                "ORDER BY Card_Name ASC");
    QCOMPARE(rs->RecordCount(), std::int64_t(pictures.size()));

    // Several actions can belong to one step, which a plain map would reduce to the last. "1=e" is
    // split at the sign into step 1 and the name e.
    QMultiMap<int, QString> at;
    for (const QString& a : actions)
        at.insert(a.section('=', 0, 0).toInt(), a.section('=', 1));

    QSet<QString> deleted;
    QStringList walked;
    for (int step = 0; !rs->AtEnd(); ++step) {
        // Name and number are copied before anything is deleted, to be compared with what the
        // recordset says afterwards.
        const QString name = nameOf(rs);
        const QString id = text(rs->Fields().Item("Picture_ID").Value());
        walked << name;
        // values returns the entries of a key with the latest first. Going through them backwards
        // restores the order in which the row lists them: for "1=." and "1=e" the current name
        // goes first, then e.
        const QList<QString> targets = at.values(step);
        for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
            const QString target = *it == "." ? name : *it;
            // Counted over another connection just before the deletion, which must report the same
            // number: 3 for b at step 1, and 0 when the walk over a sorted result meets a name
            // whose rows are already gone.
            const long long present =
                fixtures::queryInt(path, "SELECT count(*) FROM Card_Picture WHERE Card_Name = '" +
                                             target.toStdString() + "'");
            QCOMPARE(db->Execute("DELETE FROM Card_Picture WHERE Card_Name = ?1",
                                 {db::Value::text(target.toStdString())}),
                     std::int64_t(present));
            deleted.insert(target);
        }
        // The row it stands on reads as it was when the cursor reached it.
        QCOMPARE(nameOf(rs), name);
        QCOMPARE(text(rs->Fields().Item("Picture_ID").Value()), id);
        // The row under the cursor may be gone from the table by now; the move must still find the
        // next one, neither skipping a row nor meeting one twice.
        rs->MoveNext();
    }
    QCOMPARE(walked, met);

    std::vector<std::string> left;
    // Worked out from the names really deleted, not from the actions listed, because some actions
    // belong to steps the walk never reaches.
    for (const QString& p : pictures)
        if (!deleted.contains(p))
            left.push_back(p.toStdString());
    std::sort(left.begin(), left.end());
    QCOMPARE(fixtures::pictureNames(path), left);
}

// A walk holds only its current row: walking ten times the rows takes no more memory, neither
// in the program's allocations nor in the engine's.
void tst_Engine::streamingKeepsMemoryFlat() {
    // The counting itself must see an allocation, or the bounds below would prove nothing.
    {
        const long long before = gLiveBytes.load();
        // 16 MiB, far too long for the buffer inside a string, so it has to come from operator new
        // and show in the live total.
        const std::string block(16 << 20, 'x');
        QVERIFY(gLiveBytes.load() - before >= (16 << 20));
    }

    fixtures::AppDir dir;
    const std::string small = dir.file("small.mdb"), large = dir.file("large.mdb");
    // The files differ only in the number of rows, so a difference between the two peaks comes
    // from the length of the walk.
    createLargeDatabase(small, 20000);
    createLargeDatabase(large, 200000);

    const WalkPeak s = walkMeasured(small);
    const WalkPeak l = walkMeasured(large);
    // Both walks must have gone all the way, or a small peak could simply mean that few rows were
    // read.
    QCOMPARE(s.rows, std::int64_t(20000));
    QCOMPARE(l.rows, std::int64_t(200000));
    // If SQLite's memory statistics were switched off, its counters would stay at 0 and the
    // comparison below would pass without measuring anything.
    QVERIFY(s.engineBytes > 0);
    // 8 MiB, or 8388608 bytes. The large file has 180000 more rows with 100-byte blobs, so a walk
    // that kept them would need at least 18000000 bytes more and break the bound, while the noise
    // of caches stays under it.
    constexpr long long kBound = 8 << 20;
    QVERIFY2(
        l.heapBytes - s.heapBytes < kBound,
        qPrintable(QStringLiteral("heap peak %1 vs %2 bytes").arg(l.heapBytes).arg(s.heapBytes)));
    QVERIFY2(
        l.engineBytes - s.engineBytes < kBound,
        qPrintable(
            QStringLiteral("engine peak %1 vs %2 bytes").arg(l.engineBytes).arg(s.engineBytes)));
}

// Makes a main without a graphical application, so the tests run where there is no display. The
// moc file is included below because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_Engine)
#include "tst_engine.moc"
