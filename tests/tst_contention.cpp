// "Clean" while another process holds the card database: the card application writing at the
// same moment, or a reader looking on. The cleaner waits out a short write, fails clearly on a
// long one, judges a name again on a fresh read after a change made under its feet, and never loses
// a picture of a card.

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "tests/support/LockWaits.h"
#include "tests/support/WindowFixtures.h"
#include "window/StatusLabel.h"
#include "window/frmDBClean.h"

using fixtures::Name;

namespace {

const QString kBusyDescription = QStringLiteral("Another program is using the card database");

using fixtures::statusText;

// An sqlite3 shell in its own process that takes the write lock, says so by making a marker
// file, keeps the lock until it is told to let go, and then commits, waiting as the card
// application would for a read that the cleaner holds for a moment between its tries.
class LockHolder {
public:
    LockHolder(const fixtures::AppDir& dir, const QString& inTransaction)
        : marker_(QString::fromStdString(dir.file("holding"))),
          release_(dir.file("release")) {
        const QString script =
            QStringLiteral(".timeout 60000\nBEGIN IMMEDIATE;\n%1\n.shell touch '%2'\n"
                           ".shell while [ ! -e '%3' ] && kill -0 $PPID; do sleep 0.01; done\n"
                           "COMMIT;\n")
                .arg(inTransaction, marker_, QString::fromStdString(release_));
        shell_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell_.start(QStringLiteral("sqlite3"),
                     {QStringLiteral("-batch"), QString::fromStdString(dir.database())});
        shell_.write(script.toUtf8());
        shell_.closeWriteChannel();
    }
    ~LockHolder() {
        // Let go and waited for: a holder killed before its wait has seen the word would
        // leave that wait behind.
        release();
        if (shell_.state() != QProcess::NotRunning && !shell_.waitForFinished(60000)) {
            shell_.kill();
            shell_.waitForFinished();
        }
    }
    bool waitUntilHolding() {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(marker_) && t.elapsed() < 60000 &&
               shell_.state() != QProcess::NotRunning)
            QTest::qWait(10);
        return QFile::exists(marker_);
    }
    // Any thread may tell it: only a file is made.
    void release() const { fixtures::writeFile(release_, QByteArray()); }
    bool waitUntilReleased() {
        // The press waits in an event loop, where the holder's end may already have been seen.
        return (shell_.state() == QProcess::NotRunning || shell_.waitForFinished(60000)) &&
               shell_.exitStatus() == QProcess::NormalExit;
    }

private:
    QString marker_;
    std::string release_;
    QProcess shell_;
};

struct Window {
    fixtures::RecordingMessageBoxes boxes;
    std::unique_ptr<frmDBClean> form;

    explicit Window(const fixtures::AppDir& dir) {
        form = std::make_unique<frmDBClean>(fixtures::environment(dir, &boxes));
    }
    bool load() {
        if (form->Form_Load() != frmDBClean::LoadResult::Show || !boxes.boxes.empty())
            return false;
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    void pressClean() { fixtures::pressClean(*form); }
};

} // namespace

class tst_Contention : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writerHoldsTheDatabase_data();
    void writerHoldsTheDatabase();
    void readerSeesAConsistentDatabase_data();
    void readerSeesAConsistentDatabase();
    void writerCommitsThroughAWholeSweep();
    void writerThroughTheEndOfThePress_data();
    void writerThroughTheEndOfThePress();
};

void tst_Contention::initTestCase() {
    // Before any connection is opened: the waits of all of them are seen.
    fixtures::watchLockWaits();
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QFAIL("the sqlite3 shell is needed to hold the database from another process");
}

