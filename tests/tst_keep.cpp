// Keeping what a press deletes, putting it back, and the room a press frees: however a press
// ends, the card database and its recovery file together hold every row there was, once.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sqlite3.h>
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
#include "db/Compact.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"
#include "policy/Messages.h"
#include "tests/support/Process.h"
#include "tests/support/WindowFixtures.h"
#include "window/StatusLabel.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;
using Row = fixtures::PictureRow;
using Rows = fixtures::PictureRows;

// QTest::addColumn and QFETCH carry each cell through Qt's metatype system, and the restore tables
// have cells of this type. The macro has to stand at global scope, which is why it comes before
// the unnamed namespace.
Q_DECLARE_METATYPE(Strings)

namespace {

// Element 1 of a row is its picture name. The set folds rows of the same name into one, so its
// size counts names and equals the number of rows only in a setup where no name comes twice.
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
    // The insertion order decides the row ids, so the orphans go in first and the cards' pictures
    // after them. Turning the two around would give the last orphan the highest id.
    Names pictures = orphans;
    pictures.insert(pictures.end(), cards.begin(), cards.end());
    fixtures::createCardDatabase(path, cards, pictures, fixtures::kReferenceSchema, journal);
    // SQLite evaluates randomblob anew for each row of the UPDATE, so two orphans of the same
    // name, such as the pair C and C, still hold different bytes. The default of 16 bytes keeps
    // rows small; the compacting tests pass 6000, so that a picture does not fit in one page.
    fixtures::runSql(path, "UPDATE Card_Picture SET Picture = randomblob(" +
                               std::to_string(pictureBytes) + ")");
}

// Counting from 100000 keeps the number at six digits: orphanNames(12) gives gone100000 to
// gone100011. With the stem "gone" each name is ten characters long, and restoreChecksEachRow cuts
// names by that length.
Names orphanNames(int n, const std::string& stem = "gone") {
    Names names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(stem + std::to_string(100000 + i));
    return names;
}

} // namespace

// Most slots build a card database in a temporary folder, take its rows as the measure, run the
// cleaner as a child process and compare what is then on disk. A few call the sweep, the window,
// the recovery file or the compacting directly in this process. The settings file, the key file
// and the folder of recovery files lie under two temporary folders shared by all slots, so
// cleanup() empties them after each data row.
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

    void keepRefusesPathsItCannotUse_data();
    void keepRefusesPathsItCannotUse();
    void keptFolderIsTheUsersAlone_data();
    void keptFolderIsTheUsersAlone();

    void restore_data();
    void restore();
    void restoreChecksEachRow_data();
    void restoreChecksEachRow();
    void restoreTellsTheDatabaseApart_data();
    void restoreTellsTheDatabaseApart();
    void restoreWhileAnotherProgramWrites();
    void restoreRefusesWhatIsNoRecoveryFile_data();
    void restoreRefusesWhatIsNoRecoveryFile();
    void killedWhileMakingLeavesNoHalfFile();

    void compactOnlyWhenNobodyElseHasTheFile_data();
    void compactOnlyWhenNobodyElseHasTheFile();
    void stopEndsCompacting_data();
    void stopEndsCompacting();
    void roomFreedIsWhatCompactingGivesBack_data();
    void roomFreedIsWhatCompactingGivesBack();

private:
    QProcessEnvironment environment() const;
    fixtures::Run clean(const fixtures::AppDir& dir, const QStringList& args,
                        const QProcessEnvironment& env) const;
    // Where a press puts its recovery file when --keep names no path. It lies under data_, which
    // both environment() and initTestCase() give as XDG_DATA_HOME, so the children and this
    // process agree on it.
    std::string keptFolder() const { return data_.path().toStdString() + "/VAVEZuzOdudivu/kept"; }
    // These take the place of the user's configuration and data folders. They live as long as the
    // test object, so whatever a slot leaves in them would be seen by the next one if cleanup()
    // did not remove it.
    QTemporaryDir config_, data_;
};

// Starts from the environment of whoever runs the tests, so that programs and libraries are still
// found, then replaces what could change the result. A test adds its own variables to the copy
// returned, which leaves the next call unaffected.
QProcessEnvironment tst_Keep::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_.path());
    // Removed rather than set to an empty value. A display or a choice of keeping left over from
    // the caller's shell would otherwise reach the children and decide an outcome that the data
    // rows are meant to decide.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "VAVEZUZODUDIVU_FOLDER", "VAVEZUZODUDIVU_KEEP"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"),
               QString::fromStdString(fixtures::kPassword));
    return env;
}

// Runs the cleaner once on the folder of dir, with --folder ahead of the test's own arguments.
// Each call is a process of its own, so whatever a later call or a query sees of an earlier press
// has gone through the files.
fixtures::Run tst_Keep::clean(const fixtures::AppDir& dir, const QStringList& args,
                              const QProcessEnvironment& env) const {
    return fixtures::runProgram(fixtures::program(QStringLiteral("VAVEZuzOdudivu-clean")),
                                QStringList{"--folder", QString::fromStdString(dir.path())} + args,
                                {}, env);
}

void tst_Keep::initTestCase() {
    // When initTestCase fails, QTest runs none of the test functions. Without the two folders the
    // slots would otherwise work in the real configuration and data folders of the user.
    QVERIFY(config_.isValid() && data_.isValid());
    // This process's own presses (the window's) read the same settings as the children.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    // windowPressFollowsTheSetting presses the button inside this process, so a value inherited
    // from the shell would override the settings file it writes. environment() clears the variable
    // for the children only.
    qunsetenv("VAVEZUZODUDIVU_KEEP");
}

// QTest calls this after each data row, also after one that failed or was skipped, so a row begins
// with no settings, no key and no recovery files.
void tst_Keep::cleanup() {
    QFile::remove(fixtures::settingsFile());
    // The key file lies beside the settings file. One row of restoreChecksEachRow writes a
    // different key there, and settingAndVariableChooseKeeping checks that a press that keeps
    // nothing makes none; a leftover would disturb both.
    QFile::remove(QFileInfo(fixtures::settingsFile()).absolutePath() +
                  QStringLiteral("/recovery.key"));
    QDir(QString::fromStdString(keptFolder())).removeRecursively();
    qunsetenv("VAVEZUZODUDIVU_KEEP");
}

// Twenty rows: two choices of keeping, two journal modes and five endings. The name of the ending
// is also the switch by which the test below picks its trigger, its foreign key or its stop.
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

