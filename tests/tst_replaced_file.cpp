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

// When and how the file is replaced under the first press, and what another program writes once
// the press has stopped.
struct Moment {
    QString
        when; // before the press, during the press (between steps), inside a step, after a press
    std::function<void()> replace;
    std::function<void()> write;
    bool duringPress() const { return when == "during the press" || when == "inside a step"; }
};

// What a press told: the error it stopped with (number 0: none), else how many orphan names it
// deleted.
struct Pressed {
    int number = 0;
    std::string source, description;
    std::int64_t deleted = -1;
};

QString describe(const Pressed& p) {
    return p.number ? QString::number(p.number) + QStringLiteral(": ") +
                          QString::fromStdString(p.description)
                    : QStringLiteral("no error, %1 deleted").arg(p.deleted);
}

// The error as the window and the headless cleaner word it.
Pressed pressedBy(const std::optional<db::Error>& e, std::int64_t deleted) {
    Pressed p;
    if (e)
        p = {e->number(), e->source(), messages::description(*e).toStdString()};
    else
        p.deleted = deleted;
    return p;
}

// The press ended with the error, or (0) none, having deleted that many.
void expectPressed(const Pressed& p, int error, std::int64_t deleted) {
    if (error == 0) {
        QVERIFY2(p.number == 0, qPrintable(describe(p)));
        QCOMPARE(p.deleted, deleted);
        return;
    }
    QVERIFY2(p.number == error, qPrintable(describe(p)));
    if (error != db::errc::DatabaseMoved)
        return;
    QCOMPARE(p.source, std::string("Database"));
    QVERIFY2(p.description.find("ZA_ZELPH.mdb was moved or replaced while the cleaner had it "
                                "open") != std::string::npos,
             p.description.c_str());
}

// No log of the old file lies beside the path: gone, or (copied over in place, where the old
// file's log files are the new file's by name) empty.
void expectNoOldLog(const QString& how, const std::string& path, const Beside& oldLog) {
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
}

// The file at the path is whole and holds exactly these pictures, and the one another program
// added where there was one.
void expectPictures(const std::string& path, Names expected, bool fromOther) {
    QCOMPARE(fixtures::queryText(path, "PRAGMA integrity_check"), std::string("ok"));
    if (fromOther)
        expected.push_back(kFromOther);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fixtures::pictureNames(path), expected);
}

// Presses Clean in one of three ways: the engine in this process, a sweep in a process of its
// own (killed once it has stopped, while it still holds the old file), or the window.
class Cleaner {
public:
    Cleaner(QString via, fixtures::AppDir& dir) : via_(std::move(via)), dir_(dir) {}

    void first(const Moment& m, Pressed& out) {
        if (via_ == "window")
            firstInWindow(m, out);
        else if (via_ == "killed")
            firstKilled(m, out);
        else
            firstInEngine(m, out);
    }

    // The next press of the same window, or of the same connection (a new one after a kill).
    void next(Pressed& out) {
        if (window_) {
            pressWindow(out);
            return;
        }
        if (!database_)
            database_ = db::Database::open(dir_.database(), clean::cardDatabase());
        std::int64_t deleted = -1;
        const std::optional<db::Error> e =
            fixtures::raised([&] { deleted = clean::sweepOrphanPictures(*database_).deleted; });
        out = pressedBy(e, deleted);
    }

    // Lets go of the file, so that its next reader finds it as the cleaner left it.
    void close() {
        window_.reset();
        database_.reset();
    }

private:
    // One press of the window: the box it showed, if any, else the count its status tells.
    void pressWindow(Pressed& out) {
        const std::size_t shown = boxes_.boxes.size();
        QVERIFY(fixtures::pressClean(*window_));
        QVERIFY(boxes_.boxes.size() <= shown + 1);
        if (boxes_.boxes.size() == shown) {
            // Neither file has more than three orphans.
            const QString status = window_->lblStatus->status();
            for (std::int64_t n = 0; n <= 3 && out.deleted < 0; ++n)
                if (status == fixtures::statusText(n))
                    out.deleted = n;
            QVERIFY2(out.deleted >= 0, qPrintable(status));
            return;
        }
        // Error: N, Source: S, and the description, on lines of their own.
        const QStringList lines = boxes_.boxes.back().text.split(QStringLiteral("\r\n"));
        QVERIFY2(lines.size() >= 3 && lines[0].startsWith(QStringLiteral("Error: ")) &&
                     lines[1].startsWith(QStringLiteral("Source: ")),
                 qPrintable(boxes_.boxes.back().text));
        out.number = lines[0].mid(7).toInt();
        out.source = lines[1].mid(8).toStdString();
        out.description = lines.mid(2).join(QLatin1Char('\n')).toStdString();
    }

