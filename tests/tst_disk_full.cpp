// "Clean" on a file system with room for the card database and little more: a press needs
// room for a bounded log, not for a log that grows with the number of orphans, and one that
// runs out of room gives the room back and is taken up where it stopped by the next.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Restore.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/RecoveryFile.h"
#include "policy/Messages.h"
#include "tests/support/Fixtures.h"

namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;
// The most log a press may hold, whatever the page size.
constexpr std::int64_t kLogBound = 64 * kMiB;

std::int64_t sizeOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? std::int64_t(sb.st_size) : 0;
}

std::int64_t freeBytes(const std::string& dir) {
    struct statvfs vfs {};
    return ::statvfs(dir.c_str(), &vfs) == 0 ? std::int64_t(vfs.f_bavail) * vfs.f_frsize : -1;
}

// A tmpfs of its own, unmounted when the test ends however it ends. Needs root.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, std::int64_t bytes) : dir_(QString::fromStdString(dir)) {
        QDir().mkpath(dir_);
        mounted_ =
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=%1k").arg((bytes + 1023) / 1024),
                               QStringLiteral("tmpfs"), dir_}) == 0;
    }
    ~SmallDisk() {
        if (mounted_ && QProcess::execute(QStringLiteral("umount"), {dir_}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    QString dir_;
    bool mounted_ = false;
};

// Cards named card000000, card000001, ... each with a picture, and orphan names among them,
// each with one picture: the shape of a card database a card application leaves behind.
void makeCards(const std::string& path, int pageSize, int cards, int orphans) {
    fixtures::runSql(path, "PRAGMA page_size=" + std::to_string(pageSize) + ";" +
                               fixtures::kReferenceSchema +
                               "BEGIN;"
                               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < " +
                               std::to_string(cards - 1) +
                               ") INSERT INTO Card_Info (Card_Name) "
                               "SELECT printf('card%06d', i) FROM n;"
                               "INSERT INTO Card_Picture (Card_Name, Picture) "
                               "SELECT Card_Name, randomblob(100) FROM Card_Info;"
                               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < " +
                               std::to_string(orphans - 1) +
                               ") INSERT INTO Card_Picture (Card_Name, Picture) "
                               "SELECT printf('card%06d-orphan', i * " +
                               std::to_string(cards / orphans) +
                               "), randomblob(100) FROM n;"
                               "COMMIT; PRAGMA journal_mode=wal;");
}

// One press on the held database; the log's size is sampled at each deletion.
struct PressOutcome {
    std::optional<std::int64_t> deleted;
    std::optional<clean::SweepFailed> failure;
    std::int64_t peakLog = 0;
};

// logBound: as SweepHooks::logBound; 0 follows the room on the disk.
PressOutcome press(db::Database& database, std::int64_t logBound = 0) {
    PressOutcome p;
    clean::SweepHooks hooks;
    hooks.logBound = logBound;
    const std::string log = database.path() + "-wal";
    hooks.orphan = [&](const db::Value&) { p.peakLog = std::max(p.peakLog, sizeOf(log)); };
    try {
        p.deleted = clean::sweepOrphanPictures(database, hooks).deleted;
    } catch (const clean::SweepFailed& e) {
        p.failure = e;
    }
    return p;
}

} // namespace

class tst_DiskFull : public QObject {
    Q_OBJECT
private slots:
    void pressOnASmallDisk_data();
    void pressOnASmallDisk();
    void keepingOnASmallDisk();
    void pinnedReader_data();
    void pinnedReader();
};

void tst_DiskFull::pressOnASmallDisk_data() {
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("orphans");
    QTest::addColumn<int>("roomMiB");   // free for the press once the file is there
    QTest::addColumn<int>("fillerMiB"); // taken by another file, freed before the next press
    QTest::addColumn<bool>("mustFail");

    // The old design kept every deletion in the log until the end, about two pages per orphan
    // name: some 240 MB for 30,000 names on 4 KiB pages, 390 MB for 3,000 on 64 KiB pages.
    QTest::newRow("4 KiB pages, room for the bound") << 4096 << 100000 << 30000 << 80 << 0 << false;
    QTest::newRow("64 KiB pages, room for the bound") << 65536 << 20000 << 3000 << 80 << 0 << false;
    // A quarter of the room for the log: one press finishes with room for the file and 8 MB.
    QTest::newRow("4 KiB pages, room for the file and 8 MB")
        << 4096 << 100000 << 30000 << 8 << 0 << false;
    QTest::newRow("4 KiB pages, room for a few MB") << 4096 << 100000 << 30000 << 2 << 80 << true;
}

void tst_DiskFull::pressOnASmallDisk() {
    QFETCH(int, pageSize);
    QFETCH(int, cards);
    QFETCH(int, orphans);
    QFETCH(int, roomMiB);
    QFETCH(int, fillerMiB);
    QFETCH(bool, mustFail);

    fixtures::AppDir dir;
    const std::string made = dir.file("made.mdb");
    makeCards(made, pageSize, cards, orphans);
    QCOMPARE(fixtures::orphanRows(made), (long long)orphans);
    const std::int64_t dbBytes = sizeOf(made);

    // Room for the file, the log's index beside it and the rounding of tmpfs to pages, then
    // the room for the press and the filler.
    const std::int64_t diskBytes = dbBytes + kMiB + (roomMiB + fillerMiB) * kMiB;
    const std::string mount = dir.file("disk");
    SmallDisk disk(mount, diskBytes);
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root)");
    const std::string path = mount + "/ZA_ZELPH.mdb";
    QVERIFY(QFile::copy(QString::fromStdString(made), QString::fromStdString(path)));
    const std::string filler = mount + "/filler";
    if (fillerMiB > 0) {
        QFile f(QString::fromStdString(filler));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(int(kMiB), 'x');
        for (int i = 0; i < fillerMiB; ++i)
            QCOMPARE(f.write(block), qint64(block.size()));
    }
    qInfo("tmpfs %lld MiB, card database %.1f MB, free for the press %.1f MB",
          (long long)(diskBytes / kMiB), double(dbBytes) / 1e6, double(freeBytes(mount)) / 1e6);

    auto database = db::Database::open(path, clean::cardDatabase());
    const std::int64_t freeBefore = freeBytes(mount);
    // The log's bound follows the room there is; a press that must run out of room is given
    // the full bound, as if the room had gone to another program after the press looked.
    PressOutcome first = press(*database, mustFail ? kLogBound : 0);
    std::int64_t deletedBefore = 0;
    if (first.failure) {
        qInfo("the first press stopped: %s (peak log %.1f MB)", first.failure->what(),
              double(first.peakLog) / 1e6);
        QCOMPARE(first.failure->number(), SQLITE_FULL);
        deletedBefore = first.failure->deletedBefore();
        qInfo("deleted before %lld", (long long)deletedBefore);
        QVERIFY(deletedBefore > 0);
        QVERIFY(deletedBefore < orphans);
        QCOMPARE(fixtures::orphanRows(path), (long long)(orphans - deletedBefore));
        // The log is given back: the disk has as much room as before the press.
        QCOMPARE(sizeOf(path + "-wal"), std::int64_t(0));
        QVERIFY2(freeBytes(mount) >= freeBefore - kMiB / 4,
                 qPrintable(QString::number(freeBefore - freeBytes(mount))));
        if (fillerMiB > 0)
            QVERIFY(QFile::remove(QString::fromStdString(filler)));
        PressOutcome next = press(*database);
        QVERIFY2(!next.failure, next.failure ? next.failure->what() : "");
        QCOMPARE(*next.deleted, std::int64_t(orphans) - deletedBefore);
        first.peakLog = std::max(first.peakLog, next.peakLog);
    } else {
        QVERIFY2(!mustFail, "the press had more room than it was meant to");
        QCOMPARE(*first.deleted, std::int64_t(orphans));
    }
    qInfo("peak log %.2f MiB", double(first.peakLog) / double(kMiB));
    QVERIFY(first.peakLog <= kLogBound);
    // A quarter of the room at most, its file's header aside.
    if (!mustFail)
        QVERIFY(first.peakLog <= freeBefore / 4 + 32);
    database.reset();
    QCOMPARE(fixtures::orphanRows(path), 0LL);
    QCOMPARE(fixtures::queryInt(path, "SELECT count(*) FROM Card_Picture"), (long long)cards);
    QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
}