// Runs the sweep in this process, in steps of three rows, and ends it in the way the data row
// says. It then works out from the database which names are gone and holds three things against
// that: the count the sweep reports, the rows left and the rows in the recovery file.
void tst_Keep::everyRowOnceHoweverThePressEnds() {
    QFETCH(bool, keep);
    QFETCH(QString, journal);
    QFETCH(QString, ending);

    fixtures::AppDir dir;
    const Names orphans{"B", "C", "D", "E", "F", "G", "H", "I", "J"};
    createKeptSetup(dir.database(), {"A"}, orphans, journal.toStdString());
    // Both triggers refuse the deletion of E, but they leave different states behind: RAISE(ABORT)
    // undoes the statement and leaves the transaction open, while RAISE(ROLLBACK) ends the whole
    // transaction under the sweep's feet. The rows of the first step, B, C and D, were deleted
    // before that.
    if (ending == QLatin1String("refused") || ending == QLatin1String("rolled back"))
        fixtures::runSql(dir.database(),
                         std::string("CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture"
                                     " WHEN OLD.Card_Name = 'E' BEGIN SELECT RAISE(") +
                             (ending == QLatin1String("refused") ? "ABORT" : "ROLLBACK") +
                             ", 'refused'); END;");
    // The deferred key lets the DELETE of E itself succeed and is checked when the transaction
    // commits. The refusal thus comes after the rows of the step have been deleted, and have been
    // copied if the press keeps them, so the copy must be undone together with the deletion.
    if (ending == QLatin1String("refused at the commit"))
        fixtures::runSql(dir.database(),
                         "CREATE TABLE notes (picture INTEGER REFERENCES Card_Picture (Picture_ID)"
                         " DEFERRABLE INITIALLY DEFERRED);"
                         "INSERT INTO notes SELECT Picture_ID FROM Card_Picture"
                         " WHERE Card_Name = 'E';");
    // Taken after the triggers and tables are in place and before anything is swept. Every later
    // comparison is against this set.
    const Rows before = fixtures::pictureRows(dir.database());
    const std::string kept = dir.file("kept.sqlite");

    // The first member names the recovery file itself. refusesKeysThatChangeOtherRows leaves it
    // empty and gives a folder as the second member, and the keeper then chooses the file name.
    clean::RecoveryKeeper keeper({kept, {}, fixtures::kRecoveryKey, {}});
    clean::SweepHooks hooks;
    hooks.rowsPerStep = 3;
    // Without this assignment the hooks carry no keeper, and the sweep deletes without a copy. The
    // keeper object exists in both cases, so the check further down that no file was made also
    // shows that constructing one writes nothing.
    if (keep)
        hooks.keeper = &keeper;
    int asked = 0;
    // Answers no to the first question and yes to the second, so that the sweep gets some way and
    // then stops. A stop is a normal return with result.stopped set, not an exception.
    if (ending == QLatin1String("stopped"))
        hooks.stopRequested = [&] { return ++asked == 2; };
    // Starts at a value that no sweep can report, so a path that forgot to set it would fail the
    // comparison with the number of names gone.
    std::int64_t count = -1;
    {
        // The block around this closes the connection before the rows are read back, so the checks
        // look at what the sweep left in the file and not at a state that one connection still
        // holds.
        const auto database = db::Database::open(dir.database(), clean::cardDatabase());
        try {
            const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
            // Compared on each normal return: true for the row "stopped" and false for the others.
            // A refusal that came back as an ordinary result would pass here, but its count is
            // still checked below.
            QCOMPARE(result.stopped, ending == QLatin1String("stopped"));
            count = result.deleted;
        } catch (const clean::SweepFailed& e) {
            // An exception is right for the three refusals only. For "done" and "stopped" the text
            // of the error is shown as the reason for the failure.
            QVERIFY2(ending != QLatin1String("done") && ending != QLatin1String("stopped"),
                     e.what());
            // The rows deleted by steps that were committed before the refusal. The rows of the
            // refused step are back in the database and must not be counted, which the comparison
            // with gone.size() checks.
            count = e.deletedBefore();
        }
    }

    const Rows now = fixtures::pictureRows(dir.database());
    // Collects the names no longer in the database. Names are unique in this setup, card A and
    // orphans B to J, so the number of names gone is the number of rows gone.
    std::set<std::string> gone;
    for (const std::string& name : namesOf(before))
        if (!namesOf(now).contains(name))
            gone.insert(name);
    QCOMPARE(count, static_cast<std::int64_t>(gone.size()));
    // A finished press deletes all nine orphans. The other endings must fall strictly between none
    // and nine: zero would mean that the first step was lost, nine that the ending never took
    // effect.
    if (ending == QLatin1String("done"))
        QCOMPARE(count, std::int64_t(orphans.size()));
    else
        QVERIFY2(count > 0 && count < std::int64_t(orphans.size()), std::to_string(count).c_str());
    if (keep) {
        // The rows still in the database joined with those in the recovery file must give exactly
        // the rows there were. A row deleted but not kept would be missing, and a row of an undone
        // step left in the file would be there twice.
        QCOMPARE(fixtures::together(now, fixtures::keptRows(kept)), before);
        // The keeper's own count must leave out rows that it copied in a step that was then
        // undone. With three rows gone of ten, it has to say three.
        QCOMPARE(keeper.rowsKept(), std::int64_t(before.size() - now.size()));
    } else {
        QVERIFY(!QFile::exists(QString::fromStdString(kept)));
        // Builds what should be left from the rows of before, not from names alone, so the
        // comparison also catches a remaining row whose id or picture has changed.
        Rows left;
        for (const Row& r : before)
            if (!gone.contains(std::get<1>(r)))
                left.insert(r);
        QCOMPARE(now, left);
    }
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

// Rows with foreign keys whose action on deletion would alter another table. The recovery file
// holds picture rows, so a note removed or changed by such an action could not be brought back
// from it; the press has to refuse before it deletes anything.
void tst_Keep::refusesKeysThatChangeOtherRows_data() {
    QTest::addColumn<std::string>("schema"); // run after the reference schema's rows are in
    QTest::addColumn<QString>("named");      // the tables the refusal names; empty: no refusal

    QTest::newRow("cascade") << std::string("CREATE TABLE notes (picture INTEGER REFERENCES "
                                            "Card_Picture (Picture_ID) ON DELETE CASCADE);")
                             << "notes";
    // REFERENCES without a column means the primary key of Card_Picture. SET DEFAULT and SET NULL
    // both leave the referring row in place but overwrite its value, so they count as changes just
    // as CASCADE does, and both tables have to be named.
    QTest::newRow("set null and set default on two tables")
        << std::string("CREATE TABLE marks (picture INTEGER DEFAULT 0 REFERENCES Card_Picture "
                       "ON DELETE SET DEFAULT);"
                       "CREATE TABLE notes (picture INTEGER REFERENCES Card_Picture "
                       "ON DELETE SET NULL);")
        << "marks, notes";
    // NO ACTION changes no other row, so keeping goes ahead. The table notes is empty here, so no
    // reference stands in the way of the deletion either.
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
    // No file is named here, just a folder, so the refused press can be checked for two things:
    // that the keeper chose no file, and that nothing was put in the folder.
    clean::RecoveryKeeper keeper({{}, dir.file("kept"), fixtures::kRecoveryKey, {}});
    clean::SweepHooks hooks;
    hooks.keeper = &keeper;
    const auto database = db::Database::open(dir.database(), clean::cardDatabase());
    // Set only if the sweep returns. raised() hands back the error that the sweep threw, or
    // nothing, and the branch below is chosen by what the data row expects, not by which of the
    // two happened.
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
    // The full stop belongs to the pattern: it makes sure that the list of tables ends there. A
    // message that went on with a further table after notes would not contain "notes." and would
    // fail.
    QVERIFY2(messages::description(*error).contains(named + QLatin1Char('.')),
             qPrintable(messages::description(*error)));
    // A refusal has to come before the first step, so the database is unchanged, the keeper has no
    // file to name, and the folder holds nothing.
    QCOMPARE(fixtures::pictureRows(dir.database()), before);
    QCOMPARE(keeper.file(), std::string());
    QVERIFY(fixtures::entries(dir.file("kept")).empty());
}

// The rows fix an order of precedence: --keep beats the variable, the variable beats the setting,
// and with none of them nothing is kept. A value that is neither true nor false ends the press
// with an error if it would have been the one to decide.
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
    // The variable takes 0 for false as well as the word. --keep wins over it, so rows are kept in
    // spite of it.
    QTest::newRow("--keep over the variable")
        << QByteArray() << "0" << QStringList{"--keep"} << true << 0;
    QTest::newRow("a setting neither true nor false")
        << QByteArray("yes") << "" << QStringList{} << false
        << int(db::errc::SettingNotTrueOrFalse);
    QTest::newRow("a variable neither true nor false")
        << QByteArray() << "on" << QStringList{} << false << int(db::errc::SettingNotTrueOrFalse);
    // --keep decides alone: the setting is not read, so a bad one stops nothing.
    QTest::newRow("--keep over a setting neither true nor false")
        << QByteArray("yes") << "" << QStringList{"--keep"} << true << 0;
    // A dry run deletes nothing, so there is nothing to keep: no recovery file and no key may
    // appear although the setting asks for keeping.
    QTest::newRow("a dry run keeps nothing, whatever the setting")
        << QByteArray("true") << "" << QStringList{"--dry-run"} << false << 0;
}

// Presses once through the command line and looks at the folder of recovery files. There are three
// outcomes: an error with nothing touched, a press that leaves neither file nor key, and a press
// that leaves one complete recovery file.
void tst_Keep::settingAndVariableChooseKeeping() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, variable);
    QFETCH(QStringList, args);
    QFETCH(bool, kept);
    QFETCH(int, error);

    fixtures::AppDir dir;
    // The orphan C has two picture rows, so the press deletes three rows under two names. The
    // message checked at the end has to count rows, not names.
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
        // The line break after the number makes the match exact; a longer number that begins with
        // the same digits would not pass.
        QVERIFY2(r.err.startsWith("Error: " + QByteArray::number(error) + "\n"), r.err.constData());
        QCOMPARE(fixtures::pictureRows(dir.database()), before);
        QVERIFY(fixtures::entries(keptFolder()).empty());
        return;
    }
    QCOMPARE(r.exitCode, 0);
    const Strings files = fixtures::entries(keptFolder());
    if (!kept) {
        QVERIFY(files.empty());
        // Nor does a press that keeps nothing make the key of recovery files.
        QVERIFY(!QFile::exists(QFileInfo(fixtures::settingsFile()).absolutePath() +
                               QStringLiteral("/recovery.key")));
        return;
    }
    // One new file, named after the database and the time, for the user alone.
    QCOMPARE(files.size(), std::size_t(1));
    // The name is that of the database, a dash, eight digits, T, six digits and Z, then .sqlite.
    // The anchors at both ends rule out a leftover with a suffix, such as a journal, as the one
    // file found.
    QVERIFY2(QRegularExpression(QStringLiteral("^ZA_ZELPH\\.mdb-\\d{8}T\\d{6}Z\\.sqlite$"))
                 .match(QString::fromStdString(files[0]))
                 .hasMatch(),
             files[0].c_str());
    const std::string file = keptFolder() + "/" + files[0];
    struct stat sb {};
    QCOMPARE(::stat(file.c_str(), &sb), 0);
    // The mask drops the bits for the kind of file and keeps the permissions: read and write for
    // the owner on the file, and full access for the owner alone on its folder.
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

// Presses the window's button twice in this process. The first press reads the setting, the second
// the variable, which is set between the two on the same window, so the choice has to be made anew
// at each press and not when the window loads.
void tst_Keep::windowPressFollowsTheSetting() {
    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A", "D"}, {"B", "C", "C"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    fixtures::writeSettingsFile("[clean]\nkeep=true\n");

    // Records message boxes instead of showing them, so the test does not wait for a click, and an
    // empty list proves that the press ended without one.
    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(fixtures::pressClean(window));
    QVERIFY(boxes.boxes.empty());
    // The status counts names, not rows: B and the two rows of C are three rows deleted under two
    // names, and the text is the one for 2.
    QCOMPARE(window.lblStatus->status(), fixtures::statusText(2));
    const Strings files = fixtures::entries(keptFolder());
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(fixtures::together(fixtures::pictureRows(dir.database()),
                                fixtures::keptRows(keptFolder() + "/" + files[0])),
             before);

    // Turned off by the variable, the next press keeps nothing.
    fixtures::runSql(dir.database(), "INSERT INTO Card_Picture (Card_Name) VALUES ('E')");
    // Changes the environment of this very process, which is where the window's press reads it.
    // cleanup() takes it out again, also when a check below fails.
    qputenv("VAVEZUZODUDIVU_KEEP", "false");
    QVERIFY(fixtures::pressClean(window));
    QCOMPARE(window.lblStatus->status(), fixtures::statusText(1));
    // The orphan E is deleted, as the status text for 1 shows, yet the list of recovery files is
    // the same as after the first press.
    QCOMPARE(fixtures::entries(keptFolder()), files);
}

// Paths where a recovery file would do harm or could not hold the rows. SQLite finds the journal,
// the log and the log's shared memory of a database by its name plus a suffix, so a file written
// there could be taken for one of them. Two more marks are used in the given column: a slash at
// the end asks for a folder, an upright stroke at the end for a FIFO.
void tst_Keep::keepRefusesPathsItCannotUse_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("given"); // a name in the folder; "link:NAME" a link to it there
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("the journal of a rollback-journal file")
        << "delete"
        << "ZA_ZELPH.mdb-journal"
        << QByteArray("SQLite keeps the journal of a database named ZA_ZELPH.mdb under that name");
    QTest::newRow("its write-ahead log")
        << "wal"
        << "ZA_ZELPH.mdb-wal" << QByteArray("the write-ahead log of a database");
    // A database with a rollback journal uses no shared memory, but the name is refused all the
    // same: it would come into use if the database were switched to a write-ahead log.
    QTest::newRow("its log's shared memory, under a rollback journal")
        << "delete"
        << "ZA_ZELPH.mdb-shm" << QByteArray("the log's shared memory of a database");
    // No file notes.db is made in the folder. The name alone is enough for the refusal, since a
    // database so named could come later and find a foreign file as its journal.
    QTest::newRow("the journal name of another database")
        << "delete"
        << "notes.db-journal" << QByteArray("a database named notes.db under");
    QTest::newRow("a link to its journal")
        << "delete"
        << "link:ZA_ZELPH.mdb-journal" << QByteArray(", a link to ");
    QTest::newRow("the database itself, through a link")
        << "wal"
        << "link:ZA_ZELPH.mdb" << QByteArray("that is the database whose rows it would keep");
    QTest::newRow("a folder") << "wal"
                              << "folder/" << QByteArray("it is a folder");
    // Opening a FIFO can wait without end for the other side, so its kind has to be found out
    // before it is opened. A press that tried to open it might hang instead of failing.
    QTest::newRow("a FIFO") << "wal"
                            << "fifo|" << QByteArray("it is a FIFO");
    // /dev/null accepts whatever is written and keeps none of it, so a press that took it for its
    // recovery file would delete the rows for good.
    QTest::newRow("/dev/null") << "wal"
                               << "/dev/null"
                               << QByteArray("it is a character device, and a recovery file is "
                                             "an ordinary file");
    // Writes to /dev/full fail for want of space. The press is to refuse it by its kind, before it
    // has tried to write.
    QTest::newRow("/dev/full") << "wal"
                               << "/dev/full" << QByteArray("it is a character device");
}

