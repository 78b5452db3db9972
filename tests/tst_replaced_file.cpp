// A card database replaced while the cleaner holds it open: renamed over, copied over in place,
// or deleted, before a press or in the middle of one. The press must stop without writing to
// the old file's log beside the new one; the new file must stay whole with exactly its own
// rows, and the next press must clean it.

#include <QProcess>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "policy/Messages.h"
#include "tests/support/Process.h"
#include "tests/support/WindowFixtures.h"
#include "window/StatusLabel.h"
#include "window/frmDBClean.h"

namespace {

using Names = std::vector<std::string>;

// The old file A and the new file B: each with its own cards, pictures and orphans, so that a
// row of one found in the other shows whose log went where. Cleaned, a file keeps one picture
// for each of its cards.
const Names kCardsA{"a1", "a2", "shared"};
const Names kPicturesA{"a1", "a2", "shared", "orphanA1", "orphanA2", "orphanA3"};
const Names kCardsB{"b1", "b2", "b3", "shared"};
const Names kPicturesB{"b1", "b2", "b3", "shared", "orphanB1", "orphanB2"};
const std::string kFromOther = "b4"; // a card and its picture, added by another program

std::vector<fixtures::Name> asNames(const Names& names) {
    return {names.begin(), names.end()};
}

struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    bool same(const Identity& o) const {
        return exists && o.exists && dev == o.dev && ino == o.ino;
    }
};

Identity identityOf(const std::string& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0)
        return {};
    return {true, sb.st_dev, sb.st_ino, sb.st_size};
}

// The log files beside a path, as they are now.
struct Beside {
    Identity wal, shm, journal;
    static Beside of(const std::string& path) {
        return {identityOf(path + "-wal"), identityOf(path + "-shm"),
                identityOf(path + "-journal")};
    }
};

// Another program with a card database open.
struct OtherProgram {
    sqlite3* db = nullptr;
    explicit OtherProgram(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        exec("SELECT count(*) FROM Card_Picture");
    }
    ~OtherProgram() { close(); }
    bool exec(const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void close() {
        sqlite3_close_v2(db);
        db = nullptr;
    }
};

// Keeps nothing; calls back at the first name about to be deleted, inside the step's write
// transaction.
struct BeforeFirstDeletion : clean::Keeper {
    std::function<void()> then;
    void begin(db::Database&) override {}
    void keep(db::Database&, const std::string&, db::ValueView) override {
        if (then)
            std::exchange(then, nullptr)();
    }
    void deletionFailed() noexcept override {}
    void commit() override {}
    void stepEnded(bool) noexcept override {}
};

QString describe(const std::optional<db::Error>& e) {
    return e ? QString::number(e->number()) + QStringLiteral(": ") + messages::description(*e)
             : QStringLiteral("no error");
}

} // namespace

class tst_ReplacedFile : public QObject {
    Q_OBJECT

private slots:
    void replaced_data();
    void replaced();
    void copyInPlaceNeverPassesForSuccess_data();
    void copyInPlaceNeverPassesForSuccess();
};

