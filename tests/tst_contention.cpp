// "Clean" while another process holds the card database: the card application writing at the
// same moment, or a reader looking on. The cleaner waits out a short write, fails clearly on a
// long one, judges a name again on a fresh read after a change made under its feet, and never loses
// a picture of a card.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/StatusLabel.h"
#include "app/frmDBClean.h"
#include "db/DBEngine.h"
#include "tests/support/WindowFixtures.h"

using fixtures::Name;

namespace {

const QString kBusyDescription = QStringLiteral("Another program is using the card database");

using fixtures::statusText;

// An sqlite3 shell in its own process that takes the write lock, says so by making a marker
// file, keeps the lock for a while and then commits.
class LockHolder {
public:
    LockHolder(const fixtures::AppDir& dir, const QString& inTransaction, double holdSeconds)
        : marker_(QString::fromStdString(dir.file("holding"))) {
        const QString script = QStringLiteral("BEGIN IMMEDIATE;\n%1\n.shell touch '%2'\n"
                                              ".shell sleep %3\nCOMMIT;\n")
                                   .arg(inTransaction, marker_)
                                   .arg(holdSeconds);
        shell_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell_.start(QStringLiteral("sqlite3"),
                     {QStringLiteral("-batch"), QString::fromStdString(dir.database())});
        shell_.write(script.toUtf8());
        shell_.closeWriteChannel();
    }
    ~LockHolder() {
        if (shell_.state() != QProcess::NotRunning) {
            shell_.kill();
            shell_.waitForFinished();
        }
    }
    bool waitUntilHolding() {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(marker_) && t.elapsed() < 10000 &&
               shell_.state() != QProcess::NotRunning)
            QTest::qWait(10);
        return QFile::exists(marker_);
    }
    bool waitUntilReleased() {
        // The press waits in an event loop, where the holder's end may already have been seen.
        return (shell_.state() == QProcess::NotRunning || shell_.waitForFinished(20000)) &&
               shell_.exitStatus() == QProcess::NormalExit;
    }

private:
    QString marker_;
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
};

void tst_Contention::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QFAIL("the sqlite3 shell is needed to hold the database from another process");
}

void tst_Contention::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Contention::writerHoldsTheDatabase_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("inTransaction");
    QTest::addColumn<double>("holdSeconds");
    QTest::addColumn<int>("firstPressError"); // 0: the first press finishes
    QTest::addColumn<bool>("cardAdded");

    // Well within the cleaner's 5 s of patience: it waits, then deletes.
    QTest::newRow("wal, short hold") << "wal"
                                     << "" << 1.5 << 0 << false;
    // Longer than its patience: a clear error, nothing deleted, and a later press works.
    QTest::newRow("wal, long hold") << "wal"
                                    << "" << 7.0 << 5 << false;
    // The other program commits a change while the sweep reads: the sweep's view of the cards
    // is out of date, and deleting on it could be wrong, so that deletion is refused (517) and
    // the name judged again on a fresh read, where a card that came meanwhile keeps its picture.
    QTest::newRow("wal, a card changed during the sweep")
        << "wal"
        << "UPDATE Card_Info SET Card_Text = 'changed' WHERE Card_Name = 'A';" << 1.5 << 0 << false;
    QTest::newRow("wal, the orphan's card added during the sweep")
        << "wal"
        << "INSERT INTO Card_Info (Card_Name) VALUES ('B');" << 1.5 << 0 << true;
    // Under a rollback journal the other program's commit waits for the sweep's reading to
    // end; the cleaner gives way at once instead of stalling it.
    QTest::newRow("rollback journal, short hold") << "delete"
                                                  << "" << 1.5 << 5 << false;
    QTest::newRow("rollback journal, a card changed")
        << "delete"
        << "UPDATE Card_Info SET Card_Text = 'changed' WHERE Card_Name = 'A';" << 1.5 << 5 << false;
}