void tst_Contention::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Contention::writerHoldsTheDatabase_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("inTransaction");
    // 0: the hold ends once the press waits for it, and the press finishes; else the hold
    // outlasts the cleaner's 5 s of patience, and the press fails with this error.
    QTest::addColumn<int>("firstPressError");
    QTest::addColumn<bool>("cardAdded");

    // Let go while the cleaner waits: it goes on and deletes.
    QTest::newRow("wal, short hold") << "wal"
                                     << "" << 0 << false;
    // Longer than its patience: a clear error, nothing deleted, and a later press works.
    QTest::newRow("wal, long hold") << "wal"
                                    << "" << 5 << false;
    // The other program's change is committed before the step that follows its hold begins:
    // a card that came meanwhile keeps its picture.
    QTest::newRow("wal, a card changed during the sweep")
        << "wal"
        << "UPDATE Card_Info SET Card_Text = 'changed' WHERE Card_Name = 'A';" << 0 << false;
    QTest::newRow("wal, the orphan's card added during the sweep")
        << "wal"
        << "INSERT INTO Card_Info (Card_Name) VALUES ('B');" << 0 << true;
    // Under a rollback journal too the cleaner waits for the write lock with no read of its own
    // held, so the other program can commit and nobody stalls.
    QTest::newRow("rollback journal, short hold") << "delete"
                                                  << "" << 0 << false;
    QTest::newRow("rollback journal, long hold") << "delete"
                                                 << "" << 5 << false;
    QTest::newRow("rollback journal, the orphan's card added")
        << "delete"
        << "INSERT INTO Card_Info (Card_Name) VALUES ('B');" << 0 << true;
}

void tst_Contention::writerHoldsTheDatabase() {
    QFETCH(QString, journal);
    QFETCH(QString, inTransaction);
    QFETCH(int, firstPressError);
    QFETCH(bool, cardAdded);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A", "C"}, {"A", "B", "C"},
                                 fixtures::kReferenceSchema, journal.toStdString());
    fixtures::createWorkgroup(dir.workgroup());
    Window w(dir);
    QVERIFY(w.load());

    {
        LockHolder holder(dir, inTransaction);
        QVERIFY(holder.waitUntilHolding());
        const long long waitsBefore = fixtures::lockWaits();
        std::atomic<bool> waited{false};
        std::thread releaser;
        if (firstPressError == 0)
            releaser = std::thread([&] {
                waited.store(fixtures::waitForLockWait(waitsBefore));
                holder.release();
            });
        w.pressClean();
        if (releaser.joinable())
            releaser.join();
        else
            holder.release();
        if (firstPressError == 0) {
            QVERIFY2(waited.load(), "the press never waited for the other program");
            const QString shown = w.boxes.boxes.empty() ? QString() : w.boxes.boxes.front().text;
            QVERIFY2(w.boxes.boxes.empty(), qPrintable(shown));
            QCOMPARE(w.form->lblStatus->status(), statusText(cardAdded ? 0 : 1));
        } else {
            QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
            const auto& box = w.boxes.boxes.front();
            QVERIFY2(box.text.startsWith(QStringLiteral("Error: %1\r\n").arg(firstPressError)),
                     qPrintable(box.text));
            QVERIFY2(box.text.contains(kBusyDescription), qPrintable(box.text));
            QCOMPARE(box.icon, MessageBoxes::Icon::None);
            QCOMPARE(box.title, QString());
            QCOMPARE(w.form->lblStatus->status(), QString());
        }
        QVERIFY(holder.waitUntilReleased());
    }
    QCOMPARE(fixtures::pictureNames(dir.database()),
             firstPressError == 0 && !cardAdded ? (std::vector<std::string>{"A", "C"})
                                                : (std::vector<std::string>{"A", "B", "C"}));

    // Once the other program is done, the next press finishes; a picture whose card came
    // meanwhile is no orphan any more.
    w.pressClean();
    QCOMPARE(w.boxes.boxes.size(), std::size_t(firstPressError == 0 ? 0 : 1));
    QCOMPARE(w.form->lblStatus->status(), statusText(firstPressError == 0 || cardAdded ? 0 : 1));
    QCOMPARE(fixtures::pictureNames(dir.database()), cardAdded
                                                         ? (std::vector<std::string>{"A", "B", "C"})
                                                         : (std::vector<std::string>{"A", "C"}));
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