void tst_ReplacedFile::replaced_data() {
    QTest::addColumn<QString>("how");     // rename, copy (over in place), delete
    QTest::addColumn<QString>("journal"); // of both files
    // before the press, during the press (between steps), inside a step, after a press
    QTest::addColumn<QString>("when");
    // Another program holds the new file open under its first name, and once the press has
    // stopped another one opens it in its place and writes to it.
    QTest::addColumn<bool>("otherPrograms");
    QTest::addColumn<QString>("via");   // engine, killed (a sweep process, then SIGKILL), window
    QTest::addColumn<int>("nextError"); // of the next press; 0: it cleans the new file
    // False where the first press already cleans the new file: under a rollback journal SQLite
    // tells a copy by the change counter in its header, unless the two counters agree.
    QTest::addColumn<bool>("stops");

    const QString before = "before the press", during = "during the press", after = "after a press",
                  inside = "inside a step";
    for (const char* journal : {"wal", "delete"}) {
        const QString j = QString::fromLatin1(journal);
        const char* mode = j == "wal" ? "wal" : "rollback journal";
        QTest::addRow("rename, %s, before the press", mode)
            << "rename" << j << before << false << "engine" << 0 << true;
        QTest::addRow("rename, %s, during the press", mode)
            << "rename" << j << during << false << "engine" << 0 << true;
        QTest::addRow("rename, %s, after a press", mode)
            << "rename" << j << after << false << "engine" << 0 << true;
        QTest::addRow("rename, %s, during the press, other programs using the new file", mode)
            << "rename" << j << during << true << "engine" << 0 << true;
        QTest::addRow("rename, %s, during the press, then SIGKILL", mode)
            << "rename" << j << during << false << "killed" << 0 << true;
        QTest::addRow("rename, %s, during the press, other programs using the new file, then "
                      "SIGKILL",
                      mode)
            << "rename" << j << during << true << "killed" << 0 << true;
        QTest::addRow("copy over in place, %s, before the press", mode)
            << "copy" << j << before << false << "engine" << 0 << true;
        QTest::addRow("copy over in place, %s, after a press", mode)
            << "copy" << j << after << false << "engine" << 0 << (j == "wal");
        QTest::addRow("deleted, %s, before the press", mode)
            << "delete" << j << before << false << "engine" << SQLITE_CANTOPEN << true;
        QTest::addRow("deleted, %s, during the press", mode)
            << "delete" << j << during << false << "engine" << SQLITE_CANTOPEN << true;
        // Under a rollback journal the deletion opens the journal, which asks the path.
        QTest::addRow("deleted, %s, inside a step", mode)
            << "delete" << j << inside << false << "engine" << SQLITE_CANTOPEN << true;
        QTest::addRow("rename, %s, inside a step", mode)
            << "rename" << j << inside << false << "engine" << 0 << true;
        QTest::addRow("window: rename, %s", mode)
            << "rename" << j << before << false << "window" << 0 << true;
        QTest::addRow("window: copy over in place after a press, %s", mode)
            << "copy" << j << after << false << "window" << 0 << (j == "wal");
    }
}

