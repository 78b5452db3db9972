// Keeping what a press deletes, putting it back, and the room a press frees: however a press
// ends, the card database and its recovery file together hold every row there was, once.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"
#include "tests/support/Process.h"
#include "tests/support/WindowFixtures.h"
#include "window/StatusLabel.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;
using Row = fixtures::PictureRow;
using Rows = fixtures::PictureRows;

Q_DECLARE_METATYPE(Strings)

namespace {

std::set<std::string> namesOf(const Rows& rows) {
    std::set<std::string> names;
    for (const auto& r : rows)
        names.insert(std::get<1>(r));
    return names;
}

// Orphan pictures first, then the cards' own, each with a picture of its own: rows told apart
// by their contents, and no orphan holding the highest row id, which a new row would reuse.
void createKeptSetup(const std::string& path, const Names& cards, const Names& orphans,
                     const std::string& journal = "wal", int pictureBytes = 16) {
    Names pictures = orphans;
    pictures.insert(pictures.end(), cards.begin(), cards.end());
    fixtures::createCardDatabase(path, cards, pictures, fixtures::kReferenceSchema, journal);
    fixtures::runSql(path, "UPDATE Card_Picture SET Picture = randomblob(" +
                               std::to_string(pictureBytes) + ")");
}

Names orphanNames(int n, const std::string& stem = "gone") {
    Names names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(stem + std::to_string(100000 + i));
    return names;
}

} // namespace

class tst_Keep : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyRowOnceHoweverThePressEnds_data();
    void everyRowOnceHoweverThePressEnds();
    void refusesKeysThatChangeOtherRows_data();
    void refusesKeysThatChangeOtherRows();
    void settingAndVariableChooseKeeping_data();
    void settingAndVariableChooseKeeping();
    void windowPressFollowsTheSetting();

    void restore_data();
    void restore();
    void restoreWhileAnotherProgramWrites();
    void restoreRefusesWhatIsNoRecoveryFile_data();
    void restoreRefusesWhatIsNoRecoveryFile();
    void killedWhileMakingLeavesNoHalfFile();

    void compactOnlyWhenNobodyElseHasTheFile_data();
    void compactOnlyWhenNobodyElseHasTheFile();

private:
    QProcessEnvironment environment() const;
    fixtures::Run clean(const fixtures::AppDir& dir, const QStringList& args,
                        const QProcessEnvironment& env) const;
    std::string keptFolder() const { return data_.path().toStdString() + "/VAVEZuzOdudivu/kept"; }
    QTemporaryDir config_, data_;
};

QProcessEnvironment tst_Keep::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_.path());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "VAVEZUZODUDIVU_FOLDER", "VAVEZUZODUDIVU_KEEP"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"),
               QString::fromStdString(fixtures::kPassword));
    return env;
}

fixtures::Run tst_Keep::clean(const fixtures::AppDir& dir, const QStringList& args,
                              const QProcessEnvironment& env) const {
    return fixtures::runProgram(fixtures::program(QStringLiteral("VAVEZuzOdudivu-clean")),
                                QStringList{"--folder", QString::fromStdString(dir.path())} + args,
                                {}, env);
}

void tst_Keep::initTestCase() {
    QVERIFY(config_.isValid() && data_.isValid());
    // This process's own presses (the window's) read the same settings as the children.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    qunsetenv("VAVEZUZODUDIVU_KEEP");
}

void tst_Keep::cleanup() {
    QFile::remove(fixtures::settingsFile());
    QDir(QString::fromStdString(keptFolder())).removeRecursively();
    qunsetenv("VAVEZUZODUDIVU_KEEP");
}

void tst_Keep::everyRowOnceHoweverThePressEnds_data() {
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("ending");

    // Card A; orphans B to J, three rows a step: B C D, E F G, H I J. Each ending but "done"
    // stops in the second step, at E.
    for (const bool keep : {true, false})
        for (const char* journal : {"wal", "delete"})
            for (const char* ending :
                 {"done", "refused", "rolled back", "refused at the commit", "stopped"})
                QTest::addRow("%s, %s, %s", keep ? "keeping" : "not keeping", journal, ending)
                    << keep << QString::fromLatin1(journal) << QString::fromLatin1(ending);
}