// Refused before anything is deleted, and nothing made or deleted there.
void tst_Keep::keepRefusesPathsItCannotUse() {
    QFETCH(QString, journal);
    QFETCH(QString, given);
    QFETCH(QByteArray, said);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "C"}, journal.toStdString());
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    // A path that begins with a slash is taken as it stands, which serves the two devices. All
    // other names are placed in the folder of the test database.
    std::string path =
        given.startsWith(QLatin1Char('/')) ? given.toStdString() : dir.file(given.toStdString());
    // The link is given a harmless name, kept.sqlite, so a refusal shows that the press looked at
    // where the link leads and not just at its own name. The target of a symbolic link need not
    // exist, which is what allows a link to a journal that is not there.
    if (given.startsWith(QLatin1String("link:"))) {
        path = dir.file("kept.sqlite");
        QCOMPARE(::symlink(dir.file(given.mid(5).toStdString()).c_str(), path.c_str()), 0);
    } else if (given.endsWith(QLatin1Char('/'))) {
        path.pop_back();
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
    } else if (given.endsWith(QLatin1Char('|'))) {
        path.pop_back();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    }
    // Listed after the link, folder or FIFO has been made, so any difference at the end is the
    // doing of the press.
    const Strings entries = fixtures::entries(dir.path());

    const fixtures::Run r = clean(dir, {"--keep=" + QString::fromStdString(path)}, environment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Error: 20042\nSource: Recovery\nThe recovery file cannot be "),
             r.err.constData());
    QVERIFY2(r.err.contains(said), r.err.constData());
    QVERIFY2(r.err.contains("Nothing was deleted."), r.err.constData());
    QCOMPARE(fixtures::pictureRows(dir.database()), before);
    QCOMPARE(fixtures::entries(dir.path()), entries);
}

// Two kinds of case. Permissions that are too wide on the user's own folders are narrowed and the
// press goes on; a place that leads out of the data folder, belongs to someone else or is no
// folder is refused.
void tst_Keep::keptFolderIsTheUsersAlone_data() {
    QTest::addColumn<QString>("made"); // what is there before the press
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // of a refusal

    QTest::newRow("the folder made by hand, open to others") << "open" << 0 << QByteArray();
    QTest::newRow("its parent open to others") << "parent open" << 0 << QByteArray();
    QTest::newRow("a link to a folder in the data folder") << "link in" << 0 << QByteArray();
    QTest::newRow("a link to a folder out of the data folder")
        << "link out" << 1 << QByteArray("is a link to ");
    QTest::newRow("a folder of another user, open to all")
        << "another's" << 1 << QByteArray("belongs to ");
    QTest::newRow("a link that leads nowhere in its place")
        << "dangling" << 1 << QByteArray("is not a folder");
}

// Prepares the folder of recovery files in the state the data row names, presses with a bare
// --keep, and then expects either a refusal that changed nothing or closed folders with all
// deleted rows in one file.
void tst_Keep::keptFolderIsTheUsersAlone() {
    QFETCH(QString, made);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);

    const std::string kept = keptFolder();
    const std::string parent = data_.path().toStdString() + "/VAVEZuzOdudivu";
    const QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // The folder the link points to: inside the data folder for "link in", otherwise in a
    // temporary folder outside it. For "dangling" the path is used but never created.
    const std::string elsewhere = made == QLatin1String("link in")
                                      ? data_.path().toStdString() + "/elsewhere"
                                      : outside.path().toStdString() + "/shared";
    // Runs on each way out, a failed check and the skip included, and before cleanup(). unlink
    // removes the link itself; if a real folder is there it fails without effect, and cleanup()
    // removes that folder. The mode of the parent is put back because the parent lies in data_ and
    // outlives this row.
    const auto cleanUp = qScopeGuard([&] {
        ::unlink(kept.c_str());
        QDir(QString::fromStdString(elsewhere)).removeRecursively();
        ::chmod(parent.c_str(), 0700);
    });
    QVERIFY(QDir().mkpath(QString::fromStdString(parent)));
    if (made == QLatin1String("open") || made == QLatin1String("another's")) {
        // mkdir applies the umask to its mode, so a request for 0777 there could give less. The
        // separate chmod sets the mode exactly.
        QCOMPARE(::mkdir(kept.c_str(), 0700), 0);
        QCOMPARE(::chmod(kept.c_str(), 0777), 0);
    } else if (made == QLatin1String("parent open")) {
        // The kept folder itself does not exist in this case. The press has to make it and to
        // close the parent that was there already.
        QCOMPARE(::chmod(parent.c_str(), 0777), 0);
    } else if (made == QLatin1String("dangling")) {
        QCOMPARE(::symlink(elsewhere.c_str(), kept.c_str()), 0);
    } else {
        // Shared by "link in" and "link out": the same folder open to all and the same link,
        // differing just in where the folder lies. The different outcomes therefore come from the
        // place alone.
        QCOMPARE(::mkdir(elsewhere.c_str(), 0700), 0);
        QCOMPARE(::chmod(elsewhere.c_str(), 0777), 0);
        QCOMPARE(::symlink(elsewhere.c_str(), kept.c_str()), 0);
    }
    if (made == QLatin1String("another's")) {
        // Giving a folder away needs root. The skip comes after the folder was made, and the guard
        // above is already set up by then.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QCOMPARE(::chown(kept.c_str(), 65534, 65534), 0);
    }

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "C"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    const fixtures::Run r = clean(dir, {"--keep"}, environment());
    QCOMPARE(r.exitCode, exitCode);
    struct stat sb {};
    // In a refusal the folder is listed through the link where there is one, so the check also
    // covers that nothing was written to the folder outside.
    if (exitCode != 0) {
        QVERIFY2(r.err.startsWith("Error: 20042\nSource: Recovery\nThe folder of the recovery "
                                  "files "),
                 r.err.constData());
        QVERIFY2(r.err.contains(said) && r.err.contains("Nothing was deleted."), r.err.constData());
        QCOMPARE(fixtures::pictureRows(dir.database()), before);
        QVERIFY(fixtures::entries(kept).empty());
        return;
    }
    // Closed to others, every folder of the program's, and the rows kept there.
    for (const std::string& folder : {parent, kept}) {
        // stat follows a link, so for "link in" this is the mode of the folder it leads to, which
        // was opened to all above and must now be closed as well.
        QCOMPARE(::stat(folder.c_str(), &sb), 0);
        QCOMPARE(sb.st_mode & 0777, mode_t(0700));
    }
    const Strings files = fixtures::entries(kept);
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(fixtures::together(fixtures::pictureRows(dir.database()),
                                fixtures::keptRows(kept + "/" + files[0])),
             before);
}

namespace {
// Flips the lowest bit of the first byte of the one place in the file that holds `pattern`.
bool flipBitAt(const std::string& file, const QByteArray& pattern) {
    QByteArray bytes = fixtures::fileBytes(file);
    // The pattern has to occur exactly once. With a second occurrence, say in a page that is no
    // longer used, the flip might land where no row is read, and the test would pass for the wrong
    // reason.
    const qsizetype at = bytes.indexOf(pattern);
    if (at < 0 || bytes.indexOf(pattern, at + 1) >= 0)
        return false;
    // The first byte of the pattern changes by one bit: the g of gone100004 becomes f, and the p
    // of picture becomes q. The length stays the same, so SQLite's page structure remains intact
    // and just the contents are wrong.
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    fixtures::writeFile(file, bytes);
    return true;
}
} // namespace