void tst_Contention::writerHoldsTheDatabase() {
    QFETCH(QString, journal);
    QFETCH(QString, inTransaction);
    QFETCH(double, holdSeconds);
    QFETCH(int, firstPressError);
    QFETCH(bool, cardAdded);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A", "C"}, {"A", "B", "C"},
                                 fixtures::kReferenceSchema, journal.toStdString());
    fixtures::createWorkgroup(dir.workgroup());
    Window w(dir);
    QVERIFY(w.load());

    {
        LockHolder holder(dir, inTransaction, holdSeconds);
        QVERIFY(holder.waitUntilHolding());
        w.pressClean();
        if (firstPressError == 0) {
            const QString shown = w.boxes.boxes.empty() ? QString() : w.boxes.boxes.front().text;
            QVERIFY2(w.boxes.boxes.empty(), qPrintable(shown));
            QCOMPARE(w.form->lblStatus->text(), statusText(cardAdded ? 0 : 1));
        } else {
            QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
            const auto& box = w.boxes.boxes.front();
            QVERIFY2(box.text.startsWith(QStringLiteral("Error: %1\r\n").arg(firstPressError)),
                     qPrintable(box.text));
            QVERIFY2(box.text.contains(kBusyDescription), qPrintable(box.text));
            QCOMPARE(box.icon, MessageBoxes::Icon::None);
            QCOMPARE(box.title, QString());
            QCOMPARE(w.form->lblStatus->text(), QString());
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
    QCOMPARE(w.form->lblStatus->text(), statusText(firstPressError == 0 || cardAdded ? 0 : 1));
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

    QTest::newRow("wal") << "wal" << 20000 << 5000 << false;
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
                                   .arg(j * cards / orphans, 6, 10, QLatin1Char('0'))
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
        f.write(".timeout 10000\n");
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
    QTRY_VERIFY_WITH_TIMEOUT(looks() >= 3, 20000);

    w.pressClean();
    QCOMPARE(w.boxes.boxes.size(), std::size_t(0));
    QCOMPARE(w.form->lblStatus->text(), statusText(orphans));

    const auto lookedBeforeEnd = looks();
    QTRY_VERIFY_WITH_TIMEOUT(looks() >= lookedBeforeEnd + 3, 20000);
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
    // The reader must have looked while rows were going, or the test proves nothing.
    QVERIFY(midSweep > 0);
    qInfo("%d of %lld looks came while the sweep was deleting", midSweep,
          static_cast<long long>(lines.size()));
}

// The card application committing a card with its picture every 50 ms, from first name to
// last of a large sweep: the press finishes, every orphan goes, and every write of the other
// program is in the file, none of them refused.
void tst_Contention::writerCommitsThroughAWholeSweep() {
    const int cards = 300000;
    const int orphans = 30000;
    fixtures::AppDir dir;
    std::vector<Name> cardNames, pictureNames;
    for (int i = 0; i < cards; ++i) {
        cardNames.push_back(QStringLiteral("card%1").arg(i, 6, 10, QLatin1Char('0')).toStdString());
        pictureNames.push_back(cardNames.back());
        if (i % (cards / orphans) == 0)
            pictureNames.push_back(*cardNames.back() + "-orphan");
    }
    fixtures::createCardDatabase(dir.database(), cardNames, pictureNames);
    fixtures::createWorkgroup(dir.workgroup());
    Window w(dir);
    QVERIFY(w.load());

    const QString stop = QString::fromStdString(dir.file("stop"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(VZ_WRITER), {QString::fromStdString(dir.database()), stop});
    QVERIFY(writer.waitForStarted());
    const auto written = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE 'written%'");
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() >= 3, 20000);
    const long long before = written();

    w.pressClean();
    const QString shown = w.boxes.boxes.empty() ? QString() : w.boxes.boxes.front().text;
    QVERIFY2(w.boxes.boxes.empty(), qPrintable(shown));
    QCOMPARE(w.form->lblStatus->text(), statusText(orphans));
    // The other program wrote while the sweep ran, or the test proves nothing.
    QVERIFY2(written() >= before + 3, qPrintable(QString::number(written() - before)));

    fixtures::writeFile(dir.file("stop"), QByteArray());
    QVERIFY(writer.waitForFinished(20000));
    const QByteArray report = writer.readAllStandardOutput().trimmed();
    QCOMPARE(writer.exitCode(), 0);
    qInfo("the other program: %s", report.constData());
    const QList<QByteArray> fields = report.split(' ');
    QCOMPARE(fields.size(), 3);
    QVERIFY(fields[0].startsWith("writes="));
    const long long writes = fields[0].mid(7).toLongLong();
    QCOMPARE(fields[1], QByteArray("failures=0"));

    QCOMPARE(written(), writes);
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"),
             cards + writes);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

QTEST_MAIN(tst_Contention)
#include "tst_contention.moc"