void tst_Keep::everyRowOnceHoweverThePressEnds() {
    QFETCH(bool, keep);
    QFETCH(QString, journal);
    QFETCH(QString, ending);

    fixtures::AppDir dir;
    const Names orphans{"B", "C", "D", "E", "F", "G", "H", "I", "J"};
    createKeptSetup(dir.database(), {"A"}, orphans, journal.toStdString());
    if (ending == QLatin1String("refused") || ending == QLatin1String("rolled back"))
        fixtures::runSql(dir.database(),
                         std::string("CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture"
                                     " WHEN OLD.Card_Name = 'E' BEGIN SELECT RAISE(") +
                             (ending == QLatin1String("refused") ? "ABORT" : "ROLLBACK") +
                             ", 'refused'); END;");
    if (ending == QLatin1String("refused at the commit"))
        fixtures::runSql(dir.database(),
                         "CREATE TABLE notes (picture INTEGER REFERENCES Card_Picture (Picture_ID)"
                         " DEFERRABLE INITIALLY DEFERRED);"
                         "INSERT INTO notes SELECT Picture_ID FROM Card_Picture"
                         " WHERE Card_Name = 'E';");
    const Rows before = fixtures::pictureRows(dir.database());
    const std::string kept = dir.file("kept.sqlite");

    clean::RecoveryKeeper keeper({kept, {}, fixtures::kRecoveryKey});
    clean::SweepHooks hooks;
    hooks.rowsPerStep = 3;
    if (keep)
        hooks.keeper = &keeper;
    int asked = 0;
    if (ending == QLatin1String("stopped"))
        hooks.stopRequested = [&] { return ++asked == 2; };
    std::int64_t count = -1;
    {
        const auto database = db::Database::open(dir.database(), clean::cardDatabase());
        try {
            const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
            QCOMPARE(result.stopped, ending == QLatin1String("stopped"));
            count = result.deleted;
        } catch (const clean::SweepFailed& e) {
            QVERIFY2(ending != QLatin1String("done") && ending != QLatin1String("stopped"),
                     e.what());
            count = e.deletedBefore();
        }
    }

    const Rows now = fixtures::pictureRows(dir.database());
    std::set<std::string> gone;
    for (const std::string& name : namesOf(before))
        if (!namesOf(now).contains(name))
            gone.insert(name);
    QCOMPARE(count, static_cast<std::int64_t>(gone.size()));
    if (ending == QLatin1String("done"))
        QCOMPARE(count, std::int64_t(orphans.size()));
    else
        QVERIFY2(count > 0 && count < std::int64_t(orphans.size()), std::to_string(count).c_str());
    if (keep) {
        QCOMPARE(fixtures::together(now, fixtures::keptRows(kept)), before);
        QCOMPARE(keeper.rowsKept(), std::int64_t(before.size() - now.size()));
    } else {
        QVERIFY(!QFile::exists(QString::fromStdString(kept)));
        Rows left;
        for (const Row& r : before)
            if (!gone.contains(std::get<1>(r)))
                left.insert(r);
        QCOMPARE(now, left);
    }
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

void tst_Keep::refusesKeysThatChangeOtherRows_data() {
    QTest::addColumn<std::string>("schema"); // run after the reference schema's rows are in
    QTest::addColumn<QString>("named");      // the tables the refusal names; empty: no refusal

    QTest::newRow("cascade") << std::string("CREATE TABLE notes (picture INTEGER REFERENCES "
                                            "Card_Picture (Picture_ID) ON DELETE CASCADE);")
                             << "notes";
    QTest::newRow("set null and set default on two tables")
        << std::string("CREATE TABLE marks (picture INTEGER DEFAULT 0 REFERENCES Card_Picture "
                       "ON DELETE SET DEFAULT);"
                       "CREATE TABLE notes (picture INTEGER REFERENCES Card_Picture "
                       "ON DELETE SET NULL);")
        << "marks, notes";
    QTest::newRow("no action: kept as usual")
        << std::string("CREATE TABLE notes (picture INTEGER REFERENCES Card_Picture "
                       "ON DELETE NO ACTION);")
        << "";
}

void tst_Keep::refusesKeysThatChangeOtherRows() {
    QFETCH(std::string, schema);
    QFETCH(QString, named);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "C"});
    fixtures::runSql(dir.database(), schema);
    const Rows before = fixtures::pictureRows(dir.database());
    clean::RecoveryKeeper keeper({{}, dir.file("kept"), fixtures::kRecoveryKey});
    clean::SweepHooks hooks;
    hooks.keeper = &keeper;
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    std::int64_t deleted = -1;
    const auto error =
        fixtures::raised([&] { deleted = clean::sweepOrphanPictures(*database, hooks).deleted; });
    if (named.isEmpty()) {
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(deleted, std::int64_t(2));
        QCOMPARE(fixtures::together(fixtures::pictureRows(dir.database()),
                                    fixtures::keptRows(keeper.file())),
                 before);
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->number(), db::errc::CannotKeepWhole);
    QVERIFY2(QString::fromStdString(error->description()).contains(named + QLatin1Char('.')),
             error->what());
    QCOMPARE(fixtures::pictureRows(dir.database()), before);
    QCOMPARE(keeper.file(), std::string());
    QVERIFY(fixtures::entries(dir.file("kept")).empty());
}