// Each row changes the finished recovery file in one way and says which rows may no longer go
// back. Damage to single rows leaves the others usable; a damaged origin, a different key or a
// file without digests stops the whole restore unless --force is given and allowed.
void tst_Keep::restoreChecksEachRow_data() {
    QTest::addColumn<QString>("change"); // SQL on the recovery file; "flip:A|B": bits flipped
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Strings>("damaged"); // the rows told as damaged, as --list writes names
    QTest::addColumn<Strings>("notBack"); // the kept rows not put back, by their names
    QTest::addColumn<QByteArray>("told"); // the last line, or the start of standard error
    QTest::addColumn<QByteArray>("said"); // words of standard output or error besides

    // Orphans gone100000 to gone100011, row ids 1 to 12, each picture "picture of row N".
    const QByteArray all("12 picture rows put back.");
    // The last line of output from the second word on; the table puts the number of rows put back
    // in front. The two numbers add up to twelve: 9 with damagedLine(3), 11 with damagedLine(1),
    // 10 with damagedLine(2).
    const auto damagedLine = [](int n) {
        return QByteArray("picture rows put back; skipped: 0 there already, 0 whose row id is "
                          "taken, 0 refused by the database, ") +
               QByteArray::number(n) + " damaged or changed in the recovery file.";
    };
    QTest::newRow("whole") << "" << QStringList{} << 0 << Strings{} << Strings{} << all
                           << QByteArray();
    // Rows 3, 6 and 10 are chosen because their text occurs once among the twelve. "picture of row
    // 1" would not do: it is also the start of rows 10, 11 and 12, and flipBitAt would refuse it.
    QTest::newRow("three bits flipped in three pictures")
        << "flip:picture of row 3|picture of row 6|picture of row 10" << QStringList{} << 1
        << Strings{"'gone100002'", "'gone100005'", "'gone100009'"}
        << Strings{"gone100002", "gone100005", "gone100009"} << "9 " + damagedLine(3)
        << QByteArray();
    // The cleaner names the damaged row as it now reads in the file, fone100004, while the row
    // that stays out of the database is the one once called gone100004. That is why the table has
    // two columns of names.
    QTest::newRow("a bit flipped in a picture name")
        << "flip:gone100004" << QStringList{} << 1 << Strings{"'fone100004'"}
        << Strings{"gone100004"} << "11 " + damagedLine(1) << QByteArray();
    // The contents are untouched and only the number to put them back under is changed, so this
    // fails only if the digest covers the row id too.
    QTest::newRow("a row id changed")
        << "UPDATE kept SET row_id = row_id + 1000 WHERE id = 3" << QStringList{} << 1
        << Strings{"'gone100002'"} << Strings{"gone100002"} << "11 " + damagedLine(1)
        << QByteArray();
    QTest::newRow("a digest changed")
        << "UPDATE kept SET digest = zeroblob(32) WHERE id = 1" << QStringList{} << 1
        << Strings{"'gone100000'"} << Strings{"gone100000"} << "11 " + damagedLine(1)
        << QByteArray();
    // The entry in kept is still there, but the row of contents with the same number is gone.
    // There is no name to tell any more, so the line shows NULL.
    QTest::newRow("a row's contents gone")
        << "DELETE FROM Card_Picture WHERE rowid = 2" << QStringList{} << 1 << Strings{"NULL"}
        << Strings{"gone100001"} << "11 " + damagedLine(1) << QByteArray();
    // Going through negative numbers avoids two rows with the same id halfway: 1 and 2 become -1
    // and -2, then 3 + id makes them 2 and 1. Each entry now points at the other's contents, both
    // intact in themselves, and both must be told as damaged.
    QTest::newRow("two rows swapped")
        << "UPDATE kept SET id = -id WHERE id IN (1, 2); UPDATE kept SET id = 3 + id WHERE id < 0"
        << QStringList{} << 1 << Strings{"'gone100000'", "'gone100001'"}
        << Strings{"gone100000", "gone100001"} << "10 " + damagedLine(2) << QByteArray();
    // --force lifts the questions about which database and which version a file belongs to. It
    // does not lift a digest that fails, so the damaged row stays out here too.
    QTest::newRow("a damaged row even when forced")
        << "flip:picture of row 3" << QStringList{"--force"} << 1 << Strings{"'gone100002'"}
        << Strings{"gone100002"} << "11 " + damagedLine(1) << QByteArray();
    // What the file says of its database decides whether its rows may go back there at all, so a
    // change to it stops the restore before the first row.
    QTest::newRow("its origin changed")
        << "UPDATE origin SET path = CAST('/elsewhere/ZA_ZELPH.mdb' AS BLOB)" << QStringList{} << 1
        << Strings{} << Strings{} << QByteArray("Error: 20042")
        << QByteArray("is damaged or was changed: what it says of the database its rows came "
                      "from does not match its digest");
    // Turns a file just made into one of the older layout: no digest columns, no key id, no table
    // witnesses, and version 1. Such rows cannot be checked, so they go back only with --force and
    // with a line saying so.
    const QString older = "ALTER TABLE kept DROP COLUMN digest; ALTER TABLE origin DROP COLUMN "
                          "key_id; ALTER TABLE origin DROP COLUMN digest; DROP TABLE witnesses; "
                          "PRAGMA user_version = 1";
    QTest::newRow("made by an older version")
        << older << QStringList{} << 1 << Strings{} << Strings{} << QByteArray("Error: 20046")
        << QByteArray("give --force to put them back "
                      "unchecked.");
    QTest::newRow("made by an older version, forced")
        << older << QStringList{"--force"} << 0 << Strings{} << Strings{} << all
        << QByteArray("are put back unchecked (--force): it was made by an older version of the "
                      "cleaner, which kept no digests of its rows");
    // A file kept under one key and read with another cannot be checked row by row. The error is
    // the one for a file that cannot be checked, not the one for damage, and it says what to do
    // about the key.
    QTest::newRow("kept with another key")
        << "key" << QStringList{} << 1 << Strings{} << Strings{} << QByteArray("Error: 20046")
        << QByteArray("put that user's key file in its place");
}

// However a recovery file was changed at rest, no row that is not the row kept goes back.
void tst_Keep::restoreChecksEachRow() {
    QFETCH(QString, change);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(Strings, damaged);
    QFETCH(Strings, notBack);
    QFETCH(QByteArray, told);
    QFETCH(QByteArray, said);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, orphanNames(12));
    // Replaces the random pictures with readable text that carries the row id, so that flipBitAt
    // can find the bytes of one certain picture in the file.
    fixtures::runSql(dir.database(), "UPDATE Card_Picture SET Picture = CAST(printf('picture of "
                                     "row %d.', Picture_ID) AS BLOB)");
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    const std::string kept = dir.file("kept.sqlite");
    const QString keptArg = QString::fromStdString(kept);
    QCOMPARE(clean(dir, {"--keep=" + keptArg}, environment()).exitCode, 0);
    // The rows right after the press. A restore that ends in an error must leave the database in
    // this state, with no row put back.
    const Rows cleaned = fixtures::pictureRows(dir.database());

    if (change.startsWith(QLatin1String("flip:"))) {
        for (const QString& at : change.mid(5).split(QLatin1Char('|')))
            QVERIFY2(flipBitAt(kept, at.toUtf8()), qPrintable(at));
        // Damage that the file's own check does not see.
        QCOMPARE(fixtures::queryText(kept, "PRAGMA integrity_check"), std::string("ok"));
    } else if (change == QLatin1String("key")) {
        // Done after the press, which kept its rows under the key that stood here then. Written
        // any earlier, the same key would serve for keeping and for restoring, and nothing would
        // differ.
        fixtures::writeFile(
            QFile::encodeName(QFileInfo(fixtures::settingsFile()).absolutePath()).toStdString() +
                "/recovery.key",
            QByteArray(64, '7') + "\n");
    } else if (!change.isEmpty()) {
        fixtures::runSql(kept, change.toStdString());
    }

    const fixtures::Run r = clean(dir, QStringList{"--restore", keptArg} + args, environment());
    QCOMPARE(r.exitCode, exitCode);
    // The whole file was turned down, so what counts is the number of the error, its advice, and a
    // database still as the press left it.
    if (told.startsWith("Error: ")) {
        QVERIFY2(r.err.startsWith(told + "\n"), r.err.constData());
        QVERIFY2(r.err.contains(said), r.err.constData());
        QCOMPARE(fixtures::pictureRows(dir.database()), cleaned);
        return;
    }
    // The result is either the last of several lines or the whole output. The line break in front
    // keeps a count such as "9 picture rows" from matching the end of "19 picture rows".
    QVERIFY2(r.out.endsWith("\n" + told + "\n") || r.out == told + "\n", r.out.constData());
    QVERIFY2(r.out.contains(said), r.out.constData());
    // Each damaged row told on a line of its own.
    QByteArrayList lines;
    for (const QByteArray& line : r.out.split('\n'))
        if (line.contains("it does not match its digest"))
            lines << line;
    // The number of such lines is compared first, so a row wrongly told as damaged fails the test
    // as well as one that was passed over.
    QCOMPARE(lines.size(), qsizetype(damaged.size()));
    for (const std::string& name : damaged)
        QVERIFY2(r.out.contains(" (" + QByteArray::fromStdString(name) +
                                "): it does not match its digest"),
                 name.c_str());
    // Every other row back as it was; none of the damaged ones, not even as changed.
    Rows expected;
    // Names in a row are written as SQL literals, so substr(1, 10) drops the opening quote and
    // takes the ten characters of an orphan's name: 'gone100002' with its quotes gives gone100002.
    // For card A it gives A and the closing quote, which is in no list, so its row is expected as
    // well.
    for (const Row& row : before)
        if (std::find(notBack.begin(), notBack.end(), std::get<1>(row).substr(1, 10)) ==
            notBack.end())
            expected.insert(row);
    QCOMPARE(fixtures::pictureRows(dir.database()), expected);
}

// Each row says which database the rows are put back into and how the cleaner should tell whether
// it is the one they came from. The clues seen in the messages are the file itself, its header and
// table, the cards noted in the recovery file, and kept rows that are still there.
void tst_Keep::restoreTellsTheDatabaseApart_data() {
    QTest::addColumn<QString>("into");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // of standard output, or of standard error on an error

    const QByteArray back("10 picture rows put back.\n");
    QTest::newRow("the same file") << "same" << QStringList{} << 0 << back;
    QTest::newRow("the same file, its folder renamed")
        << "renamed" << QStringList{} << 0
        << QByteArray("/two/ZA_ZELPH.mdb, the same file under another name: the header and "
                      "the table Card_Picture are the same, 64 of the 64 cards it noted there "
                      "are here");
    QTest::newRow("a copy") << "copy" << QStringList{} << 0
                            << QByteArray("/two/ZA_ZELPH.mdb, a copy of it: the header and the "
                                          "table Card_Picture are the same, 64 of the 64 cards "
                                          "it noted there are here");
    // A copy made before the press still holds the kept rows, so they themselves prove where it
    // comes from. They are then counted as there already and none is put back.
    QTest::newRow("a copy from before the clean")
        << "backup" << QStringList{} << 0
        << QByteArray("10 of the 10 kept rows looked at are here as they were kept");
    QTest::newRow("another database with the same oldest cards")
        << "twin" << QStringList{} << 1
        << QByteArray("Error: 20043\nSource: Recovery\nkept.sqlite was kept from another "
                      "database: ");
    QTest::newRow("another database with the same oldest cards, forced")
        << "twin" << QStringList{"--force"} << 0 << back;
    // Adding a column changes the text of CREATE TABLE that was noted when the rows were kept. The
    // file is the same one, but the rows no longer fit its table as they were, so the restore
    // stops.
    QTest::newRow("its table changed since")
        << "changed" << QStringList{} << 1
        << QByteArray("and the table Card_Picture of ZA_ZELPH.mdb has changed since the rows were "
                      "kept (then: CREATE TABLE Card_Picture");
    // Here the twin is cleaned, not restored: its rows would be added to a recovery file that
    // belongs to another database. The 16 of 64 are the oldest cards the two have in common.
    QTest::newRow("adding to it from the other database")
        << "twin" << QStringList{"--keep"} << 1
        << QByteArray("16 of the 64 cards the recovery file noted there are in ZA_ZELPH.mdb. "
                      "Nothing was deleted. Name another recovery file.");
}