void tst_Contention::readerSeesAConsistentDatabase_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("orphans");
    // Under a rollback journal each commit shuts readers out for its moment, and a reader that
    // met one backs off for longer each time: without a pause inside each deletion, while only
    // the deletion's reserved lock is held, it could sleep through the whole sweep.
    QTest::addColumn<bool>("lingering");

    QTest::newRow("wal") << "wal" << 200000 << 50000 << false;
    // Readers and the writer take turns here, so fewer deletions keep the test short.
    QTest::newRow("rollback journal") << "delete" << 2000 << 300 << true;
}

void tst_Contention::readerSeesAConsistentDatabase() {
    QFETCH(QString, journal);
    QFETCH(int, cards);
    QFETCH(int, orphans);
    QFETCH(bool, lingering);

    fixtures::AppDir dir;
    std::vector<Name> cardNames, pictureNames;
    for (int i = 0; i < cards; ++i) {
        cardNames.push_back(QStringLiteral("card%1").arg(i, 6, 10, QLatin1Char('0')).toStdString());
        pictureNames.push_back(cardNames.back());
    }
    for (int j = 0; j < orphans; ++j)
        pictureNames.push_back(QStringLiteral("card%1-orphan")
                                   .arg(qint64(j) * cards / orphans, 6, 10, QLatin1Char('0'))
                                   .toStdString());
    fixtures::createCardDatabase(dir.database(), cardNames, pictureNames,
                                 fixtures::kReferenceSchema, journal.toStdString());
    if (lingering)
        fixtures::runSql(dir.database(),
                         "CREATE TABLE linger_rows (n);"
                         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                         "WHERE i < 600) INSERT INTO linger_rows SELECT i FROM c;"
                         "CREATE TRIGGER linger AFTER DELETE ON Card_Picture BEGIN "
                         "SELECT count(*) FROM linger_rows a, linger_rows b; END;");
    fixtures::createWorkgroup(dir.workgroup());
    Window w(dir);
    QVERIFY(w.load());

    // One statement per look, so that the three answers come from one moment of the file.
    const QString look =
        QStringLiteral("SELECT (SELECT group_concat(quick_check) FROM pragma_quick_check) || ' ' ||"
                       " (SELECT count(*) FROM Card_Picture p WHERE EXISTS"
                       " (SELECT 1 FROM Card_Info c WHERE c.Card_Name = p.Card_Name)) || ' ' ||"
                       " (SELECT count(*) FROM Card_Picture);\n");
    const QString script = QString::fromStdString(dir.file("reader.sql"));
    const QString output = QString::fromStdString(dir.file("reader.out"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(".timeout 60000\n");
        for (int i = 0; i < 20000; ++i)
            f.write(look.toUtf8());
    }
    const auto looks = [&] {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };

    QProcess reader;
    reader.setStandardInputFile(script);
    reader.setStandardOutputFile(output);
    reader.setStandardErrorFile(QString::fromStdString(dir.file("reader.err")));
    reader.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-batch"), QString::fromStdString(dir.database())});
    QVERIFY(reader.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(looks() >= 3, 60000);

    // The reader must look while rows are going, or the test proves nothing. In WAL mode
    // nothing of the sweep's keeps it out, so only its own pace decides whether a look falls
    // inside the sweep: after the first step that leaves some orphans deleted and some not, the
    // sweep waits, between steps and holding no lock, for two more looks, the second of which
    // began after that step's commit. Under a rollback journal the reader must find its way in
    // between the steps by itself.
    std::atomic<bool> waitedMidSweep{false}, readerStalled{false};
    w.form->afterEachStep([&] {
        if (lingering || waitedMidSweep.load())
            return;
        const long long total =
            fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture");
        if (total <= cards || total >= cards + orphans)
            return;
        const auto seen = looks();
        const QDeadlineTimer patience(120000);
        while (looks() < seen + 2 && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        readerStalled.store(looks() < seen + 2);
        waitedMidSweep.store(true);
    });
    w.pressClean();
    QCOMPARE(w.boxes.boxes.size(), std::size_t(0));
    QCOMPARE(w.form->lblStatus->status(), statusText(orphans));
    QVERIFY2(lingering || waitedMidSweep.load(),
             "no step of the sweep ended with only some orphans deleted");
    QVERIFY2(!readerStalled.load(), "the reader made no two looks in 120 s between two steps");

    const auto lookedBeforeEnd = looks();
    QTRY_VERIFY_WITH_TIMEOUT(looks() >= lookedBeforeEnd + 3, 60000);
    reader.kill();
    reader.waitForFinished();

    QFile err(QString::fromStdString(dir.file("reader.err")));
    QVERIFY(err.open(QIODevice::ReadOnly));
    QCOMPARE(err.readAll(), QByteArray());

    QFile out(output);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = out.readAll().split('\n');
    lines.removeLast(); // the look the kill cut short, or nothing after the last line end
    int previousTotal = cards + orphans;
    int midSweep = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QByteArray("ok"));
        QCOMPARE(parts[1].toInt(), cards);
        const int total = parts[2].toInt();
        QVERIFY2(total <= previousTotal && total >= cards, line.constData());
        if (total < cards + orphans && total > cards)
            ++midSweep;
        previousTotal = total;
    }
    QCOMPARE(lines.front(), QByteArray("ok ") + QByteArray::number(cards) + ' ' +
                                QByteArray::number(cards + orphans));
    QCOMPARE(previousTotal, cards);
    QVERIFY(midSweep > 0);
    qInfo("%d of %lld looks came while the sweep was deleting", midSweep,
          static_cast<long long>(lines.size()));
}

// A write kept out for this long missed gap after gap: the sweep starves the other program. How
// short the waits are (a quarter of a second at most) is the benchmark's to measure; a test on a
// busy machine, or under the sanitizers, cannot time it.
constexpr double kLongestWriteMs = 2000;

// The card application writing every 10 to 50 ms from first name to last of a large sweep, new
// cards with their pictures and cards for orphan names, adopting their pictures: no picture is
// deleted whose card was committed before the step that judged it began, every write of the
// other program is in the file, none refused, none starved.
void tst_Contention::writerCommitsThroughAWholeSweep() {
    const int cards = 300000;
    const int orphans = 30000;
    fixtures::AppDir dir;
    std::vector<Name> cardNames, pictureNames;
    std::vector<std::string> orphanNames;
    for (int i = 0; i < cards; ++i) {
        cardNames.push_back(QStringLiteral("card%1").arg(i, 6, 10, QLatin1Char('0')).toStdString());
        pictureNames.push_back(cardNames.back());
        if (i % (cards / orphans) == 0) {
            orphanNames.push_back(*cardNames.back() + "-orphan");
            pictureNames.push_back(orphanNames.back());
        }
    }
    fixtures::createCardDatabase(dir.database(), cardNames, pictureNames);
    // Each deletion a little slower, so that the press lasts long enough for many writes of the
    // other program to come between its steps.
    fixtures::runSql(dir.database(),
                     "CREATE TABLE linger_rows (n);"
                     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                     "WHERE i < 150) INSERT INTO linger_rows SELECT i FROM c;"
                     "CREATE TRIGGER linger AFTER DELETE ON Card_Picture BEGIN "
                     "SELECT count(*) FROM linger_rows a, linger_rows b; END;");
    // Adopted in no order, so that some come before the sweep reaches them and some after.
    std::shuffle(orphanNames.begin(), orphanNames.end(), std::mt19937(7));
    {
        QFile f(QString::fromStdString(dir.file("adopt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const std::string& name : orphanNames)
            f.write(QByteArray::fromStdString(name + "\n"));
    }
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());

    const QString stop = QString::fromStdString(dir.file("stop"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(VZ_WRITER), {QString::fromStdString(dir.database()), stop,
                                             QString::fromStdString(dir.file("adopt"))});
    QVERIFY(writer.waitForStarted());
    const auto written = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE 'written%'");
    };
    const auto allCards = [&] {
        return fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info");
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() >= 3, 60000);
    const long long before = allCards();

    // For each name deleted, the moment before which its step had not begun: the last moment
    // between steps before the name was told (the name is told once its step has committed).
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> betweenSteps{Clock::now()};
    std::map<std::string, Clock::time_point> deletedAfter;
    const auto adopted = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE '%-orphan'");
    };
    // The other program must write while the sweep runs, adopting orphans that the sweep has not
    // reached yet, or the test proves nothing: after the first step the sweep waits, between
    // steps and holding no lock, for a few of its writes.
    bool waited = false, writerStalled = false;
    clean::SweepHooks hooks;
    hooks.progress = [&](const clean::Progress&) {
        if (!waited) {
            waited = true;
            const long long adoptedBefore = adopted();
            const QDeadlineTimer patience(120000);
            while ((adopted() < adoptedBefore + 5 || allCards() < before + 10) &&
                   !patience.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            writerStalled = adopted() < adoptedBefore + 5 || allCards() < before + 10;
        }
        betweenSteps.push_back(Clock::now());
    };
    hooks.orphan = [&](const db::Value& name) { deletedAfter[name.bytes()] = betweenSteps.back(); };
    const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
    QVERIFY2(waited && !writerStalled, "the other program did not write between two steps");

    fixtures::writeFile(dir.file("stop"), QByteArray());
    QVERIFY(writer.waitForFinished(20000));
    QCOMPARE(writer.exitCode(), 0);
    const QList<QByteArray> lines = writer.readAllStandardOutput().trimmed().split('\n');
    const QByteArray report = lines.back();
    qInfo("the other program: %s, %lld adoptions; %lld steps, the longest %.0f ms", report.constData(),
          static_cast<long long>(lines.size() - 1), static_cast<long long>(betweenSteps.size()),
          result.longestStepSeconds * 1000);
    const QList<QByteArray> fields = report.split(' ');
    QCOMPARE(fields.size(), 4);
    QVERIFY(fields[0].startsWith("writes="));
    const long long writes = fields[0].mid(7).toLongLong();
    QCOMPARE(fields[1], QByteArray("failures=0"));
    QVERIFY(fields[2].startsWith("longest_ms="));
    QVERIFY2(fields[2].mid(11).toDouble() <= kLongestWriteMs, fields[2].constData());

    const auto steady = [](long long ns) {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
    };
    long long adoptions = 0, keptByAdoption = 0;
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const QList<QByteArray> parts = line.split(' ');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QByteArray("adopted"));
        ++adoptions;
        const std::string name = parts[1].toStdString();
        const auto deleted = deletedAfter.find(name);
        const long long left = fixtures::queryInt(
            dir.database(), "SELECT count(*) FROM Card_Picture WHERE Card_Name = '" + name + "'");
        if (deleted == deletedAfter.end()) {
            QVERIFY2(left == 1, name.c_str());
            ++keptByAdoption;
        } else {
            QCOMPARE(left, 0LL);
            QVERIFY2(steady(parts[2].toLongLong()) > deleted->second,
                     ("the picture of " + name + " was deleted after its card came").c_str());
        }
    }
    // Cards that came before the sweep reached them.
    QVERIFY2(keptByAdoption > 0, qPrintable(QString::number(adoptions)));
    QCOMPARE(result.deleted, orphans - keptByAdoption);
    QCOMPARE(written(), writes - adoptions);
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"),
             cards + keptByAdoption + (writes - adoptions));
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

// The card application writing from before a press to after its end, on a file large enough
// that a look at all of it takes seconds: its commits and checkpoints are SQLite's, and put
// nothing in doubt, so nothing at the end of the press keeps its writes waiting (under a
// rollback journal a read of the whole file would hold them off for all of it) or its log from
// starting over (in WAL mode such a read pins the log, which then grows with every write).
void tst_Contention::writerThroughTheEndOfThePress_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("wal") << "wal";
    QTest::newRow("rollback journal") << "delete";
}