void tst_Keep::settingAndVariableChooseKeeping_data() {
    QTest::addColumn<QByteArray>("setting"); // clean/keep; empty: not set
    QTest::addColumn<QString>("variable");   // VAVEZUZODUDIVU_KEEP; empty: not set
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("error"); // 0: none

    QTest::newRow("nothing set") << QByteArray() << "" << QStringList{} << false << 0;
    QTest::newRow("the setting") << QByteArray("true") << "" << QStringList{} << true << 0;
    QTest::newRow("the variable over the setting")
        << QByteArray("true") << "false" << QStringList{} << false << 0;
    QTest::newRow("--keep over the variable")
        << QByteArray() << "0" << QStringList{"--keep"} << true << 0;
    QTest::newRow("a setting neither true nor false")
        << QByteArray("yes") << "" << QStringList{} << false
        << int(db::errc::SettingNotTrueOrFalse);
    QTest::newRow("a variable neither true nor false")
        << QByteArray() << "on" << QStringList{} << false << int(db::errc::SettingNotTrueOrFalse);
}

void tst_Keep::settingAndVariableChooseKeeping() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, variable);
    QFETCH(QStringList, args);
    QFETCH(bool, kept);
    QFETCH(int, error);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "C", "C"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    if (!setting.isEmpty())
        fixtures::writeSettingsFile("[clean]\nkeep=" + setting + "\n");
    QProcessEnvironment env = environment();
    if (!variable.isEmpty())
        env.insert(QStringLiteral("VAVEZUZODUDIVU_KEEP"), variable);

    const fixtures::Run r = clean(dir, args, env);
    if (error) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("Error: " + QByteArray::number(error) + "\n"), r.err.constData());
        QCOMPARE(fixtures::pictureRows(dir.database()), before);
        QVERIFY(fixtures::entries(keptFolder()).empty());
        return;
    }
    QCOMPARE(r.exitCode, 0);
    const Strings files = fixtures::entries(keptFolder());
    if (!kept) {
        QVERIFY(files.empty());
        return;
    }
    // One new file, named after the database and the time, for the user alone.
    QCOMPARE(files.size(), std::size_t(1));
    QVERIFY2(QRegularExpression(QStringLiteral("^ZA_ZELPH\\.mdb-\\d{8}T\\d{6}Z\\.sqlite$"))
                 .match(QString::fromStdString(files[0]))
                 .hasMatch(),
             files[0].c_str());
    const std::string file = keptFolder() + "/" + files[0];
    struct stat sb {};
    QCOMPARE(::stat(file.c_str(), &sb), 0);
    QCOMPARE(sb.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(keptFolder().c_str(), &sb), 0);
    QCOMPARE(sb.st_mode & 0777, mode_t(0700));
    QCOMPARE(fixtures::together(fixtures::pictureRows(dir.database()), fixtures::keptRows(file)),
             before);
    QVERIFY2(r.out.contains("\nKept the 3 picture rows deleted in " +
                            QFile::encodeName(QString::fromStdString(file)) + ".\n"),
             r.out.constData());
    // Where and when, as the file says.
    QCOMPARE(fixtures::queryText(file, "SELECT CAST(path AS TEXT) FROM origin"),
             QFileInfo(QString::fromStdString(dir.database())).canonicalFilePath().toStdString());
    QCOMPARE(fixtures::queryInt(file, "SELECT count(*) FROM presses"), 1LL);
}