// Two databases of the same card application share their oldest cards: a recovery file of one
// is never taken for the other's, while a copy of the file it was kept from is.
void tst_Keep::restoreTellsTheDatabaseApart() {
    QFETCH(QString, into);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);

    // Builds a database of 64 cards: 16 called old10 to old25, the same in each database made
    // here, and 48 with the prefix of its own, such as a10 to a57. The first has ten orphans and
    // the twin four, so their pictures differ as well.
    const auto make = [](const std::string& folder, const std::string& own) {
        QDir().mkpath(QString::fromStdString(folder));
        Names cards, pictures = orphanNames(own == "a" ? 10 : 4, own + "gone");
        for (int i = 0; i < 16; ++i)
            cards.emplace_back("old" + std::to_string(10 + i));
        for (int i = 0; i < 48; ++i)
            cards.emplace_back(own + std::to_string(10 + i));
        pictures.insert(pictures.end(), cards.begin(), cards.end());
        createKeptSetup(folder + "/ZA_ZELPH.mdb", cards, {});
        // The pictures made by the setup are replaced by a list that begins with the orphans and
        // ends with the cards' own, inserted one at a time in that order.
        fixtures::runSql(folder + "/ZA_ZELPH.mdb", "DELETE FROM Card_Picture");
        for (const Name& p : pictures)
            fixtures::runSql(folder + "/ZA_ZELPH.mdb",
                             "INSERT INTO Card_Picture (Card_Name, Picture) VALUES ('" + *p +
                                 "', randomblob(16))");
        fixtures::createWorkgroup(folder + "/ZA_ZELPH.mdw");
    };
    fixtures::AppDir dir;
    const std::string one = dir.file("one"), two = dir.file("two");
    make(one, "a");
    // This copy has to be made before the press, since its whole point is that the orphans are
    // still in it. The row "copy" does the same further down, after the press.
    if (into == QLatin1String("backup")) {
        QVERIFY(QDir().mkpath(QString::fromStdString(two)));
        QVERIFY(QFile::copy(QString::fromStdString(one + "/ZA_ZELPH.mdb"),
                            QString::fromStdString(two + "/ZA_ZELPH.mdb")));
        fixtures::createWorkgroup(two + "/ZA_ZELPH.mdw");
    }
    const Rows whole = fixtures::pictureRows(one + "/ZA_ZELPH.mdb");
    const std::string kept = dir.file("kept.sqlite");
    const auto run = [&](const std::string& folder, const QStringList& more) {
        return fixtures::runProgram(fixtures::program(QStringLiteral("VAVEZuzOdudivu-clean")),
                                    QStringList{"--folder", QString::fromStdString(folder)} + more,
                                    {}, environment());
    };
    const fixtures::Run cleaned = run(one, {"--keep=" + QString::fromStdString(kept)});
    QVERIFY2(cleaned.exitCode == 0, cleaned.err.constData());

    std::string target = one;
    if (into == QLatin1String("renamed")) {
        // Renaming the folder keeps the very same file under a new path, whereas a copy is a new
        // file with equal contents. The messages for the two cases differ accordingly.
        QCOMPARE(::rename(one.c_str(), two.c_str()), 0);
        target = two;
    } else if (into == QLatin1String("copy")) {
        QVERIFY(QDir().mkpath(QString::fromStdString(two)));
        QVERIFY(QFile::copy(QString::fromStdString(one + "/ZA_ZELPH.mdb"),
                            QString::fromStdString(two + "/ZA_ZELPH.mdb")));
        fixtures::createWorkgroup(two + "/ZA_ZELPH.mdw");
        target = two;
    } else if (into == QLatin1String("backup")) {
        target = two;
    } else if (into == QLatin1String("twin")) {
        // The twin is built by the same steps as the first database, so its table and its 16
        // oldest cards agree. What tells them apart is the other 48 cards.
        make(two, "b");
        // Its own pictures where no kept row id is, as in a larger file.
        fixtures::runSql(two + "/ZA_ZELPH.mdb",
                         "UPDATE Card_Picture SET Picture_ID = Picture_ID + 1000");
        target = two;
    } else if (into == QLatin1String("changed")) {
        fixtures::runSql(one + "/ZA_ZELPH.mdb", "ALTER TABLE Card_Picture ADD COLUMN note TEXT");
    }
    const Rows targetBefore = fixtures::pictureRows(target + "/ZA_ZELPH.mdb");

    // In this table --keep is a mark that the run is to add to the recovery file. The argument
    // passed on is built here, with the path, and the mark itself is not handed over.
    const bool adding = args.contains(QStringLiteral("--keep"));
    const fixtures::Run r =
        run(target, adding ? QStringList{"--keep=" + QString::fromStdString(kept)}
                           : QStringList{"--restore", QString::fromStdString(kept)} + args);
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(r.err.startsWith("Error: 20043\nSource: Recovery\n") && r.err.contains(said),
                 r.err.constData());
        QCOMPARE(fixtures::pictureRows(target + "/ZA_ZELPH.mdb"), targetBefore);
        return;
    }
    QVERIFY2(r.out.contains(said), r.out.constData());
    // Two endings are right: all ten rows put back, or, for the copy from before the press, ten
    // that were there already.
    QVERIFY2(r.out.endsWith("picture rows put back.\n") ||
                 r.out.contains("picture rows put back; skipped: 10 there already"),
             r.out.constData());
    // Whichever way the rows got there, the target now equals the first database before its press.
    // The twin has rows of its own and is left out.
    if (into != QLatin1String("twin"))
        QCOMPARE(fixtures::pictureRows(target + "/ZA_ZELPH.mdb"), whole);
}

// Each row presses on a database with card A and four orphan rows, may change the database by SQL,
// restores with the given arguments and tells the lines and names expected. The numbers in a full
// restore add up to four: put back, there already, id taken and refused.
void tst_Keep::restore_data() {
    QTest::addColumn<QString>("into");    // "same" or "other": the database put back into
    QTest::addColumn<std::string>("sql"); // run on that database before the restore
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Strings>("names"); // the picture names of that database after, sorted
    // The last status line (standard output; standard error with --list), or for an error the
    // start of standard error; %K the recovery file, %T when it was made.
    QTest::addColumn<QByteArray>("told");
    QTest::addColumn<QByteArray>("complaint"); // a line of standard error besides; empty: none
    QTest::addColumn<QByteArray>("prior"); // the status line before the last; empty: not looked at

    // Card A; orphans B (two rows), C and D, kept by a clean of the same file first.
    const Strings all{"A", "B", "B", "C", "D"};
    const QByteArray none;
    // Printed when all kept rows are in the database again, whether this run put them back or
    // found them there. The rows that restore a part, or skip one for another reason, do not
    // expect it.
    const QByteArray mayGo =
        "Every row of %K is in the database again; the recovery file may now be deleted.";
    QTest::newRow("every row: the file may go")
        << "same" << std::string() << QStringList{} << 0 << all
        << QByteArray("4 picture rows put back.") << none << mayGo;
    // D is put back by hand first, from the view that restore() makes over the recovery file. It
    // is the same row under the same id, so it counts as there already and not as an id taken.
    QTest::newRow("every row, one there already")
        << "same" << std::string("INSERT INTO Card_Picture SELECT * FROM kept_d") << QStringList{}
        << 0 << all
        << QByteArray("3 picture rows put back; skipped: 1 there already, 0 whose row id is "
                      "taken, 0 refused by the database.")
        << none << mayGo;
    // Run again, a skip is a line for its kind, and --list names each.
    QTest::newRow("every row there already: one line for the kind")
        << "same" << std::string("INSERT INTO Card_Picture SELECT * FROM kept_all") << QStringList{}
        << 0 << all
        << QByteArray("0 picture rows put back; skipped: 4 there already, 0 whose row id is "
                      "taken, 0 refused by the database.")
        << none << mayGo;
    QTest::newRow("every row there already, --list: a line for each")
        << "same" << std::string("INSERT INTO Card_Picture SELECT * FROM kept_all")
        << QStringList{"--list"} << 0 << all
        << QByteArray("0 picture rows put back; skipped: 4 there already, 0 whose row id is "
                      "taken, 0 refused by the database.")
        << none << mayGo;
    // A row X sits under the id that D had. D cannot go back under its own id and is skipped, not
    // given a new one, and X is left alone.
    QTest::newRow("a row id taken by another row")
        << "same"
        << std::string("INSERT INTO Card_Picture SELECT Picture_ID, 'X', x'01' FROM kept_d")
        << QStringList{} << 0 << Strings{"A", "B", "B", "C", "X"}
        << QByteArray("3 picture rows put back; skipped: 0 there already, 1 whose row id is "
                      "taken, 0 refused by the database.")
        << none
        << QByteArray("Their row id taken by another row, skipped: 1 picture row (--list names "
                      "each).");
    QTest::newRow("a file named without its folder: from the folder of recovery files")
        << "same, by name" << std::string() << QStringList{} << 0 << all
        << QByteArray("4 picture rows put back.") << none << mayGo;
    // No restore at all: --list-kept prints one line for each file, its path, the time it was made
    // and its number of rows, parted by tabs. The database still holds A alone.
    QTest::newRow("the recovery files of this database, listed")
        << "same, listed" << std::string() << QStringList{"--list-kept"} << 0 << Strings{"A"}
        << QByteArray("%K\t%T\t4 picture rows") << none << none;
    // B stands for two kept rows, and both go back for the one name; with D that makes three.
    QTest::newRow("by name") << "same" << std::string() << QStringList{"B", "D"} << 0
                             << Strings{"A", "B", "B", "D"}
                             << QByteArray("3 picture rows put back.") << none << none;
    QTest::newRow("by name as --list writes it")
        << "same" << std::string() << QStringList{"'B'", "'D'"} << 0 << Strings{"A", "B", "B", "D"}
        << QByteArray("3 picture rows put back.") << none << none;
    // A line of another kind names no text: X'44' is the blob, not the text D, and no kept row
    // has it.
    QTest::newRow("by a name of another kind")
        << "same" << std::string() << QStringList{"X'44'", "'C'"} << 1 << Strings{"A", "C"}
        << QByteArray("1 picture row put back.")
        << QByteArray("No kept row has the picture name X'44': nothing was put back for it.")
        << none;
    // A name that is not found makes the exit code 1, but the rows of the other name are put back
    // all the same.
    QTest::newRow("by a name that no kept row has")
        << "same" << std::string() << QStringList{"B", "Q"} << 1 << Strings{"A", "B", "B"}
        << QByteArray("2 picture rows put back.")
        << QByteArray("No kept row has the picture name Q: nothing was put back for it.") << none;
    // One row refused does not undo the others, and the exit code stays 0. The refusal is counted,
    // and its reason is shown when --list is given.
    QTest::newRow("refused by the database")
        << "same"
        << std::string("CREATE TRIGGER no_d BEFORE INSERT ON Card_Picture WHEN NEW.Card_Name = 'D'"
                       " BEGIN SELECT RAISE(ABORT, 'no D here'); END;")
        << QStringList{} << 0 << Strings{"A", "B", "B", "C"}
        << QByteArray("3 picture rows put back; skipped: 0 there already, 0 whose row id is "
                      "taken, 1 refused by the database.")
        << none
        << QByteArray("Refused by the database, skipped: 1 picture row (--list names each, with "
                      "the reason).");
    QTest::newRow("refused by the database, --list: the reason")
        << "same"
        << std::string("CREATE TRIGGER no_d BEFORE INSERT ON Card_Picture WHEN NEW.Card_Name = 'D'"
                       " BEGIN SELECT RAISE(ABORT, 'no D here'); END;")
        << QStringList{"--list"} << 0 << Strings{"A", "B", "B", "C"}
        << QByteArray("3 picture rows put back; skipped: 0 there already, 0 whose row id is "
                      "taken, 1 refused by the database.")
        << QByteArray("('D'): the database refused it: Could not change ZA_ZELPH.mdb: no D here.")
        << none;
    // Both the status line and the list speak of rows that would be put back; the database is
    // compared with its state before and must be the same.
    QTest::newRow("a dry run") << "same" << std::string() << QStringList{"--dry-run", "--list"} << 0
                               << Strings{"A"} << QByteArray("4 picture rows would be put back.")
                               << none << none;
    QTest::newRow("into another database")
        << "other" << std::string() << QStringList{} << 1 << Strings{"Z"}
        << QByteArray("Error: 20043") << QByteArray("give --force to put them back.") << none;
    // With --force the rows go into a database that they did not come from. Its own picture Z has
    // the id 100, clear of the four kept ids, so no row is skipped.
    QTest::newRow("into another database, forced")
        << "other" << std::string() << QStringList{"--force"} << 0
        << Strings{"B", "B", "C", "D", "Z"} << QByteArray("4 picture rows put back.") << none
        << none;
}