    void firstInWindow(const Moment& m, Pressed& out) {
        window_ = std::make_unique<frmDBClean>(fixtures::environment(dir_, &boxes_));
        QCOMPARE(window_->Form_Load(), frmDBClean::LoadResult::Show);
        QVERIFY(boxes_.boxes.empty());
        if (m.when == "after a press") {
            QVERIFY(fixtures::pressClean(*window_));
            QCOMPARE(window_->lblStatus->status(), fixtures::statusText(3));
        }
        m.replace();
        pressWindow(out);
        m.write();
    }

    void firstKilled(const Moment& m, Pressed& out) {
        QProcess sweep;
        sweep.start(fixtures::program(QStringLiteral("vz_replace_driver")),
                    {QString::fromStdString(dir_.database())});
        QVERIFY(sweep.waitForStarted());
        QVERIFY(sweep.waitForReadyRead(10000));
        QCOMPARE(sweep.readLine().trimmed(), QByteArray("deleting"));
        m.replace();
        sweep.write("go\n");
        while (!sweep.canReadLine())
            QVERIFY(sweep.waitForReadyRead(10000));
        // "error N", its source and its description, or "deleted N", on one line.
        const QList<QByteArray> said = sweep.readLine().trimmed().split('\t');
        const QList<QByteArray> words = said[0].split(' ');
        QVERIFY2(words.size() == 2, said[0].constData());
        if (words[0] == "error" && said.size() == 3)
            out = {words[1].toInt(), said[1].toStdString(), said[2].toStdString()};
        else if (words[0] == "deleted")
            out.deleted = words[1].toLongLong();
        else
            QFAIL(said[0].constData());
        m.write();
        // Killed while it still holds the old file: what it left must already be safe.
        sweep.kill();
        QVERIFY(sweep.waitForFinished());
        QCOMPARE(sweep.exitStatus(), QProcess::CrashExit);
    }

    void firstInEngine(const Moment& m, Pressed& out) {
        database_ = db::Database::open(dir_.database(), clean::cardDatabase());
        if (m.when == "after a press")
            QCOMPARE(clean::sweepOrphanPictures(*database_).deleted, std::int64_t(3));
        if (!m.duringPress())
            m.replace();
        clean::SweepHooks hooks;
        bool replaced = !m.duringPress();
        const auto replaceOnce = [&] {
            if (!replaced) {
                replaced = true;
                m.replace();
            }
        };
        BeforeFirstDeletion inStep;
        if (m.when == "inside a step") {
            inStep.then = replaceOnce;
            hooks.keeper = &inStep;
        } else {
            hooks.orphan = [&](const db::Value&) { replaceOnce(); };
        }
        std::int64_t cleaned = -1;
        const std::optional<db::Error> e = fixtures::raised(
            [&] { cleaned = clean::sweepOrphanPictures(*database_, hooks).deleted; });
        QVERIFY(replaced);
        out = pressedBy(e, cleaned);
        m.write();
    }