void tst_Keep::windowPressFollowsTheSetting() {
    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A", "D"}, {"B", "C", "C"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    fixtures::writeSettingsFile("[clean]\nkeep=true\n");

    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(fixtures::pressClean(window));
    QVERIFY(boxes.boxes.empty());
    QCOMPARE(window.lblStatus->status(), fixtures::statusText(2));
    const Strings files = fixtures::entries(keptFolder());
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(fixtures::together(fixtures::pictureRows(dir.database()),
                                fixtures::keptRows(keptFolder() + "/" + files[0])),
             before);

    // Turned off by the variable, the next press keeps nothing.
    fixtures::runSql(dir.database(), "INSERT INTO Card_Picture (Card_Name) VALUES ('E')");
    qputenv("VAVEZUZODUDIVU_KEEP", "false");
    QVERIFY(fixtures::pressClean(window));
    QCOMPARE(window.lblStatus->status(), fixtures::statusText(1));
    QCOMPARE(fixtures::entries(keptFolder()), files);
}

void tst_Keep::restore_data() {
    QTest::addColumn<QString>("into");    // "same" or "other": the database put back into
    QTest::addColumn<std::string>("sql"); // run on that database before the restore
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Strings>("names");   // the picture names of that database after, sorted
    QTest::addColumn<QByteArray>("told"); // the last line, of standard error for an error

    // Card A; orphans B (two rows), C and D, kept by a clean of the same file first.
    const Strings all{"A", "B", "B", "C", "D"};
    QTest::newRow("every row") << "same" << std::string() << QStringList{} << 0 << all
                               << QByteArray("4 picture rows put back.");
    QTest::newRow("every row, one there already")
        << "same" << std::string("INSERT INTO Card_Picture SELECT * FROM kept_d") << QStringList{}
        << 0 << all
        << QByteArray("3 picture rows put back; skipped: 1 there already, 0 whose row id is "
                      "taken, 0 refused by the database.");
    QTest::newRow("a row id taken by another row")
        << "same"
        << std::string("INSERT INTO Card_Picture SELECT Picture_ID, 'X', x'01' FROM kept_d")
        << QStringList{} << 0 << Strings{"A", "B", "B", "C", "X"}
        << QByteArray("3 picture rows put back; skipped: 0 there already, 1 whose row id is "
                      "taken, 0 refused by the database.");
    QTest::newRow("by name") << "same" << std::string() << QStringList{"B", "D"} << 0
                             << Strings{"A", "B", "B", "D"}
                             << QByteArray("3 picture rows put back.");
    QTest::newRow("by name as --list writes it")
        << "same" << std::string() << QStringList{"'B'", "'D'"} << 0
        << Strings{"A", "B", "B", "D"} << QByteArray("3 picture rows put back.");
    // A line of another kind names no text: X'44' is the blob, not the text D.
    QTest::newRow("by a name of another kind")
        << "same" << std::string() << QStringList{"X'44'", "'C'"} << 0
        << Strings{"A", "C"} << QByteArray("1 picture row put back.");
    QTest::newRow("refused by the database")
        << "same"
        << std::string("CREATE TRIGGER no_d BEFORE INSERT ON Card_Picture WHEN NEW.Card_Name = 'D'"
                       " BEGIN SELECT RAISE(ABORT, 'no D here'); END;")
        << QStringList{} << 0 << Strings{"A", "B", "B", "C"}
        << QByteArray("3 picture rows put back; skipped: 0 there already, 0 whose row id is "
                      "taken, 1 refused by the database.");
    QTest::newRow("a dry run") << "same" << std::string() << QStringList{"--dry-run", "--list"} << 0
                               << Strings{"A"} << QByteArray("4 picture rows would be put back.");
    QTest::newRow("into another database") << "other" << std::string() << QStringList{} << 1
                                           << Strings{"Z"} << QByteArray("Error: 20043");
    QTest::newRow("into another database, forced")
        << "other" << std::string() << QStringList{"--force"} << 0
        << Strings{"B", "B", "C", "D", "Z"} << QByteArray("4 picture rows put back.");
}