// One press and one restore for each data row, checked in order: exit code, last status line, the
// line before it, the lines for skipped rows, standard error, the names in the database, and for
// --list the rows on standard output.
void tst_Keep::restore() {
    QFETCH(QString, into);
    QFETCH(std::string, sql);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(Strings, names);
    QFETCH(QByteArray, told);
    QFETCH(QByteArray, complaint);
    QFETCH(QByteArray, prior);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, {"B", "B", "C", "D"});
    fixtures::createWorkgroup(dir.workgroup());
    const Rows before = fixtures::pictureRows(dir.database());
    // Kept where named, or in the folder of recovery files and then named by its name alone.
    const bool inKeptFolder = into.startsWith(QLatin1String("same, "));
    std::string kept = dir.file("kept.sqlite");
    const fixtures::Run cleaned = clean(
        dir, {inKeptFolder ? QStringLiteral("--keep") : "--keep=" + QString::fromStdString(kept)},
        environment());
    QVERIFY2(cleaned.exitCode == 0, cleaned.err.constData());
    QCOMPARE(fixtures::pictureNames(dir.database()), Strings{"A"});
    QString keptArg = QString::fromStdString(kept);
    // The press chose the name of the file, so it has to be read from the folder. The full path is
    // kept for the queries, while the cleaner is given the bare name, which it must look up in the
    // folder of recovery files.
    if (inKeptFolder) {
        const Strings files = fixtures::entries(keptFolder());
        QCOMPARE(files.size(), std::size_t(1));
        kept = keptFolder() + "/" + files[0];
        keptArg = QString::fromStdString(files[0]);
    }
    // The path and the time are known only once the press has made the file, so the table carries
    // placeholders and they are filled in here.
    told.replace("%K", QByteArray::fromStdString(kept))
        .replace("%T",
                 QByteArray::fromStdString(fixtures::queryText(kept, "SELECT made FROM origin")));
    prior.replace("%K", QByteArray::fromStdString(kept));

    fixtures::AppDir other;
    const fixtures::AppDir& target = into == QLatin1String("other") ? other : dir;
    if (&target == &other) {
        // Its one picture where no kept row id is.
        createKeptSetup(other.database(), {"Z"}, {});
        fixtures::runSql(other.database(), "UPDATE Card_Picture SET Picture_ID = 100");
        fixtures::createWorkgroup(other.workgroup());
    }
    if (!sql.empty())
        fixtures::runSql(target.database(),
                         "ATTACH '" + kept +
                             "' AS k;"
                             "CREATE TEMP VIEW kept_d AS SELECT r.* FROM k.kept AS x"
                             " JOIN k.Card_Picture AS r ON r.rowid = x.id WHERE r.Card_Name = 'D';"
                             "CREATE TEMP VIEW kept_all AS SELECT r.* FROM k.kept AS x"
                             " JOIN k.Card_Picture AS r ON r.rowid = x.id;" +
                             sql);
    // Taken after the SQL of the data row has run, so rows added by it count as there before the
    // restore and are not expected in the list.
    const Rows targetBefore = fixtures::pictureRows(target.database());

    const QStringList restoring =
        into.endsWith(QLatin1String("listed")) ? QStringList{} : QStringList{"--restore", keptArg};
    const fixtures::Run r = clean(target, restoring + args, environment());
    QCOMPARE(r.exitCode, exitCode);
    const bool failed = told.startsWith("Error: ");
    const bool listing = args.contains(QStringLiteral("--list"));
    if (failed) {
        QVERIFY2(r.err.startsWith(told + "\n"), r.err.constData());
        QCOMPARE(fixtures::pictureRows(target.database()), targetBefore);
    } else {
        // With --list standard output holds the rows alone.
        QByteArray status = listing ? r.err : r.out;
        QVERIFY2(status.endsWith('\n'), status.constData());
        // The last line break is cut off before splitting. Otherwise the list would end in an
        // empty entry, and last() would return that instead of the status line.
        const QList<QByteArray> lines = status.chopped(1).split('\n');
        QCOMPARE(lines.last(), told);
        if (!prior.isEmpty())
            QCOMPARE(lines.value(lines.size() - 2), prior);
        // A line for each row skipped with --list, none without it.
        const auto skips =
            QRegularExpression(QStringLiteral("skipped: (\\d+) there already, (\\d+) whose "
                                              "row id is taken, (\\d+) refused"))
                .match(QString::fromUtf8(told));
        // The sum of the three counts in the status line, for instance 0 + 1 + 0 for the id taken
        // by X. A status line without skips does not match and stands for none.
        const int skipped =
            skips.hasMatch()
                ? skips.captured(1).toInt() + skips.captured(2).toInt() + skips.captured(3).toInt()
                : 0;
        QCOMPARE(int(status.count("Skipped row ")), listing ? skipped : 0);
    }
    // A plain run that succeeds must print nothing on standard error. With --list the status lines
    // go there, so then the text is only searched for the line expected.
    if (complaint.isEmpty() && !failed && !listing)
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(r.err.contains(complaint + "\n"), r.err.constData());
    Strings after = fixtures::pictureNames(target.database());
    std::sort(after.begin(), after.end());
    QCOMPARE(after, names);
    if (args.contains(QStringLiteral("--dry-run")))
        QCOMPARE(fixtures::pictureRows(target.database()), targetBefore);
    // Every row put back is the row that was deleted, under its own row id.
    if (into.startsWith(QLatin1String("same")) && sql.empty() && args.isEmpty())
        QCOMPARE(fixtures::pictureRows(dir.database()), before);
    if (listing) {
        // The rows put back, or in a dry run that would be, as --list writes them (the SQL
        // literal), and nothing else.
        const bool dryRun = args.contains(QStringLiteral("--dry-run"));
        const Rows now = fixtures::pictureRows(target.database());
        Rows listed;
        // Picks from the kept rows those that were not in the target before and are now. In a dry
        // run none of them arrives, so there it is enough that they were not in it before.
        for (const Row& row : fixtures::keptRows(kept))
            if (!targetBefore.contains(row) && (dryRun || now.contains(row)))
                listed.insert(row);
        QByteArray expected;
        for (const Row& row : listed)
            expected += QByteArray::number(std::get<0>(row)) + "\t" +
                        QByteArray::fromStdString(std::get<1>(row)) + "\n";
        QCOMPARE(r.out, expected);
    }
}

// A restore must leave room for another program that writes at the same time. A trigger makes each
// row put back count 300 times 300, or 90,000, pairs of ballast rows, which stretches the restore
// long enough for the writer to get in between.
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

    // The writer is given this path and ends once a file appears there. Ending it in this way, and
    // not by a kill, lets it print its report.
    const QString stop = QString::fromStdString(dir.file("stop"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(VZ_WRITER), {QString::fromStdString(dir.database()), stop});
    QVERIFY(writer.waitForStarted());
    const auto written = [&] {
        return fixtures::queryInt(dir.database(),
                                  "SELECT count(*) FROM Card_Info WHERE Card_Name LIKE 'written%'");
    };
    // Waits until the writer has added at least two cards, so it is known to be at work before the
    // restore starts. The time its process takes to start would otherwise count as part of the
    // restore.
    QTRY_VERIFY_WITH_TIMEOUT(written() >= 2, 60000);
    const long long writtenBefore = written();
    const fixtures::Run r = clean(dir, {"--restore", QString::fromStdString(kept)}, environment());
    // Counted before the stop file is made, right after the restore ended. A difference above zero
    // shows that the restore did not hold the database for itself from start to end.
    const long long writtenDuring = written() - writtenBefore;
    QFile(stop).open(QIODevice::WriteOnly);
    QVERIFY(writer.waitForFinished(30000));
    const QByteArray report = writer.readAllStandardOutput();
    QCOMPARE(writer.exitCode(), 0);
    // The writer counts its own failures. None may occur: a write that met the restore had to wait
    // for its turn and then succeed.
    QVERIFY2(report.contains("failures=0"), report.constData());

    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.endsWith("\n600 picture rows put back.\n") ||
                 r.out == "600 picture rows put back.\n",
             r.out.constData());
    QVERIFY2(writtenDuring > 0, "the writer wrote nothing during the restore");
    // Every row there was, and every row of the writer, each card with its picture.
    Rows now = fixtures::pictureRows(dir.database());
    // Takes the writer's rows out, so the rest can be compared with the database before the press.
    // Names are SQL literals, hence the quote at the start of the prefix, and erase() returns the
    // next position, so the loop does not step past a row.
    for (auto it = now.begin(); it != now.end();)
        it = std::get<1>(*it).rfind("'written", 0) == 0 ? now.erase(it) : std::next(it);
    QCOMPARE(now, before);
    // Counts the writer's cards that have a picture and compares that with its cards in all. Half
    // of a pair lost to the restore would make the two differ.
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Info c JOIN "
                                                "Card_Picture p USING (Card_Name) WHERE "
                                                "c.Card_Name LIKE 'written%'"),
             written());
}