void tst_ReplacedFile::replaced() {
    QFETCH(QString, how);
    QFETCH(QString, journal);
    QFETCH(QString, when);
    const bool duringPress = when == "during the press" || when == "inside a step";
    QFETCH(bool, otherPrograms);
    QFETCH(QString, via);
    QFETCH(int, nextError);
    QFETCH(bool, stops);

    fixtures::AppDir dir;
    const std::string path = dir.database();
    const std::string newFile = dir.file("new.mdb");
    fixtures::createCardDatabase(path, asNames(kCardsA), asNames(kPicturesA),
                                 fixtures::kReferenceSchema, journal.toStdString());
    fixtures::createCardDatabase(newFile, asNames(kCardsB), asNames(kPicturesB),
                                 fixtures::kReferenceSchema, journal.toStdString());
    fixtures::createWorkgroup(dir.workgroup());

    std::unique_ptr<OtherProgram> holder, writer;
    Beside holderLog;
    if (otherPrograms) {
        holder = std::make_unique<OtherProgram>(newFile);
        holderLog = Beside::of(newFile);
    }
    // Writes to the file at the path once the press has stopped, the old file still held.
    const auto write = [&] {
        if (!otherPrograms)
            return;
        writer = std::make_unique<OtherProgram>(path);
        QVERIFY(writer->exec("INSERT INTO Card_Info (Card_Name) VALUES ('" + kFromOther +
                             "'); INSERT INTO Card_Picture (Card_Name) VALUES ('" + kFromOther +
                             "')"));
    };
    Beside oldLog;
    const auto replace = [&] {
        oldLog = Beside::of(path);
        if (how == "rename")
            QCOMPARE(::rename(newFile.c_str(), path.c_str()), 0);
        else if (how == "copy")
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QString::fromStdString(newFile),
                                                              QString::fromStdString(path)}),
                     0);
        else
            QCOMPARE(::unlink(path.c_str()), 0);
    };

    // The first press: it must stop with the moved error, whatever it had deleted from A.
    std::optional<db::Error> first;
    std::shared_ptr<db::Database> database;
    fixtures::RecordingMessageBoxes boxes;
    std::unique_ptr<frmDBClean> window;
    if (via == "window") {
        window = std::make_unique<frmDBClean>(fixtures::environment(dir, &boxes));
        QCOMPARE(window->Form_Load(), frmDBClean::LoadResult::Show);
        QVERIFY(boxes.boxes.empty());
        if (when == "after a press") {
            fixtures::pressClean(*window);
            QCOMPARE(window->lblStatus->status(), fixtures::statusText(3));
        }
        replace();
        fixtures::pressClean(*window);
        QCOMPARE(boxes.boxes.size(), std::size_t(stops ? 1 : 0));
        if (!stops) {
            QCOMPARE(window->lblStatus->status(), fixtures::statusText(2));
        } else {
            const QString& box = boxes.boxes[0].text;
            QVERIFY2(box.startsWith(QStringLiteral("Error: 20020\r\nSource: Database")),
                     qPrintable(box));
            QVERIFY2(box.contains(QStringLiteral("was moved or replaced while the cleaner had it "
                                                 "open")),
                     qPrintable(box));
        }
    } else if (via == "killed") {
        QProcess sweep;
        sweep.start(fixtures::program(QStringLiteral("vz_replace_driver")),
                    {QString::fromStdString(path)});
        QVERIFY(sweep.waitForStarted());
        QVERIFY(sweep.waitForReadyRead(10000));
        QCOMPARE(sweep.readLine().trimmed(), QByteArray("deleting"));
        replace();
        sweep.write("go\n");
        QVERIFY(sweep.waitForReadyRead(10000));
        const QByteArray said = sweep.readLine().trimmed();
        QCOMPARE(said, QByteArray("error 20020"));
        write();
        // Killed while it still holds the old file: what it left must already be safe.
        sweep.kill();
        QVERIFY(sweep.waitForFinished());
        QCOMPARE(sweep.exitStatus(), QProcess::CrashExit);
    } else {
        database = db::Database::open(path, clean::cardDatabase());
        if (when == "after a press")
            QCOMPARE(clean::sweepOrphanPictures(*database).deleted, std::int64_t(3));
        if (!duringPress)
            replace();
        clean::SweepHooks hooks;
        bool replaced = !duringPress;
        const auto replaceOnce = [&] {
            if (!replaced) {
                replaced = true;
                replace();
            }
        };
        BeforeFirstDeletion inStep;
        if (when == "inside a step") {
            inStep.then = replaceOnce;
            hooks.keeper = &inStep;
        } else {
            hooks.orphan = [&](const db::Value&) { replaceOnce(); };
        }
        std::int64_t cleaned = -1;
        first = fixtures::raised(
            [&] { cleaned = clean::sweepOrphanPictures(*database, hooks).deleted; });
        QVERIFY(replaced);
        write();
        if (!stops) {
            QVERIFY2(!first, qPrintable(describe(first)));
            QCOMPARE(cleaned, std::int64_t(2));
        } else {
            QVERIFY2(first && first->number() == db::errc::DatabaseMoved,
                     qPrintable(describe(first)));
            QCOMPARE(first->source(), std::string("Database"));
            QVERIFY2(messages::description(*first).contains("ZA_ZELPH.mdb was moved or replaced "
                                                            "while the cleaner had it open"),
                     qPrintable(describe(first)));
        }
    }

    // No log of A lies beside the path: gone, or (copied over in place, where A's log files
    // are the new file's by name) empty.
    const Beside now = Beside::of(path);
    if (how == "copy") {
        QVERIFY(!now.wal.exists || now.wal.size == 0);
    } else {
        QVERIFY2(!oldLog.wal.same(now.wal), "the old file's log is still beside the path");
        QVERIFY2(!oldLog.shm.same(now.shm), "the old file's log index is still beside the path");
    }
    // A rollback journal that the press kept between its commits may stay beside the path, its
    // header zeroed: no program takes it for a change to play back.
    const QByteArray journalHead = fixtures::fileBytes(path + "-journal").left(8);
    QVERIFY2(journalHead.count('\0') == journalHead.size(), "a hot journal lies beside the path");
    if (how == "delete") {
        QVERIFY(!identityOf(path).exists);
    } else {
        // The new file as the next program to open it finds it: whole, and only its own rows.
        if (holder) {
            // The log that the holder keeps under the file's first name is its own: untouched.
            const Beside held = Beside::of(newFile);
            QCOMPARE(held.wal.exists, holderLog.wal.exists);
            QVERIFY(!holderLog.wal.exists || held.wal.same(holderLog.wal));
            QVERIFY(!holderLog.shm.exists || held.shm.same(holderLog.shm));
            holder.reset();
            writer.reset();
        }
        QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
        Names expected = stops ? kPicturesB : kCardsB;
        if (otherPrograms)
            expected.push_back(kFromOther);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(fixtures::pictureNames(path), expected);
    }

    // The next press opens the file now at the path and cleans it.
    std::optional<db::Error> next;
    std::int64_t deleted = -1;
    if (via == "window") {
        fixtures::pressClean(*window);
        QCOMPARE(boxes.boxes.size(), std::size_t(stops ? 1 : 0));
        QCOMPARE(window->lblStatus->status(), fixtures::statusText(stops ? 2 : 0));
    } else {
        if (!database)
            database = db::Database::open(path, clean::cardDatabase());
        next = fixtures::raised([&] { deleted = clean::sweepOrphanPictures(*database).deleted; });
    }
    if (nextError != 0) {
        QVERIFY2(next && next->number() == nextError, qPrintable(describe(next)));
        return;
    }
    QVERIFY2(!next, qPrintable(describe(next)));
    if (via != "window")
        QCOMPARE(deleted, std::int64_t(stops ? 2 : 0));
    window.reset();
    database.reset();
    QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
    Names expected = kCardsB;
    if (otherPrograms)
        expected.push_back(kFromOther);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fixtures::pictureNames(path), expected);
}