// The recovery file on a disk too small for the rows a press deletes: the press stops with an
// error that says so, the count is exact, and every row is in one of the two files, once.
void tst_DiskFull::keepingOnASmallDisk() {
    fixtures::AppDir dir;
    const std::string path = dir.database();
    makeCards(path, 4096, 2000, 400);
    // Pictures of three pages each: the rows to keep need some 5 MB.
    fixtures::runSql(path, "UPDATE Card_Picture SET Picture = randomblob(12000)"
                           " WHERE Card_Name LIKE '%-orphan'");
    const fixtures::PictureRows before = fixtures::pictureRows(path);
    const std::string mount = dir.file("disk");
    SmallDisk disk(mount, 2 * kMiB);
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root)");
    const std::string kept = mount + "/kept.sqlite";

    clean::RecoveryKeeper keeper({kept, {}, fixtures::kRecoveryKey, {}});
    clean::SweepHooks hooks;
    hooks.keeper = &keeper;
    // Steps of a dozen orphans or so, so that several fit before the disk is full.
    hooks.rowsPerStep = 60;
    auto database = db::Database::open(path, clean::cardDatabase());
    std::optional<clean::SweepFailed> failure;
    try {
        clean::sweepOrphanPictures(*database, hooks);
    } catch (const clean::SweepFailed& e) {
        failure = e;
    }
    database.reset();
    QVERIFY(failure);
    QCOMPARE(failure->number(), db::errc::NoRoomToKeep);
    QCOMPARE(failure->source(), std::string("Recovery"));
    QVERIFY2(messages::description(*failure).contains("needed about "),
             qPrintable(messages::description(*failure)));
    QVERIFY2(failure->deletedBefore() > 0 && failure->deletedBefore() < 400,
             std::to_string(failure->deletedBefore()).c_str());
    QCOMPARE(fixtures::orphanRows(path), 400LL - failure->deletedBefore());
    QCOMPARE(fixtures::together(fixtures::pictureRows(path), fixtures::keptRows(kept)), before);
    QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
    QCOMPARE(fixtures::queryText(kept, "PRAGMA integrity_check"), std::string("ok"));
}

