// Every text the program shows, in one table, as policy/Messages makes it: no window, no
// database. Where a window or a terminal shows them is tested beside the window and the tools.

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <limits>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Error.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tests/support/Fixtures.h"

namespace {

db::Error error(int number, const char* source, const char* description) {
    return db::Error(number, source, description);
}

// A text as it is made under the locale named, which groups its digits.
QString inLocale(const char* name, const std::function<QString()>& make) {
    const QLocale before;
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    const QString made = make();
    QLocale::setDefault(before);
    return made;
}

} // namespace

class tst_Texts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shown_data();
    void shown();

private:
    // Folders the next steps name, and a settings file of the suite's own.
    QTemporaryDir dir_;
    QString config_;
};

void tst_Texts::initTestCase() {
    QVERIFY(dir_.isValid());
    config_ = dir_.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("it's here"))));
    fixtures::writeFile(QFile::encodeName(dir_.filePath(QStringLiteral("file"))).toStdString(),
                        "not a folder\n");
    // The key is really read from the user's file, which the texts name.
    fixtures::writeSettingsFile("[database]\nfolder=" + QFile::encodeName(dir_.path()) + "\n");
}

void tst_Texts::shown_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    using namespace messages;

    // Under the boxes of a start that found a file missing, or failed after both were found: the
    // next steps, for what chose the folder and where the password came from.
    using S = settings::FolderSource;
    using K = startup::Outcome::Kind;
    const QString base = dir_.path();
    const QString file = fixtures::settingsFile();
    const auto at = [&](const QString& sub, S source) {
        const QString path = sub.isEmpty() ? base : base + QLatin1Char('/') + sub;
        return settings::FolderChoice{QFile::encodeName(path).toStdString(), source};
    };
    const QString looked = "The cleaner looked in the folder " + base;
    const QString setElsewhere = "To use another folder, name it with --folder, or set "
                                 "VAVEZUZODUDIVU_FOLDER, or the key database/folder in " +
                                 file + ".";
    const QString byVariable = "To use another folder, change VAVEZUZODUDIVU_FOLDER or unset it: "
                               "it comes before the key database/folder in " +
                               file + "; or name it with --folder.";
    const QString byOption = "To use another folder, name it with --folder.";
    QTest::newRow("missing, the variable chose the folder")
        << folderSearched(at({}, S::Variable), K::DatabaseMissing, false)
        << looked + ".\r\nThe environment variable VAVEZUZODUDIVU_FOLDER chose it.\r\n" +
               byVariable;
    QTest::newRow("missing, the key chose the folder")
        << folderSearched(at({}, S::Key), K::DatabaseMissing, false)
        << looked + ".\r\nThe key database/folder in " + file + " chose it.\r\n" + setElsewhere;
    QTest::newRow("missing, --folder chose it, the workgroup file: the command that makes one")
        << folderSearched(at({}, S::Option), K::WorkgroupMissing, false)
        << looked +
               ".\r\nThe option --folder chose it.\r\nTo make the workgroup file there and "
               "store its password: VAVEZuzOdudivu-workgroup --remember " +
               base + "/ZA_ZELPH.mdw ZA_ENTITY\r\n" + byOption;
    QTest::newRow("missing, the program's own folder, which does not exist")
        << folderSearched(at("gone", S::Program), K::DatabaseMissing, false)
        << looked +
               "/gone.\r\nThat folder does not exist.\r\nNo setting chose a folder, so it "
               "is the program's own folder.\r\n" +
               setElsewhere;
    QTest::newRow("missing, a file and not a folder")
        << folderSearched(at("file", S::Key), K::DatabaseMissing, false)
        << looked + "/file.\r\nThat is a file, not a folder.\r\nThe key database/folder in " +
               file + " chose it.\r\n" + setElsewhere;
    // The way forward right under the folder, before the details: the box's own line above
    // would have the files moved into the program's folder.
    QTest::newRow("missing, a chosen folder, in the window that offers the chooser")
        << folderSearched(at({}, S::Chosen), K::DatabaseMissing, true)
        << looked +
               ".\r\nChoose Folder... looks in another folder and stores it in the key "
               "database/folder; the files need not be moved.\r\nIt is the folder you "
               "chose.\r\n" +
               setElsewhere;
    QString quoted = base + "/it'\\''s here/ZA_ZELPH.mdw";
    QTest::newRow("missing, a command for a folder with a blank and a quote, quoted for the shell")
        << folderSearched(at("it's here", S::Option), K::WorkgroupMissing, false)
        << looked +
               "/it's here.\r\nThe option --folder chose it.\r\nTo make the workgroup file "
               "there and store its password: VAVEZuzOdudivu-workgroup --remember '" +
               quoted + "' ZA_ENTITY\r\n" + byOption;
    // A refused password is mended where it came from; no hint rewrites the card application's
    // workgroup file, which would lock its other users out.
    const db::Error refused = error(db::errc::SignInRefused, "Workspace", "Refused.");
    QTest::newRow("refused, the password from the variable")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Variable)
        << QStringLiteral("The password came from the environment variable "
                          "VAVEZUZODUDIVU_PASSWORD, which the workgroup file refused: change it, "
                          "or unset it to use the stored password or be asked for one.");
    QTest::newRow("refused, the password from the key")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Key)
        << "The password came from the key account/password in " + file +
               ", which the workgroup file refused: change the key to the password of ZA_ENTITY, "
               "or remove the line; the cleaner window then asks for the password, and "
               "\"Remember it\" stores it.";
    QTest::newRow("refused, the password from the keyring")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Keyring)
        << QStringLiteral("The password came from the desktop's keyring (service VAVEZuzOdudivu, "
                          "account ZA_ENTITY), which the workgroup file refused: Change "
                          "Password... in the cleaner window's menu replaces it, or remove it "
                          "with: secret-tool clear server VAVEZuzOdudivu user ZA_ENTITY");
    QTest::newRow("refused, the password from the dialog")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Dialog)
        << QStringLiteral("The password was typed in the password dialog, and the workgroup file "
                          "refused it. Starting the cleaner again, or Change Password... in the "
                          "window's menu, asks again.");
    QTest::newRow("refused, the password from the terminal")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Terminal)
        << QStringLiteral("The password was typed at the terminal, and the workgroup file "
                          "refused it. Running the command again asks again.");
    QTest::newRow("refused, where the password came from not told: nothing to add")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Nowhere) << QString();
    QTest::newRow("not a database: another file, or the folder of the right one")
        << nextStep(error(SQLITE_NOTADB, "Database", "x."), at({}, S::Variable),
                    PasswordFrom::Nowhere)
        << "The file ZA_ZELPH.mdb in the folder " + base +
               " is no database the cleaner can read: it is damaged, or another kind of file "
               "under that name. Put a good copy of the card database there (a backup, or the "
               "file the card application uses), or point the cleaner at the folder that holds "
               "it.\r\n" +
               byVariable;
    QTest::newRow("a folder that cannot be searched")
        << nextStep(error(db::errc::FileTestFailed, "FileTest", "x."), at({}, S::Option),
                    PasswordFrom::Nowhere)
        << "Give your user the right to read and search the folder " + base +
               " (chmod u+rx), or point the cleaner at another folder.\r\n" + byOption;
    QTest::newRow("an error whose description says all")
        << nextStep(error(clean::errc::NotACardDatabase, "Database", "x."), at({}, S::Key),
                    PasswordFrom::Key)
        << QString();

    // The status line.
    QTest::newRow("status, none") << statusText(0)
                                  << "Database Cleaned\r0 descrepencies found and cleaned.";
    QTest::newRow("status, 40") << statusText(40)
                                << "Database Cleaned\r40 descrepencies found and cleaned.";
    QTest::newRow("status, beyond 16 bits")
        << statusText(40000) << "Database Cleaned\r40000 descrepencies found and cleaned.";
    // Progress, its digits grouped as the locale has them (the C locale groups none).
    QTest::newRow("progress, estimate unknown")
        << inLocale("C", [] { return progressText(120000, 0, 10000); })
        << "Looked at 120000 picture rows; 10000 orphan names deleted so far";
    QTest::newRow("progress, estimate known")
        << inLocale("C", [] { return progressText(120000, 1100000, 0); })
        << "Looked at 120000 of about 1100000 picture rows (10%); 0 orphan names deleted so far";
    QTest::newRow("progress, one of each")
        << inLocale("C", [] { return progressText(1, 0, 1); })
        << "Looked at 1 picture row; 1 orphan name deleted so far";
    QTest::newRow("progress, grouped as in English")
        << inLocale("en_US", [] { return progressText(279105, 1100000, 10000); })
        << "Looked at 279,105 of about 1,100,000 picture rows (25%); 10,000 orphan names deleted "
           "so far";
    QTest::newRow("progress, grouped as in German")
        << inLocale("de_DE", [] { return progressText(279105, 1100000, 10000); })
        << "Looked at 279.105 of about 1.100.000 picture rows (25%); 10.000 orphan names deleted "
           "so far";
    QTest::newRow("progress, an estimate that fell short stays under 100%")
        << inLocale("en_US", [] { return progressText(1200, 1000, 3); })
        << "Looked at 1,200 of about 1,000 picture rows (99%); 3 orphan names deleted so far";
    QTest::newRow("progress, nothing yet")
        << inLocale("en_US", [] { return progressText(0, 1000, 0); })
        << "Looked at 0 of about 1,000 picture rows (0%); 0 orphan names deleted so far";
    QTest::newRow("progress, a dry run finds and deletes nothing")
        << inLocale("C", [] { return progressText(5, 0, 1, {.dryRun = true}); })
        << "Looked at 5 picture rows; 1 orphan name found so far";
    QTest::newRow("progress, waiting for another program's read")
        << inLocale("C", [] { return progressText(7, 0, 2, {.waitingForReader = true}); })
        << "Waiting for another program's read to end; looked at 7 picture rows; 2 orphan "
           "names deleted so far";
    QTest::newRow("progress, for a box too small for the whole")
        << inLocale("en_US", [] { return briefProgress(progressText(1099999, 1100000, 100000)); })
        << "Looked at 1,099,999 of about 1,100,000 picture rows (99%); 100,000 orphan names "
           "deleted";

    // The last line of a headless press: what compacting would give back, and how it was told.
    QTest::newRow("room, measured, the file keeps its size")
        << roomText({.name = "ZA_ZELPH.mdb",
                     .reclaimable = 6402048,
                     .measured = true,
                     .fileBytes = 61000000})
        << "Room freed inside ZA_ZELPH.mdb: compacting would give back about 6402048 bytes "
           "(measured page by page with SQLite's dbstat table); the file keeps its size, "
           "61000000 bytes, until it is compacted (--compact).";
    QTest::newRow("room, estimated, compacted then: no word of --compact")
        << roomText(
               {.name = "ZA_ZELPH.mdb", .reclaimable = 1, .fileBytes = 8192, .compacting = true})
        << "Room freed inside ZA_ZELPH.mdb: compacting would give back about 1 byte (estimated "
           "from the sizes of the rows: this SQLite has no dbstat table).";
    QTest::newRow("room, a file that gives its pages back itself")
        << roomText({.name = "ZA_ZELPH.mdb", .measured = true, .fileBytes = 4096, .shrank = true})
        << "Room freed inside ZA_ZELPH.mdb: compacting would give back about 0 bytes (measured "
           "page by page with SQLite's dbstat table); the file gives its free pages back at once "
           "(auto-vacuum) and is now 4096 bytes.";

    // Putting back: a line for each kind of row skipped, and the file that may go.
    QTest::newRow("restore, skips summed up by kind")
        << skippedSummary({.putBack = 1, .alreadyThere = 40, .idTaken = 1, .refused = 2}, false)
               .join('|')
        << "There already, under the same row id with the same contents, skipped: 40 picture rows "
           "(--list names each).|Their row id taken by another row, skipped: 1 picture row "
           "(--list names each).|Refused by the database, skipped: 2 picture rows (--list names "
           "each, with the reason).";
    QTest::newRow("restore, nothing skipped: no line")
        << skippedSummary({.putBack = 3}, false).join('|') << QString();
    QTest::newRow("restore, everything back")
        << everythingBack("/k/ZA_ZELPH.mdb-20261219T013613Z.sqlite")
        << "Every row of /k/ZA_ZELPH.mdb-20261219T013613Z.sqlite is in the database again; the "
           "recovery file may now be deleted.";
    QTest::newRow("put back from the window, every row back")
        << putBackResult({.putBack = 2, .alreadyThere = 1}, "/k/f.sqlite")
        << "Every row of /k/f.sqlite is in the database again; the recovery file may now be "
           "deleted.\r\n2 picture rows put back; skipped: 1 there already, 0 whose row id is "
           "taken, 0 refused by the database.";
    QTest::newRow("put back from the window, a row refused: the file stays")
        << putBackResult({.putBack = 2, .refused = 1}, "/k/f.sqlite")
        << "2 picture rows put back; skipped: 0 there already, 0 whose row id is taken, 1 "
           "refused by the database.";
    QTest::newRow("a recovery file in the list of Put Back Rows...")
        << keptEntry("2026-12-19T01:36:13Z", 40, "/k/ZA_ZELPH.mdb-20261219T013613Z.sqlite")
        << "2026-12-19 01:36:13 UTC, 40 picture rows: ZA_ZELPH.mdb-20261219T013613Z.sqlite";

    // "Clean" without a database: what failed at start, and the ways to try again.
    QTest::newRow("no database open, after a refused sign-in")
        << clickError(noDatabaseOpen(error(db::errc::SignInRefused, "Workspace", "Refused.")))
        << "Error: 20007\r\nSource: Database\r\nNo card database is open: the cleaner could not "
           "open it at start (error 20003, Refused.). Choose Folder... or Change Password... in "
           "the window's menu (right-click, or the Menu key) tries again, and so does a new "
           "start.";

    // No password: what else could have given one, for who asked.
    QTest::newRow("no password, the headless cleaner: --ask-password")
        << QString::fromStdString(
               settings::passwordNotSet(settings::Asked::NotAtTerminal).description())
               .section(" holds one", 1)
        << ". Set VAVEZUZODUDIVU_PASSWORD or the key, store it in the keyring with \"Remember "
           "it\" in the cleaner window, or give --ask-password to type it at a terminal.";
    QTest::newRow("no password, --ask-password without a terminal: it needs one")
        << QString::fromStdString(
               settings::passwordNotSet(settings::Asked::NoTerminal).description())
               .section(". ", 0, 0)
        << "--ask-password asks for the password at a terminal, and standard input is none";
    QTest::newRow("no password, the dialog cancelled: a new start asks again, first")
        << QString::fromStdString(
               settings::passwordNotSet(settings::Asked::DialogCancelled).description())
               .section(" No password", 0, 0)
        << "The password dialog was cancelled: starting the cleaner again asks again, and so "
           "does Change Password... in the window's menu.";

    // The box of a failed start: four lines.
    QTest::newRow("load error, an engine error")
        << loadError(error(SQLITE_NOTADB, "Database", "Could not read ZA_ZELPH.mdb."))
        << "Error: 26\r\nLocation: Database MODULE.Form_Load\r\n0\r\nCould not read ZA_ZELPH.mdb.";
    QTest::newRow("load error, empty source: two blanks")
        << loadError(error(3, "", "Refused."))
        << "Error: 3\r\nLocation:  MODULE.Form_Load\r\n0\r\nRefused.";
    QTest::newRow("load error, empty description: fourth line empty")
        << loadError(error(20003, "Workspace", ""))
        << "Error: 20003\r\nLocation: Workspace MODULE.Form_Load\r\n0\r\n";
    QTest::newRow("load error, negative number")
        << loadError(error(-5, "Settings", "Bad."))
        << "Error: -5\r\nLocation: Settings MODULE.Form_Load\r\n0\r\nBad.";
    QTest::newRow("load error, smallest number")
        << loadError(error(std::numeric_limits<int>::min(), "S", "D"))
        << "Error: -2147483648\r\nLocation: S MODULE.Form_Load\r\n0\r\nD";
    QTest::newRow("load error, markup stays text")
        << loadError(error(1, "<b>x</b>", "<i>&amp;</i>"))
        << "Error: 1\r\nLocation: <b>x</b> MODULE.Form_Load\r\n0\r\n<i>&amp;</i>";

    // What to do, where the cause lies outside the cleaner; the engine's words stay first.
    QTest::newRow("busy")
        << description(error(SQLITE_BUSY, "Database", "Could not change ZA_ZELPH.mdb: x."))
        << "Could not change ZA_ZELPH.mdb: x. Another program is using the card database; close "
           "it or wait until it has finished, then try again.";
    QTest::newRow("locked, an extended code")
        << description(error(SQLITE_LOCKED_SHAREDCACHE, "Database", "x."))
        << "x. Another program is using the card database; close it or wait until it has "
           "finished, then try again.";
    QTest::newRow("changed under a read")
        << description(error(SQLITE_BUSY_SNAPSHOT, "Database", "x."))
        << "x. Another program is using the card database: it changed the database while the "
           "cleaner was reading it, and the cleaner stopped rather than delete on an "
           "out-of-date view. Try again.";
    QTest::newRow("full disk") << description(error(SQLITE_FULL, "Database", "x."))
                               << "x. The disk is full.";
    QTest::newRow("read only") << description(error(SQLITE_READONLY_DBMOVED, "Database", "x."))
                               << "x. The file or its folder can only be read.";
    QTest::newRow("no room for the log's shared memory: the disk is full")
        << description(error(SQLITE_IOERR_SHMSIZE, "Database", "x."))
        << "x. SQLite could not give the log's shared memory (the -shm file beside the "
           "database) its room: most likely the disk that holds the database is full. Make room "
           "there and try again.";
    QTest::newRow("a damaged file: how to check it and put a good copy in its place")
        << description(error(SQLITE_CORRUPT_INDEX, "Database", "x."))
        << "x. The file may be damaged: check it in the sqlite3 shell with PRAGMA "
           "integrity_check, which answers ok for a whole file. If it is damaged, put a good "
           "copy in its place (a backup): copy it beside the file and rename it over the file "
           "while no program has it open.";
    // 20229 is 5 in its lowest byte, as an extended code of SQLITE_BUSY would be.
    QTest::newRow("the cleaner's own numbers are no engine codes")
        << description(error(20229, "Database", "x.")) << "x.";
    QTest::newRow("a hash the cleaner refuses names the command that sets it anew")
        << description(error(db::errc::HashTooCostly, "Workspace", "engine words"))
        << "The stored password of this account is not a hash that the cleaner accepts; set the "
           "password again with VAVEZuzOdudivu-workgroup.";

    // The same errors on a terminal: line feeds, and names from elsewhere made safe.
    QTest::newRow("terminal, plain") << forTerminal(error(19, "Database", "Refused."))
                                     << "Error: 19\nSource: Database\nRefused.";
    QTest::newRow("terminal, a table name that would move the terminal")
        << forTerminal(error(787, "Database", "kept by \x1b[2Jx\nforged line"))
        << "Error: 787\nSource: Database\nkept by \\x1b[2Jx\\nforged line";
    QTest::newRow("terminal, a source with a carriage return and invalid UTF-8")
        << forTerminal(error(1, "a\rb\xff", "D")) << "Error: 1\nSource: a\\rb\\xff\nD";
    QTest::newRow("terminal, a name the engine made printable is not escaped again")
        << forTerminal(error(20010, "FileTest",
                             "Could not search the folder /caf\\xe9 for ZA_ZELPH.mdb: "
                             "Permission denied."))
        << "Error: 20010\nSource: FileTest\nCould not search the folder /caf\\xe9 for "
           "ZA_ZELPH.mdb: Permission denied.";
    QTest::newRow("terminal, a sweep's error keeps its count")
        << forTerminal(clean::SweepFailed(error(13, "Database", "disk\tfull"), 5))
        << "Error: 13\nSource: Database\ndisk\\tfull The disk is full.\nOrphan picture names "
           "deleted before the error: 5";
    QTest::newRow("terminal, a sweep's error before any deletion")
        << forTerminal(clean::SweepFailed(error(13, "Database", "disk full"), 0))
        << "Error: 13\nSource: Database\ndisk full The disk is full.";

    // The two queries are the card application's own, word for word, built from the reserved
    // names.
    QTest::newRow("the card application's query of the cards")
        << QString::fromStdString(clean::kCardQuery)
        << "SELECT Card_Name FROM Card_Info WHERE Card_Name <> 'dorvelap18914aks' ORDER BY "
           "Card_Name ASC;";
    QTest::newRow("the card application's query of the pictures")
        << QString::fromStdString(clean::kPictureQuery)
        << "SELECT * FROM Card_Picture WHERE Card_Name <> 'dorvelap1891aks' ORDER BY Card_Name "
           "ASC;";
}

void tst_Texts::shown() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

QTEST_GUILESS_MAIN(tst_Texts)
#include "tst_texts.moc"