// Another file copied over the card database in place while a press runs: SQLite cannot see it
// and the file may be left damaged, but the press must never report success on a damaged
// file. Readers that open and close the file, and SQLite writers that commit as usual, are no
// such copy: the press goes on and succeeds beside them.
void tst_ReplacedFile::copyInPlaceNeverPassesForSuccess_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("beside"); // same or other content copied; reader or writer
    QTest::addColumn<double>("at");      // share of the orphans deleted when it starts
    QTest::addColumn<bool>("alongside"); // the copy runs beside the press, not between steps

    for (const char* journal : {"wal", "delete"}) {
        const char* mode = QByteArray(journal) == "wal" ? "wal" : "rollback journal";
        for (const char* content : {"same", "other"})
            for (const auto& [moment, at] : {std::pair{"early", 0.0}, std::pair{"mid", 0.5},
                                             std::pair{"late", 1.0}})
                for (const bool alongside : {false, true})
                    QTest::addRow("%s, %s content, %s, %s", mode, content, moment,
                                  alongside ? "alongside the press" : "between steps")
                        << journal << content << at << alongside;
        QTest::addRow("%s, a reader opening and closing it throughout", mode)
            << journal << "reader" << 0.0 << true;
        QTest::addRow("%s, a writer committing throughout", mode)
            << journal << "writer" << 0.0 << true;
    }
}