// Another program's read held open for the whole press keeps the log from starting over: the
// press keeps the log under its bound by waiting between steps, goes on once the read ends, and
// stops with a clear error when it never does, the next press going on from there. Putting
// kept rows back steps the same way.
void tst_DiskFull::pinnedReader_data() {
    QTest::addColumn<bool>("restore"); // else a press
    QTest::addColumn<bool>("letsGo");
    QTest::addColumn<bool>("smallDisk"); // room for the file and 10 MB: the bound follows it
    for (const bool restore : {false, true}) {
        const char* what = restore ? "putting back" : "a press";
        QTest::addRow("%s, the reader lets go while it waits", what) << restore << true << false;
        QTest::addRow("%s, the reader never lets go", what) << restore << false << false;
    }
    QTest::newRow("putting back on a small disk, the reader never lets go")
        << true << false << true;
}

void tst_DiskFull::pinnedReader() {
    QFETCH(bool, restore);
    QFETCH(bool, letsGo);
    QFETCH(bool, smallDisk);
    constexpr int kOrphans = 5000;
    const std::int64_t bound = smallDisk ? 0 : 512 * 1024;
    fixtures::AppDir dir;
    std::string path = dir.database();
    makeCards(path, 4096, 20000, kOrphans);
    // Pictures of a kilobyte, as the card application keeps them.
    fixtures::runSql(path, "UPDATE Card_Picture SET Picture = randomblob(1000)");
    const std::string kept = dir.file("kept.sqlite");
    const fixtures::PictureRows original = fixtures::pictureRows(path);
    std::optional<SmallDisk> disk;
    if (restore) {
        clean::RecoveryKeeper keeper({kept, {}, fixtures::kRecoveryKey, {}});
        clean::SweepHooks hooks;
        hooks.keeper = &keeper;
        QCOMPARE(clean::sweepOrphanPictures(
                     *db::Database::open(path, clean::cardDatabase()), hooks)
                     .deleted,
                 std::int64_t(kOrphans));
        if (smallDisk) {
            const std::string mount = dir.file("disk");
            disk.emplace(mount, sizeOf(path) + 11 * kMiB);
            if (!disk->mounted())
                QSKIP("cannot mount a tmpfs here (needs root)");
            QVERIFY(QFile::copy(QString::fromStdString(path),
                                QString::fromStdString(mount + "/ZA_ZELPH.mdb")));
            path = mount + "/ZA_ZELPH.mdb";
        }
    }
    const std::int64_t room = freeBytes(db::folderOf(path));
    sqlite3* reader = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closeReader(reader, sqlite3_close);
    QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Card_Picture;", nullptr, nullptr,
                          nullptr),
             SQLITE_OK);

    auto database = db::Database::open(path, clean::cardDatabase());
    std::int64_t peakLog = 0;
    int waits = 0;
    const auto sample = [&] { peakLog = std::max(peakLog, sizeOf(path + "-wal")); };
    const auto waiting = [&](bool waitingForReader) {
        sample();
        if (waitingForReader && ++waits == 3 && letsGo)
            QCOMPARE(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    const auto limit = std::chrono::milliseconds(letsGo ? 30000 : 500);
    const auto once = [&](std::optional<db::Error>& failure, std::int64_t& before) {
        std::int64_t done = -1;
        if (restore) {
            clean::RestoreHooks hooks;
            hooks.logBound = bound;
            hooks.logWaitLimit = limit;
            // Kept from the same rows at another path: the copy is this database.
            hooks.force = smallDisk;
            hooks.row = [&](const db::KeptRow&, const db::Value&, clean::RestoreOutcome,
                            const db::Error*) { sample(); };
            hooks.progress = [&](const clean::RestoreProgress& p) { waiting(p.waitingForReader); };
            const auto file = db::RecoveryFile::open(kept, false, "the test", fixtures::kRecoveryKey);
            try {
                done = clean::restoreKept(*database, *file, hooks).putBack;
            } catch (const clean::RestoreFailed& e) {
                failure = e;
                before = e.before().putBack;
            }
        } else {
            clean::SweepHooks hooks;
            hooks.logBound = bound;
            hooks.logWaitLimit = limit;
            hooks.orphan = [&](const db::Value&) { sample(); };
            hooks.progress = [&](const clean::Progress& p) { waiting(p.waitingForReader); };
            try {
                done = clean::sweepOrphanPictures(*database, hooks).deleted;
            } catch (const clean::SweepFailed& e) {
                failure = e;
                before = e.deletedBefore();
            }
        }
        return done;
    };
    // What is left to do: the orphans to delete, or the rows to put back.
    const auto left = [&] {
        return restore ? kOrphans - fixtures::orphanRows(path) : fixtures::orphanRows(path);
    };
    std::optional<db::Error> failure;
    std::int64_t doneBefore = -1;
    const std::int64_t done = once(failure, doneBefore);
    QVERIFY2(waits >= 3, "it never waited for the reader");
    // The log's file: its header, then frames of a page and 24 bytes each.
    qInfo("peak log %lld bytes, bound %lld, room %lld", (long long)peakLog, (long long)bound,
          (long long)room);
    QVERIFY(peakLog <= 32 + (bound > 0 ? bound : room / 4));
    if (letsGo) {
        QVERIFY2(!failure, failure ? failure->what() : "");
        QCOMPARE(done, std::int64_t(kOrphans));
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->number(), db::errc::LogHeldByReader);
        const QString shown = messages::description(*failure);
        QVERIFY2(shown.startsWith("Another program has kept a read of ZA_ZELPH.mdb open"),
                 qPrintable(shown));
        // The next try said is the one of the work that stopped.
        QVERIFY2(shown.contains(restore ? "Put the rows back again" : "Press again"),
                 qPrintable(shown));
        QVERIFY(doneBefore > 0 && doneBefore < kOrphans);
        QCOMPARE(left(), (long long)(kOrphans - doneBefore));
        QCOMPARE(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // A later one goes on from there.
        std::optional<db::Error> again;
        QCOMPARE(once(again, doneBefore), std::int64_t(kOrphans) - doneBefore);
        QVERIFY2(!again, again ? again->what() : "");
    }
    database.reset();
    QCOMPARE(left(), 0LL);
    QCOMPARE(fixtures::pictureRows(path).size(),
             original.size() - (restore ? 0 : std::size_t(kOrphans)));
    if (restore)
        QCOMPARE(fixtures::pictureRows(path), original);
    QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
}

QTEST_GUILESS_MAIN(tst_DiskFull)
#include "tst_disk_full.moc"