// Files that somebody might name by mistake, and real recovery files altered by SQL. An object
// that the cleaner never makes is refused by its mere presence, since reading a view or firing a
// trigger would run what somebody else wrote.
void tst_Keep::restoreRefusesWhatIsNoRecoveryFile_data() {
    QTest::addColumn<QString>("given"); // "database": the card database itself; "text"; else SQL
                                        // run on a real recovery file
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("the card database itself") << "database" << QByteArray();
    QTest::newRow("a text file") << "text"
                                 << QByteArray(": Could not read the recovery file notes.txt in ");
    // Read as it stands, it would never end.
    QTest::newRow("an endless view in place of its rows")
        << "DROP TABLE kept; CREATE VIEW kept AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
           "SELECT x + 1 FROM c) SELECT x AS id, 1 AS press, x AS row_id, NULL AS digest FROM c"
        << QByteArray(": it holds the view kept, which the cleaner never makes.");
    QTest::newRow("a trigger") << "CREATE TRIGGER t AFTER INSERT ON kept BEGIN SELECT 1; END"
                               << QByteArray(": it holds the trigger t, which the cleaner never "
                                             "makes.");
    // The file names the table its rows belong to, and that table has to be in the file. Here the
    // name leads to one that is not.
    QTest::newRow("a table of rows it does not have")
        << "UPDATE origin SET table_name = 'Card_Info'"
        << QByteArray(": it has no table of the rows it names (Card_Info).");
}

// A file named by mistake is read, never changed: the card database keeps its journal mode.
void tst_Keep::restoreRefusesWhatIsNoRecoveryFile() {
    // Each file is read once as it is before the restore and once after, byte for byte. The check
    // of the journal mode matters because opening a database to write to it as a recovery file
    // could switch that mode.
    QFETCH(QString, given);
    QFETCH(QByteArray, said);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), {"A"}, orphanNames(20));
    fixtures::createWorkgroup(dir.workgroup());
    std::string file = dir.database();
    if (given == QLatin1String("text")) {
        file = dir.file("notes.txt");
        fixtures::writeFile(file, "not a database at all\n");
    } else if (given != QLatin1String("database")) {
        file = dir.file("kept.sqlite");
        QCOMPARE(clean(dir, {"--keep=" + QString::fromStdString(file)}, environment()).exitCode, 0);
        // A stop ends any read of it.
        bool stop = false;
        // Opened while the stop still says no, so that opening succeeds. The flag is turned
        // afterwards, and the read of the rows is then what gets interrupted.
        const auto whole = db::RecoveryFile::open(file, false, "the cleaner",
                                                  fixtures::kRecoveryKey, [&] { return stop; });
        stop = true;
        const auto stopped = fixtures::raised([&] { whole->rows(0, 512); });
        // The stop shows as SQLite's own code for an interrupted statement, which tells it apart
        // from an error about the contents of the file.
        QVERIFY(stopped && stopped->primaryCode() == SQLITE_INTERRUPT);
        fixtures::runSql(file, given.toStdString());
    }
    const Rows before = fixtures::pictureRows(dir.database());
    // Taken after the change by SQL, so the comparison at the end covers the restore alone.
    const QByteArray bytes = fixtures::fileBytes(file);
    const fixtures::Run r = clean(dir, {"--restore", QString::fromStdString(file)}, environment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Error: 20042\nSource: Recovery\n"), r.err.constData());
    QVERIFY2(r.err.contains("is not a recovery file of the cleaner" + said), r.err.constData());
    QCOMPARE(fixtures::fileBytes(file), bytes);
    QCOMPARE(fixtures::pictureRows(dir.database()), before);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), std::string("wal"));
}

// A press killed while it makes its recovery file leaves either no file at the path or a whole
// one: a half-made file there would be refused by every later press.
void tst_Keep::killedWhileMakingLeavesNoHalfFile() {
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const db::Origin origin{"/nowhere/ZA_ZELPH.mdb", 1, 2, "header", "CREATE TABLE t (a)", "s", {}};
    // The same making for the timing and for the children. The recovery file object is dropped at
    // once; what is tested is the file left at the path.
    const auto make = [&](const std::string& path) {
        db::RecoveryFile::create(path, origin, "Card_Picture", {"Picture_ID", "Card_Name"},
                                 "the test", fixtures::kRecoveryKey);
    };
    // How long making one takes here: where the kills begin to fall. The window then follows
    // what the kills meet, as a forked making on a busy machine may take much longer.
    const auto start = std::chrono::steady_clock::now();
    make(dir.filePath(QStringLiteral("timed.sqlite")).toStdString());
    // The longest wait before a kill: one and a half times the time measured, but at least 100
    // microseconds. A making of 4000 microseconds gives a window of 6000, so the kills fall
    // before, during and shortly after the end.
    long long window =
        std::max<long long>(100, std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                         .count() *
                                     3 / 2);
    // A fixed seed, so each run draws from the same sequence of random numbers. Where the kills
    // fall still depends on the machine, which is why the window is adjusted as it goes.
    std::mt19937 random(7);
    // Kills go on until some fell before the file was in place and some after, and at least
    // 40 fell inside a making at all; a making that ended before its kill tested nothing.
    int whole = 0, none = 0, ended = 0, tries = 0;
    constexpr int kEnough = 40, kTries = 2000;
    // Goes on until both outcomes have been seen and 40 kills have landed, or 2000 tries are used
    // up. Each try adds to exactly one of whole, none and ended, or fails the test.
    for (; tries < kTries && (whole == 0 || none == 0 || whole + none < kEnough); ++tries) {
        // A path of its own for each try, so that a file left by an earlier kill cannot be taken
        // for the work of this one.
        const std::string path =
            dir.filePath(QStringLiteral("kept-%1.sqlite").arg(tries)).toStdString();
        // The child says when the making begins, so that the kill is timed from there, not
        // from a fork that a busy machine may take its time over.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        // The child leaves through _exit on each of its paths. A normal exit or an exception would
        // run the parent's cleanup a second time, down to the removal of the temporary folder.
        const pid_t child = fork();
        if (child == 0) {
            ::close(ready[0]);
            const char go = 1;
            if (::write(ready[1], &go, 1) != 1)
                _exit(2);
            try {
                make(path);
            } catch (...) {
                // The exit codes tell the parent what went wrong: 2 if the pipe could not be
                // written, 3 if making the file threw. Either one fails the check for 0 below.
                _exit(3);
            }
            _exit(0);
        }
        QVERIFY(child > 0);
        ::close(ready[1]);
        char go = 0;
        // The parent has closed its own writing end, so if the child dies without a word the read
        // returns 0 at once and does not wait for ever.
        const bool began = ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        if (began)
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, window)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // The child is waited for before any check on it, so a failing check leaves no process
        // behind, and the file is looked at only once nobody can still be writing it.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(began, "a child did not begin making its file");
        // The child had finished before the signal reached it, so this try says nothing about a
        // kill. The window shrinks by a quarter, from 6000 to 4500 for example, so that later
        // kills come sooner.
        if (WIFEXITED(status)) {
            QCOMPARE(WEXITSTATUS(status), 0);
            // Done before its kill: the kills are spread over less from now on.
            ++ended;
            window = std::max<long long>(1, window * 3 / 4);
            continue;
        }
        // Killed before the file was put in place: nothing at the path is a right outcome. While
        // no whole file has been seen yet, the window grows by a quarter and one, from 100 to 126,
        // to reach past that moment.
        if (!QFile::exists(QString::fromStdString(path))) {
            ++none;
            // Every kill so far fell before the file was in place: reach further.
            if (whole == 0)
                window += window / 4 + 1;
            continue;
        }
        try {
            // A file at the path has to open as a recovery file. An exception here means a
            // half-made one, and the test fails with the number of the kill.
            db::RecoveryFile::open(path, false, "the test", fixtures::kRecoveryKey);
            ++whole;
        } catch (const db::Error& e) {
            QFAIL(qPrintable(QStringLiteral("kill %1: %2")
                                 .arg(tries)
                                 .arg(QString::fromStdString(e.description()))));
        }
    }
    // Printed also when the test passes, so a log shows how the kills were spread on that machine.
    qInfo("%d tries: %d kills left a whole file, %d none, %d makings ended before their kill",
          tries, whole, none, ended);
    // The kills fell both before and after the file was in place, or the test proves nothing.
    QVERIFY2(whole > 0 && none > 0 && whole + none >= kEnough,
             qPrintable(QStringLiteral("in %1 tries no kill could be placed on both sides of the"
                                       " moment the file is put in place: %2 whole, %3 none, %4"
                                       " made before their kill (last window %5 us)")
                            .arg(tries)
                            .arg(whole)
                            .arg(none)
                            .arg(ended)
                            .arg(window)));
}

void tst_Keep::compactOnlyWhenNobodyElseHasTheFile_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("WAL") << "wal";
    QTest::newRow("rollback journal") << "delete";
}