void tst_ReplacedFile::copyInPlaceNeverPassesForSuccess() {
    QFETCH(QString, journal);
    QFETCH(QString, beside);
    QFETCH(double, at);
    QFETCH(bool, alongside);

    constexpr int kCards = 3000, kOrphans = 1000;
    fixtures::AppDir dir;
    const std::string path = dir.database();
    const std::string same = dir.file("same.mdb"), other = dir.file("other.mdb");
    const auto make = [&](const std::string& file, const std::string& prefix, int orphans) {
        Names cards, pictures;
        for (int i = 0; i < kCards; ++i) {
            cards.push_back(prefix + std::to_string(i));
            pictures.push_back(prefix + std::to_string(i));
            if (i < orphans)
                pictures.push_back(prefix + std::to_string(i) + "-orphan");
        }
        fixtures::createCardDatabase(file, asNames(cards), asNames(pictures),
                                     fixtures::kReferenceSchema, journal.toStdString());
    };
    make(path, "card", kOrphans);
    make(other, "other", kOrphans / 2);
    fixtures::writeFile(same, fixtures::fileBytes(path));

    const QString file = QString::fromStdString(path);
    const std::string stopFile = dir.file("stop");
    QProcess process;
    if (beside == "reader" || beside == "writer") {
        const QString sql = beside == "reader"
                                ? QStringLiteral("SELECT count(*) FROM Card_Picture;")
                                : QStringLiteral("INSERT INTO Card_Info (Card_Name) "
                                                 "VALUES ('written' || random());");
        // Until the stop file is there, so that no shell is cut off in the middle of a write;
        // a short breath between the programs, as a card application or a script leaves one.
        process.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("while [ ! -e \"$2\" ]; do sqlite3 -cmd '.timeout 5000' "
                                      "\"$0\" \"$1\" >/dev/null 2>&1; sleep 0.02; done"),
                       file, sql, QString::fromStdString(stopFile)});
        QVERIFY(process.waitForStarted());
    }
    const auto copy = [&] {
        const QString from = QString::fromStdString(beside == "same" ? same : other);
        process.start(QStringLiteral("cp"), {from, file});
        QVERIFY(process.waitForStarted());
        if (!alongside)
            QVERIFY(process.waitForFinished());
    };

    auto database = db::Database::open(path, clean::cardDatabase());
    clean::SweepHooks hooks;
    hooks.rowsPerStep = 100;
    int deletions = 0;
    bool copied = beside == "reader" || beside == "writer";
    hooks.orphan = [&](const db::Value&) {
        if (!copied && ++deletions >= std::max(1, int(at * kOrphans))) {
            copied = true;
            copy();
        }
    };
    std::optional<db::Error> failure;
    std::int64_t deleted = -1;
    failure = fixtures::raised(
        [&] { deleted = clean::sweepOrphanPictures(*database, hooks).deleted; });
    QVERIFY(copied);
    if (beside == "reader" || beside == "writer") {
        fixtures::writeFile(stopFile, "stop");
        QVERIFY(process.waitForFinished(30000));
    } else if (process.state() != QProcess::NotRunning) {
        QVERIFY(process.waitForFinished());
    }
    database.reset();
    const std::string check = fixtures::queryText(path, "PRAGMA integrity_check");
    qInfo("%s; the file: %s", failure ? qPrintable(describe(failure)) : "success",
          check.substr(0, 60).c_str());
    if (beside == "reader" || beside == "writer") {
        QVERIFY2(!failure, qPrintable(describe(failure)));
        QCOMPARE(deleted, std::int64_t(kOrphans));
    } else if (!failure) {
        QCOMPARE(check, std::string("ok"));
    } else if (failure->number() == db::errc::DatabaseMoved) {
        QVERIFY2(messages::description(*failure).contains("integrity_check"),
                 qPrintable(describe(failure)));
    }
    QCOMPARE(check == "ok" || failure.has_value(), true);
}

QTEST_MAIN(tst_ReplacedFile)
#include "tst_replaced_file.moc"