void tst_Keep::restore() {
    QFETCH(QString, into);
    QFETCH(std::string, sql);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(Strings, names);
    QFETCH(QByteArray, told);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "B", "C", "D"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    const std::string kept = dir.file("kept.sqlite");
    const QString keptArg = QString::fromStdString(kept);
    const fixtures::Run cleaned = clean(dir, {"--keep=" + keptArg}, environment());
    QVERIFY2(cleaned.exitCode == 0, cleaned.err.constData());
    QCOMPARE(fixtures::pictureNames(dir.database()), Strings{"A"});

    fixtures::AppDir other;
    const fixtures::AppDir& target = into == QLatin1String("same") ? dir : other;
    if (&target == &other) {
        // Its one picture where no kept row id is.
        createKeptSetup(other.database(), {"Z"}, {});
        fixtures::runSql(other.database(), "UPDATE Card_Picture SET Picture_ID = 100");
        fixtures::createWorkgroup(other.workgroup());
    }
    if (!sql.empty())
        fixtures::runSql(
            target.database(),
            "ATTACH '" + kept +
                "' AS k;"
                "CREATE TEMP VIEW kept_d AS SELECT r.* FROM k.kept AS x"
                " JOIN k.Card_Picture AS r ON r.rowid = x.id WHERE r.Card_Name = 'D';" +
                sql);
    const Rows targetBefore = fixtures::pictureRows(target.database());

    const fixtures::Run r = clean(target, QStringList{"--restore", keptArg} + args, environment());
    QCOMPARE(r.exitCode, exitCode);
    QByteArray last = exitCode == 0 ? r.out : r.err;
    if (exitCode == 0) {
        QVERIFY2(last.endsWith('\n'), last.constData());
        last.chop(1);
        last = last.mid(last.lastIndexOf('\n') + 1);
        QCOMPARE(last, told);
    } else {
        QVERIFY2(last.startsWith(told + "\n"), last.constData());
    }
    Strings after = fixtures::pictureNames(target.database());
    std::sort(after.begin(), after.end());
    QCOMPARE(after, names);
    if (exitCode != 0 || args.contains(QStringLiteral("--dry-run")))
        QCOMPARE(fixtures::pictureRows(target.database()), targetBefore);
    // Every row put back is the row that was deleted, under its own row id.
    if (into == QLatin1String("same") && sql.empty() && args.isEmpty())
        QCOMPARE(fixtures::pictureRows(dir.database()), before);
    if (args.contains(QStringLiteral("--list"))) {
        for (const Row& row : fixtures::keptRows(kept)) {
            // Shown as --list writes it: the SQL literal.
            const QByteArray name = QByteArray::fromStdString(std::get<1>(row));
            QVERIFY2(
                r.out.contains("\n" + QByteArray::number(std::get<0>(row)) + "\t" + name + "\n") ||
                    r.out.startsWith(QByteArray::number(std::get<0>(row)) + "\t" + name),
                r.out.constData());
        }
    }
}