void tst_Contention::writerThroughTheEndOfThePress() {
    QFETCH(QString, journal);
    constexpr int kCards = 20000, kOrphans = 4000;
    constexpr std::int64_t kBound = std::int64_t(1) << 20;
    fixtures::AppDir dir;
    std::vector<Name> cardNames, pictureNames;
    for (int i = 0; i < kCards; ++i) {
        cardNames.push_back(QStringLiteral("card%1").arg(i, 6, 10, QLatin1Char('0')).toStdString());
        pictureNames.push_back(cardNames.back());
        if (i % (kCards / kOrphans) == 0)
            pictureNames.push_back(*cardNames.back() + "-orphan");
    }
    fixtures::createCardDatabase(dir.database(), cardNames, pictureNames,
                                 fixtures::kReferenceSchema, journal.toStdString());
    // The card application's other tables: two million rows under two indexes, some 120 MB
    // that PRAGMA integrity_check takes seconds over.
    fixtures::runSql(dir.database(),
                     "CREATE TABLE ballast (x INTEGER, y TEXT);"
                     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                     "WHERE i < 2000000) INSERT INTO ballast SELECT i, hex(randomblob(4)) FROM c;"
                     "CREATE INDEX ballast_y ON ballast (y);"
                     "CREATE INDEX ballast_yx ON ballast (y, x);");
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());

    const QString stop = QString::fromStdString(dir.file("stop"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It copies its log back itself, as a card application may, so that it writes the file.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VZ_WRITER_AUTOCHECKPOINT"), QStringLiteral("16"));
    writer.setProcessEnvironment(env);
    writer.start(QStringLiteral(VZ_WRITER), {QString::fromStdString(dir.database()), stop});
    QVERIFY(writer.waitForStarted());
    const auto written = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE 'written%'");
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() >= 3, 20000);
    const long long before = written();

    clean::SweepHooks hooks;
    hooks.logBound = kBound;
    // Between the first steps the other program gets a write in, whatever the machine's pace.
    hooks.rowsPerStep = 2000;
    bool waited = false;
    hooks.progress = [&](const clean::Progress&) {
        if (!std::exchange(waited, true))
            QTRY_VERIFY_WITH_TIMEOUT(written() > before, 20000);
    };
    const auto error = fixtures::raised(
        [&] { QCOMPARE(clean::sweepOrphanPictures(*database, hooks).deleted, std::int64_t(kOrphans)); });
    QVERIFY2(!error, error ? error->what() : "");
    const long long during = written() - before;
    fixtures::writeFile(dir.file("stop"), QByteArray());
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 0);
    const QByteArray report = writer.readAllStandardOutput().trimmed();
    qInfo("the other program: %s; %lld of its writes came during the press", report.constData(),
          during);
    QVERIFY2(during > 0, "the other program wrote nothing during the press");
    const QList<QByteArray> fields = report.split(' ');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[1], QByteArray("failures=0"));
    QVERIFY2(fields[2].mid(11).toDouble() <= kLongestWriteMs, fields[2].constData());
    // The press's bound, and its log's header and a frame or so of the writer's last commits.
    if (journal == "wal")
        QVERIFY2(fields[3].mid(15).toLongLong() * 1024 <= kBound + 64 * 1024,
                 fields[3].constData());
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info c JOIN "
                                                "Card_Picture p USING (Card_Name) WHERE "
                                                "c.Card_Name LIKE 'written%'"),
             written());
}

QTEST_MAIN(tst_Contention)
#include "tst_contention.moc"