    QString via_;
    fixtures::AppDir& dir_;
    fixtures::RecordingMessageBoxes boxes_;
    std::unique_ptr<frmDBClean> window_;
    std::shared_ptr<db::Database> database_;
};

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
    QTest::addColumn<QString>("via"); // engine, killed (a sweep process, then SIGKILL), window
    // What the first press ends with: the moved error, or (0) none, where it already cleans the
    // new file; under a rollback journal SQLite tells a copy by the change counter in its
    // header, unless the two counters agree.
    QTest::addColumn<int>("firstError");
    QTest::addColumn<int>("firstDeletes"); // without an error
    QTest::addColumn<int>("nextError");    // of the next press; 0: it cleans the new file
    QTest::addColumn<int>("nextDeletes");  // without an error

    const QString before = "before the press", during = "during the press", after = "after a press",
                  inside = "inside a step";
    const int moved = db::errc::DatabaseMoved, gone = SQLITE_CANTOPEN;
    for (const char* journal : {"wal", "delete"}) {
        const QString j = QString::fromLatin1(journal);
        const char* mode = j == "wal" ? "wal" : "rollback journal";
        // Copied over in place after a press: where SQLite cannot tell the copy, the first press
        // cleans the new file and the next finds nothing.
        const bool told = j == "wal";
        const int copyError = told ? moved : 0, copyDeletes = told ? 0 : 2, copyNext = told ? 2 : 0;
        QTest::addRow("rename, %s, before the press", mode)
            << "rename" << j << before << false << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("rename, %s, during the press", mode)
            << "rename" << j << during << false << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("rename, %s, after a press", mode)
            << "rename" << j << after << false << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("rename, %s, during the press, other programs using the new file", mode)
            << "rename" << j << during << true << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("rename, %s, during the press, then SIGKILL", mode)
            << "rename" << j << during << false << "killed" << moved << 0 << 0 << 2;
        QTest::addRow("rename, %s, during the press, other programs using the new file, then "
                      "SIGKILL",
                      mode)
            << "rename" << j << during << true << "killed" << moved << 0 << 0 << 2;
        QTest::addRow("copy over in place, %s, before the press", mode)
            << "copy" << j << before << false << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("copy over in place, %s, after a press", mode)
            << "copy" << j << after << false << "engine" << copyError << copyDeletes << 0
            << copyNext;
        QTest::addRow("deleted, %s, before the press", mode)
            << "delete" << j << before << false << "engine" << moved << 0 << gone << 0;
        QTest::addRow("deleted, %s, during the press", mode)
            << "delete" << j << during << false << "engine" << moved << 0 << gone << 0;
        // Under a rollback journal the deletion opens the journal, which asks the path.
        QTest::addRow("deleted, %s, inside a step", mode)
            << "delete" << j << inside << false << "engine" << moved << 0 << gone << 0;
        QTest::addRow("rename, %s, inside a step", mode)
            << "rename" << j << inside << false << "engine" << moved << 0 << 0 << 2;
        QTest::addRow("window: rename, %s", mode)
            << "rename" << j << before << false << "window" << moved << 0 << 0 << 2;
        QTest::addRow("window: copy over in place after a press, %s", mode)
            << "copy" << j << after << false << "window" << copyError << copyDeletes << 0
            << copyNext;
    }
}

void tst_ReplacedFile::replaced() {
    QFETCH(QString, how);
    QFETCH(QString, journal);
    QFETCH(QString, when);
    QFETCH(bool, otherPrograms);
    QFETCH(QString, via);
    QFETCH(int, firstError);
    QFETCH(int, firstDeletes);
    QFETCH(int, nextError);
    QFETCH(int, nextDeletes);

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
    Beside oldLog;
    Moment moment;
    moment.when = when;
    moment.replace = [&] {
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
    // Writes to the file at the path once the press has stopped, the old file still held.
    moment.write = [&] {
        if (!otherPrograms)
            return;
        writer = std::make_unique<OtherProgram>(path);
        QVERIFY(writer->exec("INSERT INTO Card_Info (Card_Name) VALUES ('" + kFromOther +
                             "'); INSERT INTO Card_Picture (Card_Name) VALUES ('" + kFromOther +
                             "')"));
    };

    // The first press: it must stop with the moved error, whatever it had deleted from A.
    Cleaner cleaner(via, dir);
    Pressed first;
    cleaner.first(moment, first);
    if (QTest::currentTestFailed())
        return;
    expectPressed(first, firstError, firstDeletes);
    if (QTest::currentTestFailed())
        return;

    expectNoOldLog(how, path, oldLog);
    if (QTest::currentTestFailed())
        return;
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
        expectPictures(path, firstError != 0 ? kPicturesB : kCardsB, otherPrograms);
    }

    // The next press opens the file now at the path and cleans it.
    Pressed next;
    cleaner.next(next);
    if (QTest::currentTestFailed())
        return;
    expectPressed(next, nextError, nextDeletes);
    if (QTest::currentTestFailed() || nextError != 0)
        return;
    cleaner.close();
    expectPictures(path, kCardsB, otherPrograms);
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
            for (const auto& [moment, at] :
                 {std::pair{"early", 0.0}, std::pair{"mid", 0.5}, std::pair{"late", 1.0}})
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
    failure =
        fixtures::raised([&] { deleted = clean::sweepOrphanPictures(*database, hooks).deleted; });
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