void tst_Keep::restoreWhileAnotherProgramWrites() {
    fixtures::AppDir dir;
    const Names cards = orphanNames(200, "card");
    createKeptSetup(dir.database(), cards, orphanNames(600));
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    const std::string kept = dir.file("kept.sqlite");
    QCOMPARE(clean(dir, {"--keep=" + QString::fromStdString(kept)}, environment()).exitCode, 0);
    // Each row put back takes a few milliseconds, so that the writer meets the restore.
    fixtures::runSql(dir.database(),
                     "CREATE TABLE ballast (x INTEGER);"
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300)"
                     " INSERT INTO ballast SELECT x FROM c;"
                     "CREATE TRIGGER slow_insertion AFTER INSERT ON Card_Picture"
                     " WHEN NEW.Card_Name LIKE 'gone%' BEGIN"
                     " SELECT count(*) FROM ballast a, ballast b; END;");

    const QString stop = QString::fromStdString(dir.file("stop"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(VZ_WRITER), {QString::fromStdString(dir.database()), stop});
    QVERIFY(writer.waitForStarted());
    const auto written = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE 'written%'");
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() >= 2, 20000);
    const long long writtenBefore = written();
    const fixtures::Run r = clean(dir, {"--restore", QString::fromStdString(kept)}, environment());
    const long long writtenDuring = written() - writtenBefore;
    QFile(stop).open(QIODevice::WriteOnly);
    QVERIFY(writer.waitForFinished(30000));
    const QByteArray report = writer.readAllStandardOutput();
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY2(report.contains("failures=0"), report.constData());

    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.endsWith("\n600 picture rows put back.\n") ||
                 r.out == "600 picture rows put back.\n",
             r.out.constData());
    QVERIFY2(writtenDuring > 0, "the writer wrote nothing during the restore");
    // Every row there was, and every row of the writer, each card with its picture.
    Rows now = fixtures::pictureRows(dir.database());
    for (auto it = now.begin(); it != now.end();)
        it = std::get<1>(*it).rfind("'written", 0) == 0 ? now.erase(it) : std::next(it);
    QCOMPARE(now, before);
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info c JOIN "
                                                "Card_Picture p USING (Card_Name) WHERE "
                                                "c.Card_Name LIKE 'written%'"),
             written());
}

void tst_Keep::restoreRefusesWhatIsNoRecoveryFile_data() {
    QTest::addColumn<QString>("given"); // "database": the card database itself; else a text

    QTest::newRow("the card database itself") << "database";
    QTest::newRow("a text file") << "text";
}

// A file named by mistake is read, never changed: the card database keeps its journal mode.
void tst_Keep::restoreRefusesWhatIsNoRecoveryFile() {
    QFETCH(QString, given);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B"});
    fixtures::createWorkgroup(dir.workgroup());
    std::string file = dir.database();
    if (given != QLatin1String("database")) {
        file = dir.file("notes.txt");
        fixtures::writeFile(file, "not a database at all\n");
    }
    const QByteArray bytes = fixtures::fileBytes(file);
    const fixtures::Run r = clean(dir, {"--restore", QString::fromStdString(file)}, environment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Error: 20042\nSource: Recovery\n"), r.err.constData());
    QVERIFY2(r.err.contains("is not a recovery file of the cleaner"), r.err.constData());
    QCOMPARE(fixtures::fileBytes(file), bytes);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), std::string("wal"));
}