// Cleans with --compact twice: first while another program has the file open, when the clean must
// be done but the compacting refused, and again after that program has ended, when the file must
// shrink by at least its free pages.
void tst_Keep::compactOnlyWhenNobodyElseHasTheFile() {
    QFETCH(QString, journal);

    fixtures::AppDir dir;
    // Pictures larger than a page: deleting one frees its overflow pages whole.
    createKeptSetup(dir.database(), orphanNames(100, "card"), orphanNames(300),
                    journal.toStdString(), 6000);
    fixtures::createWorkgroup(dir.workgroup());
    // Builds a new QFileInfo on each call, because one object may keep the size it read first.
    const auto size = [&] { return QFileInfo(QString::fromStdString(dir.database())).size(); };
    // The pages on SQLite's list of free pages times the size of a page: the part of the file that
    // holds nothing and that compacting gives back whole.
    const auto freeBytes = [&] {
        return fixtures::queryInt(dir.database(), "PRAGMA freelist_count") *
               fixtures::queryInt(dir.database(), "PRAGMA page_size");
    };

    // Another program with the file open, idle once it has read, until its input ends.
    QProcess holder;
    // Python's sqlite3 serves as the other program. It prints its count once it has read, which
    // tells the test that the file is open, and then waits on standard input, keeping the
    // connection until that is closed.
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
    // The output may arrive in pieces, so each look appends what has come until the line is
    // complete.
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).endsWith('\n'), 60000);
    QCOMPARE(said, QByteArray("100\n"));

    // The exit code is 1 for the compacting that was refused, although the deletion went through.
    // The checks below therefore look at both: the error, and no orphans left.
    const fixtures::Run refused = clean(dir, {"--compact"}, environment());
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.startsWith("Error: 20044\nSource: Database\n"), refused.err.constData());
    QVERIFY2(refused.err.contains("another program has it open"), refused.err.constData());
    // The clean itself is done, and its last line tells the room it freed: not compacted, the
    // file keeps its size.
    const QRegularExpression room(QStringLiteral(
        "\\nRoom freed inside ZA_ZELPH\\.mdb: compacting would give back about (\\d+) bytes "
        "\\(measured page by page with SQLite's dbstat table\\); the file keeps its size, (\\d+) "
        "bytes, until it is compacted \\(--compact\\)\\.\\n$"));
    const auto m = room.match(QString::fromUtf8(refused.out));
    QVERIFY2(m.hasMatch(), refused.out.constData());
    QCOMPARE(fixtures::orphanRows(dir.database()), 0LL);
    const long long freed = freeBytes();
    // Each of the 300 pictures deleted is larger than a page of 4096 bytes and frees at least one
    // overflow page, so at least 300 times 4096, or 1,228,800, bytes must be free.
    QVERIFY(freed >= 300LL * 4096);
    // What the line tells may be more than the free pages alone, since compacting also packs
    // together pages that are partly filled. It may not be less.
    QVERIFY(m.captured(1).toLongLong() >= freed);
    QCOMPARE(m.captured(2).toLongLong(), size());

    // Closing its input ends the read in the Python program, and its connection goes with it. The
    // second press must find nobody else on the file.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    const qint64 before = size();
    const fixtures::Run compacted = clean(dir, {"--compact"}, environment());
    QVERIFY2(compacted.exitCode == 0, compacted.err.constData());
    const qint64 after = size();
    // Compacted, the line of the room says nothing of compacting to come.
    QVERIFY2(compacted.out.endsWith(" (measured page by page with SQLite's dbstat table).\n"
                                    "Compacted ZA_ZELPH.mdb: " +
                                    QByteArray::number(before) + " bytes before, " +
                                    QByteArray::number(after) + " bytes after.\n"),
             compacted.out.constData());
    QVERIFY(!compacted.out.contains("until it is compacted"));
    // The file has to shrink by no less than the bytes that were free before. Together with the
    // check for no free pages, this shows that the room has left the file and was not just moved
    // within it.
    QVERIFY2(after <= before - freed, qPrintable(QString::number(before - after)));
    QCOMPARE(freeBytes(), 0LL);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
    QCOMPARE(fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture"), 100LL);
    // Compacting rewrites the file, and the journal mode is a property that the other programs
    // rely on, so it has to be the same afterwards.
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), journal.toStdString());
}

// Seven layouts, each measured in two ways, fourteen rows in all. They vary what the estimate
// depends on: the share of orphans, the size of a picture against that of a page, the indexes, and
// the order in which the rows are stored.
void tst_Keep::roomFreedIsWhatCompactingGivesBack_data() {
    QTest::addColumn<QStringList>("sample"); // how the sample maker writes the file
    QTest::addColumn<bool>("dbstat");        // measured with dbstat, else estimated from the rows
    const QList<QPair<const char*, QStringList>> layouts{
        {"a tenth orphans", {"--cards", "30000", "--orphans", "3000"}},
        {"as many orphans as cards", {"--cards", "10000", "--orphans", "10000"}},
        {"pictures of 1500 bytes, few orphans",
         {"--cards", "5000", "--orphans", "500", "--picture-bytes", "1500"}},
        {"pictures larger than a page",
         {"--cards", "1000", "--orphans", "100", "--picture-bytes", "30000"}},
        {"case-blind, no indexes",
         {"--cards", "20000", "--orphans", "6000", "--schema", "nocase-noindex"}},
        {"rows stored in name order", {"--cards", "20000", "--orphans", "2000", "--order", "name"}},
        {"rollback journal, cards without pictures",
         {"--cards", "20000", "--orphans", "2000", "--missing-every", "3", "--journal", "delete"}},
    };
    for (const auto& [name, args] : layouts)
        for (const bool dbstat : {true, false})
            QTest::addRow("%s, %s", name, dbstat ? "dbstat" : "from the rows") << args << dbstat;
}

// What the room line tells is what compacting then gives back, within a quarter of it.
void tst_Keep::roomFreedIsWhatCompactingGivesBack() {
    // Makes a sample, cleans it without compacting, notes the room that is foretold, then compacts
    // and takes the difference of the two sizes as the truth to compare with.
    QFETCH(QStringList, sample);
    QFETCH(bool, dbstat);
    fixtures::AppDir dir;
    const fixtures::Run made = fixtures::runProgram(
        fixtures::program(QStringLiteral("VAVEZuzOdudivu-sample")),
        QStringList{QString::fromStdString(dir.database())} + sample, {}, environment());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    fixtures::createWorkgroup(dir.workgroup());
    const fixtures::Run cleaned = clean(dir, {}, environment());
    QVERIFY2(cleaned.exitCode == 0, cleaned.err.constData());
    qint64 told = 0;
    if (dbstat) {
        const auto m = QRegularExpression(
                           QStringLiteral("\\nRoom freed inside ZA_ZELPH\\.mdb: compacting would "
                                          "give back about (\\d+) bytes \\(measured page by page"))
                           .match(QString::fromUtf8(cleaned.out));
        QVERIFY2(m.hasMatch(), cleaned.out.constData());
        told = m.captured(1).toLongLong();
    } else {
        // Asks for the estimate from the rows directly, after the clean, because the command line
        // run above prints the other measure. The result has to say of itself that it was not
        // measured.
        const db::Reclaimable estimated = db::reclaimable(
            *db::Database::open(dir.database(), clean::cardDatabase()), db::Measure::FromRows);
        QVERIFY(!estimated.measured);
        told = estimated.bytes;
    }
    // The orphans went in the first run, so this one has none to delete, and the sizes before and
    // after differ by the compacting alone.
    const fixtures::Run compacted = clean(dir, {"--compact"}, environment());
    QVERIFY2(compacted.exitCode == 0, compacted.err.constData());
    const auto c =
        QRegularExpression(QStringLiteral("Compacted ZA_ZELPH\\.mdb: (\\d+) bytes before, "
                                          "(\\d+) bytes after\\.\\n$"))
            .match(QString::fromUtf8(compacted.out));
    QVERIFY2(c.hasMatch(), compacted.out.constData());
    const qint64 given = c.captured(1).toLongLong() - c.captured(2).toLongLong();
    QVERIFY2(given > 0, compacted.out.constData());
    // The same as a difference of at most a quarter, in whole numbers without division. If
    // compacting gave back 1,000,000 bytes, anything from 750,000 to 1,250,000 passes.
    QVERIFY2(std::abs(told - given) * 4 <= given,
             qPrintable(QStringLiteral("told %1, compacting gave back %2").arg(told).arg(given)));
}

void tst_Keep::stopEndsCompacting_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<bool>("during"); // the stop comes once the rewrite has begun, else before
    for (const char* journal : {"wal", "delete"})
        for (const bool during : {false, true})
            QTest::addRow("%s, %s", journal, during ? "during the rewrite" : "before it")
                << QString::fromLatin1(journal) << during;
}

// A stop before or during the rewrite leaves the file as it was, and whole.
void tst_Keep::stopEndsCompacting() {
    QFETCH(QString, journal);
    QFETCH(bool, during);

    fixtures::AppDir dir;
    createKeptSetup(dir.database(), orphanNames(100, "card"), orphanNames(300),
                    journal.toStdString(), 6000);
    // Deletes the pictures by plain SQL, since what matters here is a file with many free pages,
    // not how the rows were chosen.
    fixtures::runSql(dir.database(), "DELETE FROM Card_Picture WHERE Card_Name LIKE 'gone%'");
    // The whole file as it is before the compacting. The later comparison is byte for byte, which
    // also catches a change that leaves all rows readable.
    const QByteArray before = fixtures::fileBytes(dir.database());
    const long long freePages = fixtures::queryInt(dir.database(), "PRAGMA freelist_count");
    QVERIFY(freePages > 300);

    int asked = 0;
    {
        // Not const, unlike in the other tests: compact() is given the connection itself and also
        // a function to open one on a path.
        auto database = db::Database::open(dir.database(), clean::cardDatabase());
        // The stop counts how often it is asked. With during false, the first question is answered
        // yes and asked ends at 1. With during true, the first is answered no and each later one
        // yes; asked must then pass 2, which shows that the rewrite had begun.
        const db::Compacted c = db::compact(
            database,
            [](const std::string& path) { return db::Database::open(path, clean::cardDatabase()); },
            [&] { return ++asked > (during ? 1 : 0); });
        QVERIFY2(c.stopped, qPrintable(QString::number(asked)));
        // A stopped compacting reports the same size before and after, so a caller that prints the
        // two does not claim any room given back.
        QCOMPARE(c.after, c.before);
    }
    // Once before the rewrite; during it, as it goes.
    QVERIFY2(during ? asked > 2 : asked == 1, qPrintable(QString::number(asked)));
    // Read after the block has closed the connection, so anything it would still write on closing
    // is included in the comparison.
    QCOMPARE(fixtures::fileBytes(dir.database()), before);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
    // The free pages are still there, so the room can be given back by a later compacting.
    QCOMPARE(fixtures::queryInt(dir.database(), "PRAGMA freelist_count"), freePages);
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA journal_mode"), journal.toStdString());
}

// Makes the application object that the window test needs and runs the slots. The class is
// declared in this source file, so the code moc makes for it is included after it.
QTEST_MAIN(tst_Keep)
#include "tst_keep.moc"