// A press killed while it makes its recovery file leaves either no file at the path or a whole
// one: a half-made file there would be refused by every later press.
void tst_Keep::killedWhileMakingLeavesNoHalfFile() {
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const db::Origin origin{"/nowhere/ZA_ZELPH.mdb", 1, 2, "header", "CREATE TABLE t (a)", "s"};
    const auto make = [&](const std::string& path) {
        db::RecoveryFile::create(path, origin, "Card_Picture", {"Picture_ID", "Card_Name"},
                                 "the test", fixtures::kRecoveryKey);
    };
    // How long making one takes here, to kill within it.
    const auto start = std::chrono::steady_clock::now();
    make(dir.filePath(QStringLiteral("timed.sqlite")).toStdString());
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::mt19937 random(7);
    int whole = 0, none = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string path =
            dir.filePath(QStringLiteral("kept-%1.sqlite").arg(i)).toStdString();
        const pid_t child = fork();
        if (child == 0) {
            make(path);
            _exit(0);
        }
        QVERIFY(child > 0);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long long>(0, took + took / 2)(random)));
        ::kill(child, SIGKILL);
        QCOMPARE(waitpid(child, nullptr, 0), child);
        if (!QFile::exists(QString::fromStdString(path))) {
            ++none;
            continue;
        }
        try {
            db::RecoveryFile::open(path, false, "the test", fixtures::kRecoveryKey);
            ++whole;
        } catch (const db::Error& e) {
            QFAIL(qPrintable(QStringLiteral("iteration %1: %2").arg(i).arg(
                QString::fromStdString(e.description()))));
        }
    }
    // The kills fell both before and after the file was in place.
    QVERIFY2(whole > 0 && none > 0, qPrintable(QStringLiteral("%1 whole, %2 none").arg(whole).arg(none)));
}

void tst_Keep::compactOnlyWhenNobodyElseHasTheFile_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("WAL") << "wal";
    QTest::newRow("rollback journal") << "delete";
}

void tst_Keep::compactOnlyWhenNobodyElseHasTheFile() {
    QFETCH(QString, journal);

    fixtures::AppDir dir;
    // Pictures larger than a page: deleting one frees its overflow pages whole.
    createKeptSetup(dir.database(), orphanNames(100, "card"), orphanNames(300),
                    journal.toStdString(), 6000);
    fixtures::createWorkgroup(dir.workgroup());
    const auto size = [&] { return QFileInfo(QString::fromStdString(dir.database())).size(); };
    const auto freeBytes = [&] {
        return fixtures::queryInt(dir.database(), "PRAGMA freelist_count") *
               fixtures::queryInt(dir.database(), "PRAGMA page_size");
    };

    // Another program with the file open, idle once it has read, until its input ends.
    QProcess holder;
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1])\n"
                                 "print(c.execute('SELECT count(*) FROM Card_Info').fetchone()[0],"
                                 " flush=True)\n"
                                 "sys.stdin.read()\n"),
                  QString::fromStdString(dir.database())});
    QVERIFY(holder.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).endsWith('\n'), 10000);
    QCOMPARE(said, QByteArray("100\n"));

    const fixtures::Run refused = clean(dir, {"--compact"}, environment());
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.startsWith("Error: 20044\nSource: Database\n"), refused.err.constData());
    QVERIFY2(refused.err.contains("another program has it open"), refused.err.constData());
    // The clean itself is done, and its last line tells the room it freed.
    const QRegularExpression room(QStringLiteral(
        "\\nRoom freed inside ZA_ZELPH\\.mdb: (\\d+) bytes \\(free pages times page size: 0 "
        "bytes before, (\\d+) bytes after\\); the file keeps its size, (\\d+) bytes, until it is "
        "compacted \\(--compact\\)\\.\\n$"));
    const auto m = room.match(QString::fromUtf8(refused.out));
    QVERIFY2(m.hasMatch(), refused.out.constData());
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
    const long long freed = freeBytes();
    QVERIFY(freed >= 300LL * 4096);
    QCOMPARE(m.captured(1).toLongLong(), freed);
    QCOMPARE(m.captured(2).toLongLong(), freed);
    QCOMPARE(m.captured(3).toLongLong(), size());

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    const qint64 before = size();
    const fixtures::Run compacted = clean(dir, {"--compact"}, environment());
    QVERIFY2(compacted.exitCode == 0, compacted.err.constData());
    const qint64 after = size();
    QVERIFY2(compacted.out.endsWith("\nCompacted ZA_ZELPH.mdb: " + QByteArray::number(before) +
                                    " bytes before, " + QByteArray::number(after) +
                                    " bytes after.\n"),
             compacted.out.constData());
    QVERIFY2(after <= before - freed, qPrintable(QString::number(before - after)));
    QCOMPARE(freeBytes(), 0LL);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 100LL);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), journal.toStdString());
}

QTEST_MAIN(tst_Keep)
#include "tst_keep.moc"
