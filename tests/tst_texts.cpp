// Every text the program shows, in one table, as policy/Messages makes it: no window, no
// database. Where a window or a terminal shows them is tested beside the window and the tools.

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Restore.h"
#include "clean/Steps.h"
#include "clean/Sweep.h"
#include "db/Compact.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/RecoveryFile.h"
#include "db/Workgroup.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tests/support/Fixtures.h"

namespace {

// Makes an error with a number, a source and ready words, but no facts. The message functions then
// have just the number and these words to go by. The other kind, made below with
// db::Error::ofFacts, carries a struct, and its sentence is worded from the members.
db::Error error(int number, const char* source, const char* description) {
    return db::Error(number, source, description);
}

// A text as it is made under the locale named, which groups its digits.
QString inLocale(const char* name, const std::function<QString()>& make) {
    // A default-constructed QLocale is a copy of the default in force, so it has to be taken
    // before setDefault. Taken after it, the copy would hold the named locale and the restore
    // below would change nothing.
    const QLocale before;
    // The default locale belongs to the whole process. The rows' texts are made one after another
    // while the table is built, so a locale left in place would regroup the digits of the rows
    // added later.
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    const QString made = make();
    // The text is finished in made by now, so going back to the old locale cannot alter it.
    // Returning make() directly would skip this step.
    QLocale::setDefault(before);
    return made;
}

} // namespace

// One data-driven test. Qt Test runs initTestCase first, then shown_data, which calls the message
// functions and stores what they return beside the text wanted, then shown once for each row. The
// texts are thus made while the table is built, not in shown(), so an exception from a message
// function ends the run before any row is compared. The class has Q_OBJECT and is declared in a
// .cpp file, which is why the moc output is included at the end.
class tst_Texts : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot of this name once, before the data slots and the test slots. shown_data
    // relies on that: it uses the folder, the plain file and the settings file made here.
    void initTestCase();
    // Tied to shown() by its name alone: Qt Test looks for a slot named like the test with "_data"
    // added. Rename one without the other and shown() runs without its rows.
    void shown_data();
    void shown();

private:
    // Folders the next steps name, and a settings file of the suite's own.
    QTemporaryDir dir_;
    // A folder inside dir_, not the settings file itself: XDG_CONFIG_HOME names the folder under
    // which programs look for their settings. Lying inside dir_, it is removed together with it.
    QString config_;
};

void tst_Texts::initTestCase() {
    // QVERIFY leaves the function when it fails, and after a failed initTestCase Qt Test does not
    // run the test slots. So no row is built on the path of a folder that could not be made.
    QVERIFY(dir_.isValid());
    config_ = dir_.filePath(QStringLiteral("config"));
    // Set before the settings file is written and before its path is asked for in shown_data, so
    // that both steps work in the suite's own folder instead of the settings of the user who runs
    // the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
    // For the row that quotes a shell command: the name has a blank and a single quote. The folder
    // must exist, or the text would gain the line saying that it does not.
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("it's here"))));
    // A plain file where a folder is expected, for the row "a file and not a folder". Nothing
    // named "gone" is made here, because another row needs a folder that is missing.
    fixtures::writeFile(QFile::encodeName(dir_.filePath(QStringLiteral("file"))).toStdString(),
                        "not a folder\n");
    // The key is really read from the user's file, which the texts name.
    fixtures::writeSettingsFile("[database]\nfolder=" + QFile::encodeName(dir_.path()) + "\n");
}

void tst_Texts::shown_data() {
    // QFETCH finds a column by this name and checks the type, so both must match the variables
    // fetched in shown(). A row streams its values in the order of the columns: first the text
    // made, then the text wanted.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    using namespace messages;

    // Under the boxes of a start that found a file missing, or failed after both were found: the
    // next steps, for what chose the folder and where the password came from.
    using S = settings::FolderSource;
    using K = startup::Outcome::Kind;
    const QString base = dir_.path();
    const QString file = fixtures::settingsFile();
    // Gives a folder choice for a folder under base. An empty sub means base itself, without a
    // trailing slash: at({}, ...) gives base, at("gone", ...) gives base + "/gone". The choice
    // holds the path as file name bytes, hence encodeName.
    const auto at = [&](const QString& sub, S source) {
        const QString path = sub.isEmpty() ? base : base + QLatin1Char('/') + sub;
        return settings::FolderChoice{QFile::encodeName(path).toStdString(), source};
    };
    // Has no full stop, so that a row can go on either with the end of the sentence or with a
    // subfolder, as in looked + "/gone.\r\n".
    const QString looked = "The cleaner looked in the folder " + base;
    // The closing advice when the key, the program's own folder or the folder chooser decided:
    // nothing of higher rank is set then, so the variable and the key are both worth naming.
    const QString setElsewhere = "To use another folder, name it with --folder, or set "
                                 "VAVEZUZODUDIVU_FOLDER, or the key database/folder in " +
                                 file + ".";
    // The variable has an ending of its own because it outranks the key: as long as it is set, a
    // reader who edits the key as setElsewhere suggests would see no change.
    const QString byVariable = "To use another folder, change VAVEZUZODUDIVU_FOLDER or unset it: "
                               "it comes before the key database/folder in " +
                               file + "; or name it with --folder.";
    // With --folder given, the advice is just to give it another value; the variable and the key
    // are left out.
    const QString byOption = "To use another folder, name it with --folder.";
    // The lines of these texts come in a fixed order, parted by CR LF: the folder looked in, what
    // is wrong with the folder itself if anything, what chose it, the command that makes a
    // workgroup file if that is what is missing, and the advice last. The third argument, true in
    // a single row, puts the line about Choose Folder... second.
    QTest::newRow("missing, the variable chose the folder")
        << folderSearched(at({}, S::Variable), K::DatabaseMissing, false)
        << looked + ".\r\nThe environment variable VAVEZUZODUDIVU_FOLDER chose it.\r\n" +
               byVariable;
    QTest::newRow("missing, the key chose the folder")
        << folderSearched(at({}, S::Key), K::DatabaseMissing, false)
        << looked + ".\r\nThe key database/folder in " + file + " chose it.\r\n" + setElsewhere;
    // WorkgroupMissing in place of DatabaseMissing is what brings in the command. The path stands
    // bare in it, since nothing in it needs quoting; the row with a blank and a quote below shows
    // the other case.
    QTest::newRow("missing, --folder chose it, the workgroup file: the command that makes one")
        << folderSearched(at({}, S::Option), K::WorkgroupMissing, false)
        << looked +
               ".\r\nThe option --folder chose it.\r\nTo make the workgroup file there and "
               "store its password: VAVEZuzOdudivu-workgroup --remember " +
               base + "/ZA_ZELPH.mdw ZA_ENTITY\r\n" + byOption;
    // That the folder is missing is said before what chose it. With S::Program the line on the
    // choice tells of a setting that is absent, as no option, variable or key can be named.
    QTest::newRow("missing, the program's own folder, which does not exist")
        << folderSearched(at("gone", S::Program), K::DatabaseMissing, false)
        << looked +
               "/gone.\r\nThat folder does not exist.\r\nNo setting chose a folder, so it "
               "is the program's own folder.\r\n" +
               setElsewhere;
    // The path exists here, so a check for existence alone would pass it as a good folder. The
    // text depends on what kind of entry lies at the path.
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
    // Inside single quotes the shell has no way to escape a single quote, so the quote in the name
    // becomes four characters: close, backslash, quote, open again. The backslash is doubled for
    // C++. With the outer quotes added in the row, the argument reads 'BASE/it'\''s
    // here/ZA_ZELPH.mdw', BASE being the temporary folder.
    QString quoted = base + "/it'\\''s here/ZA_ZELPH.mdw";
    // The folder appears twice and in two forms: plain in the first line, which is meant for
    // reading, and quoted in the command, which is meant for pasting.
    QTest::newRow("missing, a command for a folder with a blank and a quote, quoted for the shell")
        << folderSearched(at("it's here", S::Option), K::WorkgroupMissing, false)
        << looked +
               "/it's here.\r\nThe option --folder chose it.\r\nTo make the workgroup file "
               "there and store its password: VAVEZuzOdudivu-workgroup --remember '" +
               quoted + "' ZA_ENTITY\r\n" + byOption;
    // A refused password is mended where it came from; no hint rewrites the card application's
    // workgroup file, which would lock its other users out.
    const db::Error refused = error(db::errc::SignInRefused, "Workspace", "Refused.");
    // This row and the five after it share one error and one folder choice and vary PasswordFrom
    // alone, so a difference between their texts comes from that argument. The folder choice
    // leaves no trace in them.
    QTest::newRow("refused, the password from the variable")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Variable)
        << QStringLiteral("The password came from the environment variable "
                          "VAVEZUZODUDIVU_PASSWORD, which the workgroup file refused: change it, "
                          "or unset it to use the stored password or be asked for one.");
    // The one text of the six that names the settings file. Removing the line counts as a remedy
    // because the program then asks for the password, instead of trying an empty one.
    QTest::newRow("refused, the password from the key")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Key)
        << "The password came from the key account/password in " + file +
               ", which the workgroup file refused: change the key to the password of ZA_ENTITY, "
               "or remove the line; the cleaner window then asks for the password, and "
               "\"Remember it\" stores it.";
    // The service and the account stand in the text twice, once for the reader and once as
    // arguments of secret-tool. Both must name the same entry, or the command would leave the
    // refused password in the keyring.
    QTest::newRow("refused, the password from the keyring")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Keyring)
        << QStringLiteral("The password came from the desktop's keyring (service VAVEZuzOdudivu, "
                          "account ZA_ENTITY), which the workgroup file refused: Change "
                          "Password... in the cleaner window's menu replaces it, or remove it "
                          "with: secret-tool clear server VAVEZuzOdudivu user ZA_ENTITY");
    // A typed password is stored nowhere, so there is nothing to change or remove, and the advice
    // is how to be asked again. The terminal row below differs in how: by running the command
    // again.
    QTest::newRow("refused, the password from the dialog")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Dialog)
        << QStringLiteral("The password was typed in the password dialog, and the workgroup file "
                          "refused it. Starting the cleaner again, or Change Password... in the "
                          "window's menu, asks again.");
    QTest::newRow("refused, the password from the terminal")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Terminal)
        << QStringLiteral("The password was typed at the terminal, and the workgroup file "
                          "refused it. Running the command again asks again.");
    // With PasswordFrom::Nowhere the result is empty, not a sentence with a gap in it. QString()
    // is a null string, and QCOMPARE takes null and empty strings as equal, so either passes here
    // and in the other rows that expect nothing.
    QTest::newRow("refused, where the password came from not told: nothing to add")
        << nextStep(refused, at({}, S::Key), PasswordFrom::Nowhere) << QString();
    // The error's number decides which arguments count: for SQLITE_NOTADB the folder choice gives
    // the path and the closing advice, byVariable here, and the origin of the password plays no
    // part.
    QTest::newRow("not a database: another file, or the folder of the right one")
        << nextStep(error(SQLITE_NOTADB, "Database", "x."), at({}, S::Variable),
                    PasswordFrom::Nowhere)
        << "The file ZA_ZELPH.mdb in the folder " + base +
               " is no database the cleaner can read: it is damaged, or another kind of file "
               "under that name. Put a good copy of the card database there (a backup, or the "
               "file the card application uses), or point the cleaner at the folder that holds "
               "it.\r\n" +
               byVariable;
    // Here too the closing line follows the source of the folder. With S::Option it is byOption,
    // the same sentence as under the box of a missing file.
    QTest::newRow("a folder that cannot be searched")
        << nextStep(error(db::errc::FileTestFailed, "FileTest", "x."), at({}, S::Option),
                    PasswordFrom::Nowhere)
        << "Give your user the right to read and search the folder " + base +
               " (chmod u+rx), or point the cleaner at another folder.\r\n" + byOption;
    // Built from the facts of the folder, whatever state the suite's own folder is in.
    const auto facts = [&](bool fileWritable, bool folderWritable) {
        // Members not set here keep their defaults, among them those of the workgroup file, the
        // folder's error and the user's name. Facts made by hand also keep the rows the same when
        // the tests run as root, who can write to files whose mode forbids it.
        FolderFacts f;
        f.folderWritable = folderWritable;
        // The whole path goes in, but the texts show the file name and the folder apart, so the
        // wording has to split it again.
        f.database.path = QFile::encodeName(base).toStdString() + "/ZA_ZELPH.mdb";
        f.database.found = true;
        f.database.writable = fileWritable;
        return f;
    };
    // The four rows that use this error differ in the two flags of facts() alone. The file and the
    // folder both barred give "neither ... nor", the file alone or the folder alone give a clause
    // of their own, and with both writable the mount is named.
    const db::Error readOnly = error(db::errc::DatabaseReadOnly, "Database", "x.");
    // Ends in "but ", so that a row goes on with its reason in the middle of the sentence.
    const QString mustWrite = "The cleaner deletes rows, so it must write ZA_ZELPH.mdb and make "
                              "its journal beside it, but ";
    // Starts with the full stop that ends the reason. It closes all four read-only texts, the one
    // about the mount included.
    const QString givePermission = ". Give your user write permission (ls -l shows the owner "
                                   "and the mode), or run the cleaner as the user who owns the "
                                   "file.";
    QTest::newRow("read-only: file and folder")
        << nextStep(readOnly, at({}, S::Key), PasswordFrom::Key, facts(false, false))
        << mustWrite + "neither the file ZA_ZELPH.mdb nor its folder " + base +
               " may be written by you" + givePermission;
    QTest::newRow("read-only: the file")
        << nextStep(readOnly, at({}, S::Key), PasswordFrom::Key, facts(false, true))
        << mustWrite + "the file ZA_ZELPH.mdb in " + base + " may not be written by you" +
               givePermission;
    // A writable database is not enough, because SQLite makes the rollback journal as a new file
    // in the same folder. The text gives that reason in brackets, since a reader who checks the
    // file would find nothing wrong with it.
    QTest::newRow("read-only: the folder")
        << nextStep(readOnly, at({}, S::Key), PasswordFrom::Key, facts(true, false))
        << mustWrite + "its folder " + base +
               " may not be written by you (the journal is made there)" + givePermission;
    // Both permissions allow writing and yet the engine reported read-only, so the text turns to a
    // cause that permissions do not show.
    QTest::newRow("read-only: both writable, so the mount")
        << nextStep(readOnly, at({}, S::Key), PasswordFrom::Key, facts(true, true))
        << mustWrite +
               "both are writable for you, so the file system that holds them is mounted "
               "read-only" +
               givePermission;
    // Starts from facts where the file and the folder are writable, so that the workgroup file set
    // next is the single obstacle.
    FolderFacts unreadable = facts(true, true);
    // found is true and readable is false: that tells a file the user may not read from one that
    // is missing, which other texts deal with. The mode is an octal number, and the text prints it
    // in octal with its leading zero.
    unreadable.workgroup = {.path = QFile::encodeName(base).toStdString() + "/ZA_ZELPH.mdw",
                            .found = true,
                            .readable = false,
                            .owner = "root (uid 0)",
                            .mode = 0600};
    // Shown beside the owner, so that the reader sees the mismatch at once: root (uid 0) owns the
    // file, ann (uid 1000) runs the cleaner.
    unreadable.you = QStringLiteral("ann (uid 1000)");
    // SQLITE_CANTOPEN does not say which file or why. The text gets both from the facts: the file
    // marked unreadable, its owner and its mode.
    QTest::newRow("cannot open: a file this user may not read")
        << nextStep(error(SQLITE_CANTOPEN, "DBEngine", "x."), at({}, S::Key), PasswordFrom::Key,
                    unreadable)
        << "The cleaner may not read ZA_ZELPH.mdw in " + base +
               ": it belongs to root (uid 0) with mode 0600, and the cleaner reads it as you, ann "
               "(uid 1000), as any other program of yours would. Have its owner let you read it "
               "(chmod a+r, or a group of yours with chmod g+r), or start the cleaner as the "
               "user who may read it.";
    // An extended code: 14 + 2 * 256 = 526, whose lowest byte is SQLITE_CANTOPEN. With no
    // unreadable file in the facts there is nothing to blame, so the text stays empty rather than
    // guess.
    QTest::newRow("cannot open, every file readable: nothing to add")
        << nextStep(error(SQLITE_CANTOPEN_ISDIR, "DBEngine", "x."), at({}, S::Key),
                    PasswordFrom::Key, facts(true, true))
        << QString();
    // Only the errno value is set. It takes the place of the lines about a missing folder or a
    // plain file: if the folder cannot be looked at, neither of them could be claimed.
    FolderFacts closed;
    closed.folderError = EACCES;
    // The words of strerror depend on the C library and the locale, so the expected text asks for
    // them at run time instead of spelling them out. They come as bytes in the locale's encoding,
    // hence fromLocal8Bit. The rows below with an errno value do the same.
    QTest::newRow("a folder that cannot be looked at")
        << folderSearched(at({}, S::Chosen), K::DatabaseMissing, false, closed)
        << looked +
               ".\r\nThat folder cannot be read: " + QString::fromLocal8Bit(std::strerror(EACCES)) +
               ".\r\nIt is the folder you chose.\r\n" + setElsewhere;
    // Not each number has a next step. For this one the description already tells what is wrong,
    // so nextStep adds nothing, although the folder and the origin of the password are given.
    QTest::newRow("an error whose description says all")
        << nextStep(error(db::errc::NotOfTheKind, "Database", "x."), at({}, S::Key),
                    PasswordFrom::Key)
        << QString();

    // The status line.
    QTest::newRow("status, none") << statusText(0)
                                  << "Database Cleaned\r0 descrepencies found and cleaned.";
    // Compared character for character, with the lone carriage return between the two parts;
    // elsewhere the window's texts use CR LF.
    QTest::newRow("status, 40") << statusText(40)
                                << "Database Cleaned\r40 descrepencies found and cleaned.";
    // 40000 is above 32767, the largest signed 16-bit value. A count forced into that type would
    // show as 40000 - 65536 = -25536.
    QTest::newRow("status, beyond 16 bits")
        << statusText(40000) << "Database Cleaned\r40000 descrepencies found and cleaned.";
    // Progress, its digits grouped as the locale has them (the C locale groups none).
    QTest::newRow("progress, estimate unknown")
        << inLocale("C", [] { return progressText(120000, 0, 10000); })
        << "Looked at 120000 picture rows; 10000 orphan names deleted so far";
    // The second argument is the estimate; with 0, as in the row before, the words "of about" and
    // the percentage are left out. Here 120000 * 100 / 1100000 is 10.9, cut down to 10 and not
    // rounded up to 11.
    QTest::newRow("progress, estimate known")
        << inLocale("C", [] { return progressText(120000, 1100000, 0); })
        << "Looked at 120000 of about 1100000 picture rows (10%); 0 orphan names deleted so far";
    // The rows and the names each take their singular from their own count; the texts above have
    // both in the plural.
    QTest::newRow("progress, one of each")
        << inLocale("C", [] { return progressText(1, 0, 1); })
        << "Looked at 1 picture row; 1 orphan name deleted so far";
    // The commas come from the default locale that inLocale sets while the text is made. 279105 of
    // 1100000 is 25.37 percent, shown as 25.
    QTest::newRow("progress, grouped as in English")
        << inLocale("en_US", [] { return progressText(279105, 1100000, 10000); })
        << "Looked at 279,105 of about 1,100,000 picture rows (25%); 10,000 orphan names deleted "
           "so far";
    // The same numbers as in the row before: the separators turn into points and the words stay
    // English, so the locale reaches the digits and nothing else.
    QTest::newRow("progress, grouped as in German")
        << inLocale("de_DE", [] { return progressText(279105, 1100000, 10000); })
        << "Looked at 279.105 of about 1.100.000 picture rows (25%); 10.000 orphan names deleted "
           "so far";
    // 1200 of an estimated 1000 would be 120 percent. The share stops at 99, because 100 would say
    // that the work is done while it still goes on. The two counts are shown as they are, even
    // though the first is the larger.
    QTest::newRow("progress, an estimate that fell short stays under 100%")
        << inLocale("en_US", [] { return progressText(1200, 1000, 3); })
        << "Looked at 1,200 of about 1,000 picture rows (99%); 3 orphan names deleted so far";
    // A count of 0 with a known estimate still gives a percentage, 0%, and zero takes the plural
    // for both nouns. It is the estimate, not the count, that decides whether a share is shown.
    QTest::newRow("progress, nothing yet")
        << inLocale("en_US", [] { return progressText(0, 1000, 0); })
        << "Looked at 0 of about 1,000 picture rows (0%); 0 orphan names deleted so far";
    // dryRun swaps "deleted" for "found", so that a run that changes nothing does not claim
    // deletions.
    QTest::newRow("progress, a dry run finds and deletes nothing")
        << inLocale("C", [] { return progressText(5, 0, 1, {.dryRun = true}); })
        << "Looked at 5 picture rows; 1 orphan name found so far";
    // The wait is put first, which makes "looked" the middle of a sentence, so it loses its
    // capital. The counts stay, to show how far the work had come.
    QTest::newRow("progress, waiting for another program's read")
        << inLocale("C", [] { return progressText(7, 0, 2, {.waitingForReader = true}); })
        << "Waiting for another program's read to end; looked at 7 picture rows; 2 orphan "
           "names deleted so far";
    // briefProgress is given the finished line and returns it without its last words, " so far";
    // digits and percentage pass through untouched. 1099999 of 1100000 is 99.9999 percent, which
    // rounding would turn into 100, while cutting leaves 99.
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
    // Three branches in one row: reclaimable = 1 takes the singular "byte", measured left at false
    // gives the "estimated" wording, and compacting drops the clause about the file's size and
    // --compact, which would advise what is about to happen anyway.
    QTest::newRow("room, estimated, compacted then: no word of --compact")
        << roomText(
               {.name = "ZA_ZELPH.mdb", .reclaimable = 1, .fileBytes = 8192, .compacting = true})
        << "Room freed inside ZA_ZELPH.mdb: compacting would give back about 1 byte (estimated "
           "from the sizes of the rows: this SQLite has no dbstat table).";
    // reclaimable is not set, and the text says 0 bytes. shrank replaces the clause that the file
    // keeps its size with the new size, 4096 bytes, since an auto-vacuum file has already given
    // its pages back.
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
    // Rows put back get no line here: putBack is 3 and the list is empty, which join turns into an
    // empty string. In the row before, putBack = 1 goes unmentioned too. The '|' makes the borders
    // between the lines visible in the comparison.
    QTest::newRow("restore, nothing skipped: no line")
        << skippedSummary({.putBack = 3}, false).join('|') << QString();
    // Shows the path in full, so that the reader knows which file may go. The list entry of
    // keptEntry below cuts the same path to its name.
    QTest::newRow("restore, everything back")
        << everythingBack("/k/ZA_ZELPH.mdb-20261219T013613Z.sqlite")
        << "Every row of /k/ZA_ZELPH.mdb-20261219T013613Z.sqlite is in the database again; the "
           "recovery file may now be deleted.";
    // A row that was there already counts as back, so alreadyThere = 1 does not hold back the
    // sentence that the file may be deleted. That sentence comes first and the counts follow on
    // the next line.
    QTest::newRow("put back from the window, every row back")
        << putBackResult({.putBack = 2, .alreadyThere = 1}, "/k/f.sqlite")
        << "Every row of /k/f.sqlite is in the database again; the recovery file may now be "
           "deleted.\r\n2 picture rows put back; skipped: 1 there already, 0 whose row id is "
           "taken, 0 refused by the database.";
    // A refused row exists in the recovery file but not in the database. Telling the user to
    // delete the file would lose that row, so the sentence must be absent here.
    QTest::newRow("put back from the window, a row refused: the file stays")
        << putBackResult({.putBack = 2, .refused = 1}, "/k/f.sqlite")
        << "2 picture rows put back; skipped: 0 there already, 0 whose row id is taken, 1 "
           "refused by the database.";
    // The time is reshaped from its stored form: the T becomes a blank and the Z becomes " UTC".
    // The path loses its folder, which leaves a short line for the list.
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
    // section with ". " as separator and 0, 0 as range keeps what stands before the first ". ", so
    // the first sentence is compared without its full stop. What follows it in the description is
    // not checked here.
    QTest::newRow("no password, --ask-password without a terminal: it needs one")
        << QString::fromStdString(
               settings::passwordNotSet(settings::Asked::NoTerminal).description())
               .section(". ", 0, 0)
        << "--ask-password asks for the password at a terminal, and standard input is none";
    // Cut at " No password", so the sentence about the dialog is compared with its full stop. It
    // has to stand before the rest of the description, which is left out of the comparison.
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
    // The line has a blank after "Location:" and another before "MODULE". With nothing between
    // them both remain, since the text is neither trimmed nor simplified.
    QTest::newRow("load error, empty source: two blanks")
        << loadError(error(3, "", "Refused."))
        << "Error: 3\r\nLocation:  MODULE.Form_Load\r\n0\r\nRefused.";
    // The line break after the 0 stays although nothing follows it, so the box keeps its four
    // lines.
    QTest::newRow("load error, empty description: fourth line empty")
        << loadError(error(20003, "Workspace", ""))
        << "Error: 20003\r\nLocation: Workspace MODULE.Form_Load\r\n0\r\n";
    QTest::newRow("load error, negative number")
        << loadError(error(-5, "Settings", "Bad."))
        << "Error: -5\r\nLocation: Settings MODULE.Form_Load\r\n0\r\nBad.";
    // The smallest int has no positive counterpart, so a conversion that negates the number before
    // writing its digits would overflow.
    QTest::newRow("load error, smallest number")
        << loadError(error(std::numeric_limits<int>::min(), "S", "D"))
        << "Error: -2147483648\r\nLocation: S MODULE.Form_Load\r\n0\r\nD";
    // The text goes out as it came in: the tags are not removed, and the entity is neither decoded
    // nor escaped a second time. Whatever shows it must therefore treat it as plain text.
    QTest::newRow("load error, markup stays text")
        << loadError(error(1, "<b>x</b>", "<i>&amp;</i>"))
        << "Error: 1\r\nLocation: <b>x</b> MODULE.Form_Load\r\n0\r\n<i>&amp;</i>";

    // What to do, where the cause lies outside the cleaner; the engine's words stay first.
    QTest::newRow("busy")
        << description(error(SQLITE_BUSY, "Database", "Could not change ZA_ZELPH.mdb: x."))
        << "Could not change ZA_ZELPH.mdb: x. Another program is using the card database; close "
           "it or wait until it has finished, then try again.";
    // SQLITE_LOCKED_SHAREDCACHE is 6 + 1 * 256 = 262. Its lowest byte is SQLITE_LOCKED, which gets
    // the same advice as SQLITE_BUSY. Comparing the whole number with the primary codes would miss
    // it.
    QTest::newRow("locked, an extended code")
        << description(error(SQLITE_LOCKED_SHAREDCACHE, "Database", "x."))
        << "x. Another program is using the card database; close it or wait until it has "
           "finished, then try again.";
    // 5 + 2 * 256 = 517, so the lowest byte is that of SQLITE_BUSY. This code must be picked out
    // before the number is cut to its lowest byte: the reader needs to start afresh, not to wait
    // until the other program is done.
    QTest::newRow("changed under a read")
        << description(error(SQLITE_BUSY_SNAPSHOT, "Database", "x."))
        << "x. Another program is using the card database: it changed the database while the "
           "cleaner was reading it, and the cleaner stopped rather than delete on an "
           "out-of-date view. Try again.";
    // The same sentence is expected again below for a full temporary store and for a sweep that
    // failed.
    QTest::newRow("full disk") << description(error(SQLITE_FULL, "Database", "x."))
                               << "x. The disk is full.";
    // 8 + 4 * 256 = 1032. The finer meaning of the extended code is not worded; it gets the
    // sentence of its primary code, SQLITE_READONLY.
    QTest::newRow("read only") << description(error(SQLITE_READONLY_DBMOVED, "Database", "x."))
                               << "x. The file or its folder can only be read.";
    // 10 + 19 * 256 = 4874, an I/O error by its lowest byte. The advice hangs on the whole code,
    // since other I/O errors, such as SQLITE_IOERR_READ further down, are told without any.
    QTest::newRow("no room for the log's shared memory: the disk is full")
        << description(error(SQLITE_IOERR_SHMSIZE, "Database", "x."))
        << "x. SQLite could not give the log's shared memory (the -shm file beside the "
           "database) its room: most likely the disk that holds the database is full. Make room "
           "there and try again.";
    // 11 + 3 * 256 = 779, told like plain SQLITE_CORRUPT further down. The advice is to rename the
    // copy over the file because a rename puts the whole file in place in one step, while copying
    // over it could be seen or cut short halfway.
    QTest::newRow("a damaged file: how to check it and put a good copy in its place")
        << description(error(SQLITE_CORRUPT_INDEX, "Database", "x."))
        << "x. The file may be damaged: check it in the sqlite3 shell with PRAGMA "
           "integrity_check, which answers ok for a whole file. If it is damaged, put a good "
           "copy in its place (a backup): copy it beside the file and rename it over the file "
           "while no program has it open.";
    // 20229 is 5 in its lowest byte, as an extended code of SQLITE_BUSY would be.
    QTest::newRow("the cleaner's own numbers are no engine codes")
        << description(error(20229, "Database", "x.")) << "x.";
    // The words given to the error do not turn up: for this number the description is replaced,
    // not added to. The same sentence comes out further down when the error carries workgroup
    // facts instead.
    QTest::newRow("a hash the cleaner refuses names the command that sets it anew")
        << description(error(db::errc::HashTooCostly, "Workspace", "engine words"))
        << "The stored password of this account is not a hash that the cleaner accepts; set the "
           "password again with VAVEZuzOdudivu-workgroup.";

    // Errors told by their facts, worded here.
    const auto logHeld = [](bool puttingBack) {
        // No sentence is stored, just the facts. puttingBack is the one that varies, and it
        // chooses how the reader is told to go on.
        return db::Error::ofFacts(
            db::errc::LogHeldByReader, "Database",
            clean::LogHeld{.file = "ZA_ZELPH.mdb", .seconds = 30, .puttingBack = puttingBack});
    };
    // The 30 is the seconds member. Both rows share this opening and part at the advice, because a
    // press continues where it stopped, whereas putting back starts again and skips the rows
    // already back.
    const QString readKept = "Another program has kept a read of ZA_ZELPH.mdb open for more than "
                             "30 s, so that its log cannot be copied back and would grow past its "
                             "bound; the cleaner stopped. ";
    QTest::newRow("a read held too long, a press")
        << description(logHeld(false))
        << readKept + "Press again once that program has finished: the next press goes on where "
                      "this one stopped.";
    QTest::newRow("a read held too long, putting back")
        << description(logHeld(true))
        << readKept + "Put the rows back again once that program has finished: the rows put "
                      "back so far are skipped, and the others go back.";
    // The escape byte with "[2J" would clear a terminal's screen. It comes out as the four
    // characters \x1b, after which "[2J" is harmless text. Escaping has to follow the wording,
    // because the name enters the text only there.
    QTest::newRow("facts on a terminal: worded, then made safe")
        << forTerminal(db::Error::ofFacts(
               db::errc::LogHeldByReader, "Database",
               clean::LogHeld{.file = "a\x1b[2J.mdb", .seconds = 1, .puttingBack = false}))
        << "Error: 20021\nSource: Database\nAnother program has kept a read of a\\x1b[2J.mdb "
           "open for more than 1 s, so that its log cannot be copied back and would grow past its "
           "bound; the cleaner stopped. Press again once that program has finished: the next "
           "press goes on where this one stopped.";

    // The refusal must come before the first deletion: SQLite would change the referring rows on
    // its own during the delete, and the recovery file could not bring them back. The tables are
    // listed in the order given, joined by a comma and a blank.
    QTest::newRow("pictures that cannot be kept whole")
        << description(db::Error::ofFacts(
               db::errc::CannotKeepWhole, "Database",
               clean::ChangedAlong{.database = "ZA_ZELPH.mdb", .tables = {"notes", "tags"}}))
        << "The orphan pictures of ZA_ZELPH.mdb cannot be kept whole: its foreign keys would "
           "have SQLite change rows of these tables along with the pictures (ON DELETE CASCADE, "
           "SET NULL or SET DEFAULT), and those could not be put back: notes, tags. Nothing was "
           "deleted. Turn keeping off to clean this file as it is.";
    // One file and one kind of error, with why as the single variable. Each reason ends with the
    // same assurance, that nothing was put back.
    const auto unchecked = [](db::Uncheckable why) {
        return description(db::Error::ofFacts(db::errc::RowsNotCheckable, "Recovery",
                                              clean::Unchecked{.file = "kept.sqlite", .why = why}));
    };
    // Ends with a colon and a blank: the rows below add the reason, so a change to the shared half
    // is made once.
    const QString cannotCheck = "The rows of kept.sqlite cannot be checked against their "
                                "digests, which tell whether a row is still the row that was "
                                "kept: ";
    QTest::newRow("rows not checkable, an old file")
        << unchecked(db::Uncheckable::OldLayout)
        << cannotCheck + "it was made by an older version of the cleaner, which kept no digests "
                         "of its rows. Nothing was put back.";
    QTest::newRow("rows not checkable, no key")
        << unchecked(db::Uncheckable::NoKey)
        << cannotCheck + "the key its digests were made with is not here. Nothing was put back.";
    QTest::newRow("rows not checkable, another key")
        << unchecked(db::Uncheckable::OtherKey)
        << cannotCheck + "it was kept with another key than the one here. Nothing was put back.";
    // Kept from another database: why, from what differs first.
    // The first two say what is the same; then the cards noted, those here, the rows looked at
    // and those taken.
    const auto elsewhere = [](bool sameHeader, bool sameTable, std::array<int, 4> counts,
                              bool restoring) {
        // then is what the recovery file noted, now is what the database shows. The headers and
        // the CREATE statements differ here in every row, yet the text mentions them only where
        // sameHeader or sameTable is false: the flags decide, not a comparison of these strings.
        clean::KeptElsewhere f;
        f.file = "kept.sqlite";
        f.database = "ZA_ZELPH.mdb";
        f.then.path = "/old/ZA_ZELPH.mdb";
        f.then.device = 2049;
        f.then.inode = 77;
        f.then.header = "aa";
        f.then.tableSql = "CREATE TABLE Card_Picture (a)";
        f.now.header = "bb";
        f.now.tableSql = "CREATE TABLE Card_Picture (b)";
        f.made = "20270105T001500Z";
        clean::KeptFrom from;
        // The verdict is handed over ready-made. The counts matter once both flags are true; the
        // rows with a false flag leave them at zero, and their texts do not show them.
        from.sameHeader = sameHeader;
        from.sameTable = sameTable;
        from.witnesses = counts[0];
        from.witnessesHere = counts[1];
        from.rowsLooked = counts[2];
        from.rowsTaken = counts[3];
        f.from = from;
        // Chooses the ending: true gives "Nothing was put back.", false is for adding rows to the
        // file and gives "Nothing was deleted." with the advice to name another one.
        f.restoring = restoring;
        return description(
            db::Error::ofFacts(db::errc::KeptFromAnotherDatabase, "Recovery", std::move(f)));
    };
    // Opens the first two texts. The two after them begin with "was kept from another database",
    // so they spell the sentence out.
    const QString keptFrom = "kept.sqlite was kept from /old/ZA_ZELPH.mdb (device 2049, inode 77, "
                             "kept 20270105T001500Z)";
    // Both flags are false, but the table is not mentioned: the header is judged first and settles
    // the matter. The empty braces give four zero counts.
    QTest::newRow("kept elsewhere, another header")
        << elsewhere(false, false, {}, true)
        << keptFrom + ", and the header of ZA_ZELPH.mdb differs from that file's (aa then, bb "
                      "now): it is another database. Nothing was put back.";
    // With the header the same, the table comes next, and the text quotes both CREATE statements
    // so that the reader can see what changed.
    QTest::newRow("kept elsewhere, the table changed, adding to the file")
        << elsewhere(true, false, {}, false)
        << keptFrom + ", and the table Card_Picture of ZA_ZELPH.mdb has changed since the rows "
                      "were kept (then: CREATE TABLE Card_Picture (a); now: CREATE TABLE "
                      "Card_Picture (b)). Nothing was deleted. Name another recovery file.";
    // The counts arrive as total then part, and the text turns them round: {64, 3, 10, 9} becomes
    // "3 of the 64 cards" and "9 of the 10 kept rows". Few cards found and many row ids taken both
    // speak against a copy.
    QTest::newRow("kept elsewhere, the cards and the rows tell")
        << elsewhere(true, true, {64, 3, 10, 9}, true)
        << "kept.sqlite was kept from another database: /old/ZA_ZELPH.mdb (device 2049, inode 77, "
           "kept 20270105T001500Z), and ZA_ZELPH.mdb is neither that file nor a copy of it: 3 of "
           "the 64 cards the recovery file noted there are in ZA_ZELPH.mdb, and 9 of the 10 kept "
           "rows looked at have their row id taken by another row. Nothing was put back.";
    // No cards were noted, so their clause is left out rather than read "0 of the 0 cards". The
    // last two counts, 4 and 2, carry the verdict alone.
    QTest::newRow("kept elsewhere, the rows alone tell")
        << elsewhere(true, true, {0, 0, 4, 2}, true)
        << "kept.sqlite was kept from another database: /old/ZA_ZELPH.mdb (device 2049, inode 77, "
           "kept 20270105T001500Z), and ZA_ZELPH.mdb is neither that file nor a copy of it: 2 of "
           "the 4 kept rows looked at have their row id taken by another row. Nothing was put "
           "back.";

    // The engine member is itself an action with a file and the engine's words, so the text starts
    // like any failed change and then adds the referring tables. SQLite's own message names no
    // table, which is why they come as facts.
    QTest::newRow("a foreign key's refusal names the tables that refer")
        << description(db::Error::ofFacts(
               SQLITE_CONSTRAINT_FOREIGNKEY, "Database",
               db::ForeignKeyRefusal{.engine = {{db::Doing::Action::ChangeDatabase, "ZA_ZELPH.mdb"},
                                                "FOREIGN KEY constraint failed"},
                                     .table = "Card_Picture",
                                     .referring = {"Notes", "Tags"}}))
        << "Could not change ZA_ZELPH.mdb: FOREIGN KEY constraint failed. The foreign key of a "
           "table that refers to Card_Picture keeps these pictures from being deleted: Notes, "
           "Tags.";
    // The file held open moved, or was written beside SQLite.
    const auto moved = [](db::MovedFacts::What what, bool wal) {
        // what chooses the statement. wal comes into play in the last two rows of this group,
        // where it chooses the reason why the file could not be looked at.
        return description(
            db::Error::ofFacts(db::errc::DatabaseMoved, "Database",
                               db::MovedFacts{.what = what, .file = "ZA_ZELPH.mdb", .wal = wal}));
    };
    using What = db::MovedFacts::What;
    const QString movedWhileOpen =
        "The card database ZA_ZELPH.mdb was moved or replaced while the cleaner had it open";
    // Renaming is insisted on because copying over the file in place is the very thing the text
    // gives as the likely cause of the damage.
    const QString checkIt = " Check it with PRAGMA integrity_check in the sqlite3 shell, and put "
                            "a good copy back by renaming it over the file, never by copying it "
                            "over the file in place.";
    // Nothing is said of damage here: another file took the place of the one held open, and the
    // next try simply opens it. The row after this one adds the check, because a file overwritten
    // in place may be a mixture.
    QTest::newRow("moved")
        << moved(What::Moved, true)
        << movedWhileOpen + "; nothing more was written to it. The next try opens the file now "
                            "in its place.";
    QTest::newRow("replaced in place")
        << moved(What::ReplacedInPlace, true)
        << movedWhileOpen + "; nothing more was written to it. The next try opens the file now "
                            "in its place. It may be damaged: check it with PRAGMA "
                            "integrity_check in the sqlite3 shell.";
    // The damage is stated as a fact. The two rows after it say "may have written", since there
    // the file could not be looked at.
    QTest::newRow("written beside SQLite")
        << moved(What::WrittenBeside, false)
        << movedWhileOpen +
               ": something that is not SQLite wrote it meanwhile, as a copy over it "
               "in place does, and it is damaged now." +
               checkIt;
    // Stops at "without ", and the rows add what looking would have cost.
    const QString notLooked = ": something that is not SQLite may have written it meanwhile, as "
                              "a copy over it in place does, and it could not be looked at while "
                              "other programs wrote to it without ";
    // With a write-ahead log a long look is a long read, and while it lasts the log cannot be
    // reset and grows.
    QTest::newRow("perhaps written beside SQLite, WAL")
        << moved(What::MaybeWrittenBeside, true)
        << movedWhileOpen + notLooked + "letting its log grow past its bound." + checkIt;
    // With a rollback journal there is no log to grow; a reader holds writers off instead, so the
    // cost named is keeping them waiting.
    QTest::newRow("perhaps written beside SQLite, a rollback journal")
        << moved(What::MaybeWrittenBeside, false)
        << movedWhileOpen + notLooked + "keeping them waiting." + checkIt;
    // Compacting refused.
    QTest::newRow("not compacted: held elsewhere")
        << description(db::Error::ofFacts(
               db::errc::CompactRefused, "Database",
               db::CompactRefusal{.file = "ZA_ZELPH.mdb", .heldElsewhere = true, .cause = {}}))
        << "ZA_ZELPH.mdb was not compacted: another program has it open. Compacting rewrites the "
           "whole file and holds it meanwhile; close the card application and try again.";
    // Not knowing leads to a refusal just as a known holder does, since compacting needs the file
    // to itself. The cause stands in brackets, and the advice to close the card application is
    // missing because no holder was found.
    QTest::newRow("not compacted: cannot tell")
        << description(db::Error::ofFacts(db::errc::CompactRefused, "Database",
                                          db::CompactRefusal{.file = "ZA_ZELPH.mdb",
                                                             .heldElsewhere = false,
                                                             .cause = "no lease here"}))
        << "ZA_ZELPH.mdb was not compacted: the cleaner cannot tell whether another program has "
           "it open (no lease here).";
    // Byte counts are written without grouping, unlike the counts of the progress line. folder is
    // where the space was measured, which need not be the folder of the database.
    QTest::newRow("not compacted: no room")
        << description(db::Error::ofFacts(
               db::errc::NoRoomToCompact, "Database",
               db::CompactRoom{
                   .file = "ZA_ZELPH.mdb", .folder = "/tmp", .needed = 3048576, .free = 1024}))
        << "Not enough room to compact ZA_ZELPH.mdb: compacting needs about 3048576 bytes free in "
           "/tmp (a copy of its pages, and a journal or log beside the file), and there are "
           "1024. Nothing was changed.";

    // The folder of the recovery files refused, for what it is.
    const auto folderRefused = [](clean::FolderRefused f) {
        // The folder is the same in all these rows, so it is filled in here. f is a copy, and a
        // row names just the members that its reason needs.
        f.folder = "/home/ann/.local/share/VAVEZuzOdudivu/kept";
        return description(db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery", f));
    };
    // Ends with a blank, as the rows go on with "is" or "belongs to".
    const QString theFolder =
        "The folder of the recovery files /home/ann/.local/share/VAVEZuzOdudivu/kept ";
    // Begins with the full stop of the reason. Removing the folder is a remedy for all four
    // reasons because the cleaner makes a new one with the right owner and mode.
    const QString removeIt = ". Nothing was deleted. Remove it (it is made anew, for you alone), "
                             "or name a recovery file with --keep=FILE.";
    using Why = clean::FolderRefused::Why;
    // Two paths are needed for this reason: where the link leads, and the data folder it leads out
    // of.
    QTest::newRow("recovery folder: a link out")
        << folderRefused(
               {.why = Why::LinkOut, .target = "/tmp/kept", .within = "/home/ann/.local/share"})
        << theFolder +
               "is a link to /tmp/kept, out of your data folder /home/ann/.local/share, where "
               "others may delete the rows" +
               removeIt;
    QTest::newRow("recovery folder: not a folder")
        << folderRefused({.why = Why::NotAFolder}) << theFolder + "is not a folder" + removeIt;
    // The mode is given as stat reports it, with the folder type bits 040000 in front. The text
    // shows the permission bits alone: 040755 becomes 0755.
    QTest::newRow("recovery folder: another's")
        << folderRefused({.why = Why::NotYours, .owner = "root (uid 0)", .mode = 040755})
        << theFolder +
               "belongs to root (uid 0), mode 0755, not to you: it could delete the only copy of "
               "the deleted rows" +
               removeIt;
    // error is the errno value of the failed attempt to close the folder to others, so the text
    // tells both the state and why it could not be mended.
    QTest::newRow("recovery folder: open to others")
        << folderRefused({.why = Why::OpenToOthers, .error = EPERM})
        << theFolder + "is open to others and could not be closed: " +
               QString::fromLocal8Bit(std::strerror(EPERM)) + removeIt;

    // Has the same number as its neighbours, NotARecoveryFile, yet quite other words: the type of
    // the facts selects the sentence, not the number. A new struct under this number therefore
    // needs wording of its own.
    QTest::newRow("recovery folder not made")
        << description(db::Error::ofFacts(
               db::errc::NotARecoveryFile, "Recovery",
               clean::FolderNotMade{.folder = "/home/ann/.local/share", .error = EACCES}))
        << "Could not make the folder /home/ann/.local/share for the recovery files: " +
               QString::fromLocal8Bit(std::strerror(EACCES)) + ".";
    QTest::newRow("a recovery file of other columns")
        << description(db::Error::ofFacts(
               db::errc::NotARecoveryFile, "Recovery",
               clean::OtherColumns{.file = "kept.sqlite", .database = "ZA_ZELPH.mdb"}))
        << "kept.sqlite keeps pictures of other columns than those of ZA_ZELPH.mdb; name a new "
           "recovery file.";
    // The pair to the row before: there the table is the right one and its columns differ, here
    // the rows are not pictures at all, so the table they come from is named.
    QTest::newRow("a recovery file of another table")
        << description(
               db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery",
                                  clean::NotPictures{.file = "kept.sqlite", .table = "Card_Info"}))
        << "kept.sqlite keeps rows of Card_Info, not pictures.";

    // The refusals at open that no run of the program shows everywhere: another user's files
    // need root to make, a journal cut short a crash.
    const auto readOnlyAt = [](db::ReadOnlyFacts f) {
        // Filled in for the rows of this group. They check description(), which says what can only
        // be read; the read-only rows near the top check nextStep, which says what to do about it.
        f.file = "ZA_ZELPH.mdb";
        return description(db::Error::ofFacts(db::errc::DatabaseReadOnly, "Database", f));
    };
    using RO = db::ReadOnlyFacts::What;
    // The program that opens the file is a fact too, set into the sentence by opener, so the same
    // facts could be worded for another program.
    QTest::newRow("read-only: the file")
        << readOnlyAt({.what = RO::File, .opener = "the cleaner"})
        << "ZA_ZELPH.mdb can only be read: the cleaner must be able to delete rows from it.";
    // The file itself may be writable here. The folder counts because the journal is a new file
    // beside the database.
    QTest::newRow("read-only: the folder, for the journal")
        << readOnlyAt({.what = RO::FolderJournal, .opener = "the cleaner"})
        << "The folder of ZA_ZELPH.mdb can only be read: the cleaner must be able to keep its "
           "journal beside the database.";
    // A journal left by a crash has to be rolled back before the database can be used, and that
    // ends with removing the journal from the folder, so a read-only folder stands in the way. The
    // name of the journal comes from beside.
    QTest::newRow("read-only: the folder, for a journal cut short")
        << readOnlyAt({.what = RO::FolderRollback,
                       .opener = "the cleaner",
                       .beside = {"ZA_ZELPH.mdb-journal"}})
        << "The folder of ZA_ZELPH.mdb can only be read: the cleaner must be able to roll back "
           "the change that was cut short, whose journal ZA_ZELPH.mdb-journal lies beside the "
           "database.";
    // No opener is given and none appears. The names are joined by a comma and a blank inside the
    // brackets; the next row shows a single name with the same plural "files".
    QTest::newRow("read-only: the files beside it, another user's")
        << readOnlyAt(
               {.what = RO::BesideForeign, .beside = {"ZA_ZELPH.mdb-wal", "ZA_ZELPH.mdb-shm"}})
        << "ZA_ZELPH.mdb can only be read: the files beside it (ZA_ZELPH.mdb-wal, "
           "ZA_ZELPH.mdb-shm) belong to another user.";
    QTest::newRow("read-only: the files beside it, read-only")
        << readOnlyAt({.what = RO::BesideReadOnly, .beside = {"ZA_ZELPH.mdb-journal"}})
        << "ZA_ZELPH.mdb can only be read: the files beside it (ZA_ZELPH.mdb-journal) can only "
           "be read.";
    // column is left empty, which makes the missing thing the table. With a column given, as in
    // the next row, the table is there and the column is what it lacks.
    QTest::newRow("not a card database: a table missing")
        << description(db::Error::ofFacts(
               db::errc::NotOfTheKind, "Database",
               clean::NotACardDatabase{.file = "ZA_ZELPH.mdb", .table = "Card_Info"}))
        << "ZA_ZELPH.mdb is not a card database: it has no table Card_Info.";
    QTest::newRow("not a card database: a column missing")
        << description(db::Error::ofFacts(db::errc::NotOfTheKind, "Database",
                                          clean::NotACardDatabase{.file = "ZA_ZELPH.mdb",
                                                                  .table = "Card_Picture",
                                                                  .column = "Card_Name"}))
        << "ZA_ZELPH.mdb is not a card database: its table Card_Picture has no column Card_Name.";
    QTest::newRow("changed while counted")
        << description(db::Error::ofFacts(db::errc::ChangedWhileRead, "Database",
                                          db::ChangedWhileReadFacts{.file = "ZA_ZELPH.mdb"}))
        << "ZA_ZELPH.mdb was changed by another program while it was read; the count may not be "
           "the file's. Run it again.";

    // The workgroup file's and the sign-in's words, of those no run of the program pins.
    const auto workgroup = [](std::int32_t number, db::workgroup::Facts f) {
        // Goes through forTerminal, so these texts begin with the number and the source on lines
        // of their own, use plain line feeds and have control bytes escaped.
        return forTerminal(db::Error::ofFacts(number, "Workspace", std::move(f)));
    };
    using W = db::workgroup::Facts::What;
    // Shares its number, 20012, with the next row and with the two about memory below; what tells
    // them apart. The number alone is therefore not enough to find the cause.
    QTest::newRow("workgroup: the engine not started")
        << workgroup(db::errc::EngineUnavailable, {.what = W::EngineNotStarted})
        << "Error: 20012\nSource: Workspace\nThe engine could not be started: the password "
           "library failed.";
    QTest::newRow("workgroup: the password library not started")
        << workgroup(db::errc::EngineUnavailable, {.what = W::NoPasswordLibrary})
        << "Error: 20012\nSource: Workspace\nThe password library could not be started.";
    QTest::newRow("workgroup: none set")
        << workgroup(db::errc::NoWorkgroupFile, {.what = W::NoWorkgroupFileSet})
        << "Error: 20001\nSource: Workspace\nNo workgroup file has been set.";
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the b would become part of the escape. The expected text shows the byte as \x1b
    // with the b right after it.
    QTest::newRow("workgroup: another kind of file, its name made safe for the terminal")
        << workgroup(db::errc::NotAWorkgroupFile, {.what = W::NotAWorkgroupFile,
                                                   .file = "a\x1b"
                                                           "b"})
        << "Error: 20002\nSource: Workspace\na\\x1bb is not a workgroup file.";
    // The byte e9 alone is not valid UTF-8, so the folder is worded as /caf\xe9 in plain
    // characters. forTerminal then runs over the whole text and must leave that backslash as it
    // is, or the name would come out escaped twice.
    QTest::newRow("workgroup: not made, its folder with a name shown escaped once")
        << workgroup(db::errc::NotAWorkgroupFile, {.what = W::NotCreated,
                                                   .file = "ZA_ZELPH.mdw",
                                                   .folder = "/caf\xe9",
                                                   .error = EACCES})
        << "Error: 20002\nSource: Workspace\nCould not create the workgroup file ZA_ZELPH.mdw in "
           "/caf\\xe9: " +
               QString::fromLocal8Bit(std::strerror(EACCES)) + ".";
    // What was being done when the engine failed, ahead of the engine's words.
    const auto engine = [](int number, db::Doing doing, const char* words) {
        // The source is fixed to "Workspace" for all actions, so the expected texts carry it even
        // where the card database is the file. The action chooses the phrase before the file's
        // name, and the engine's words follow a colon.
        return forTerminal(db::Error::ofFacts(number, "Workspace",
                                              db::EngineFailure{std::move(doing), words}));
    };
    using A = db::Doing::Action;
    // The literal is split for the same reason as above. The file's name is escaped, while the
    // engine's words pass unchanged, having nothing in them to escape.
    QTest::newRow("engine: opening the workgroup file, its name made safe for the terminal")
        << engine(SQLITE_CANTOPEN, {A::OpenWorkgroupFile, "a\x1b" "b"}, "unable to open database file")
        << "Error: 14\nSource: Workspace\nCould not open the workgroup file a\\x1bb: unable to "
           "open database file.";
    // The advice depends on the action as well as the number. SQLITE_BUSY speaks of the workgroup
    // file here, of the recovery file in the next row, and of the card database where that is
    // read.
    QTest::newRow("engine: the workgroup file in use, and so named in what to do")
        << engine(SQLITE_BUSY, {A::ReadWorkgroupFile, "ZA_ZELPH.mdw"}, "database is locked")
        << "Error: 5\nSource: Workspace\nCould not read the workgroup file ZA_ZELPH.mdw: database "
           "is locked. Another program is using the workgroup file; close it or wait until it has "
           "finished, then try again.";
    QTest::newRow("engine: the recovery file in use, and so named in what to do")
        << engine(SQLITE_BUSY, {A::WriteRecoveryFile, "k.sqlite in /tmp"}, "database is locked")
        << "Error: 5\nSource: Workspace\nCould not write the recovery file k.sqlite in /tmp: "
           "database is locked. Another program is using the recovery file; close it or wait "
           "until it has finished, then try again.";
    // The number is shown whole, not cut to its primary code: 10 + 1 * 256 = 266. Cutting it
    // serves only to choose the advice, and a read error has none.
    QTest::newRow("engine: reading the workgroup file")
        << engine(SQLITE_IOERR_READ, {A::ReadWorkgroupFile, "ZA_ZELPH.mdw"}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not read the workgroup file ZA_ZELPH.mdw: disk "
           "I/O error.";
    // The wording closes the engine's words with a full stop, and the advice for SQLITE_READONLY
    // comes after it.
    QTest::newRow("engine: writing the workgroup file")
        << engine(SQLITE_READONLY, {A::WriteWorkgroupFile, "ZA_ZELPH.mdw"},
                  "attempt to write a readonly database")
        << "Error: 8\nSource: Workspace\nCould not write the workgroup file ZA_ZELPH.mdw: "
           "attempt to write a readonly database. The file or its folder can only be read.";
    // 10 + 3 * 256 = 778. The file fact already reads "k.sqlite in /tmp", so the wording takes it
    // as one piece and adds no folder.
    QTest::newRow("engine: making the recovery file")
        << engine(SQLITE_IOERR_WRITE, {A::MakeRecoveryFile, "k.sqlite in /tmp"}, "disk I/O error")
        << "Error: 778\nSource: Workspace\nCould not make the recovery file k.sqlite in /tmp: disk "
           "I/O error.";
    QTest::newRow("engine: opening the recovery file")
        << engine(SQLITE_CANTOPEN, {A::OpenRecoveryFile, "k.sqlite in /tmp"},
                  "unable to open database file")
        << "Error: 14\nSource: Workspace\nCould not open the recovery file k.sqlite in /tmp: "
           "unable to open database file.";
    QTest::newRow("engine: reading the recovery file")
        << engine(SQLITE_IOERR_READ, {A::ReadRecoveryFile, "k.sqlite in /tmp"}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not read the recovery file k.sqlite in /tmp: disk "
           "I/O error.";
    QTest::newRow("engine: writing the recovery file")
        << engine(SQLITE_IOERR_WRITE, {A::WriteRecoveryFile, "k.sqlite in /tmp"}, "disk I/O error")
        << "Error: 778\nSource: Workspace\nCould not write the recovery file k.sqlite in /tmp: disk "
           "I/O error.";
    // 10 + 4 * 256 = 1034. A failed fsync means that the rows may not have reached the disk, so
    // the text speaks of keeping the rows, which matters more to the reader than the write itself.
    QTest::newRow("engine: keeping the rows in the recovery file")
        << engine(SQLITE_IOERR_FSYNC, {A::KeepRowsInRecoveryFile, "k.sqlite in /tmp"},
                  "disk I/O error")
        << "Error: 1034\nSource: Workspace\nCould not keep the rows in the recovery file k.sqlite "
           "in /tmp: disk I/O error.";
    // The file named is the card database, where the rows come from, and not the recovery file
    // they were meant for.
    QTest::newRow("engine: reading the rows to keep")
        << engine(SQLITE_IOERR_READ, {A::ReadRowsToKeepFrom, "ZA_ZELPH.mdb"}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not read the rows to keep from ZA_ZELPH.mdb: disk "
           "I/O error.";
    QTest::newRow("engine: opening the database for the reads ahead")
        << engine(SQLITE_CANTOPEN, {A::OpenSecondRead, "ZA_ZELPH.mdb"},
                  "unable to open database file")
        << "Error: 14\nSource: Workspace\nCould not open ZA_ZELPH.mdb a second time to read it: "
           "unable to open database file.";
    // The empty braces leave the file out, and the phrase for this action has no place for one.
    // The same holds below for reading ahead, working data, passing a value and preparing a
    // statement.
    QTest::newRow("engine: setting up the reads ahead")
        << engine(SQLITE_NOMEM, {A::SetUpSecondRead, {}}, "out of memory")
        << "Error: 7\nSource: Workspace\nCould not set up the second read: out of memory.";
    QTest::newRow("engine: reading ahead")
        << engine(SQLITE_IOERR_READ, {A::ReadAhead, {}}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not read ahead: disk I/O error.";
    QTest::newRow("engine: opening the database")
        << engine(SQLITE_CANTOPEN, {A::OpenDatabase, "ZA_ZELPH.mdb"},
                  "unable to open database file")
        << "Error: 14\nSource: Workspace\nCould not open ZA_ZELPH.mdb: unable to open database "
           "file.";
    QTest::newRow("engine: setting up the database")
        << engine(SQLITE_IOERR_READ, {A::SetUpDatabase, "ZA_ZELPH.mdb"}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not set up ZA_ZELPH.mdb: disk I/O error.";
    // Shows the full order in one text: what was being done, the engine's words, then the advice.
    QTest::newRow("engine: reading the database, what to do after the engine's words")
        << engine(SQLITE_BUSY, {A::ReadDatabase, "ZA_ZELPH.mdb"}, "database is locked")
        << "Error: 5\nSource: Workspace\nCould not read ZA_ZELPH.mdb: database is locked. Another "
           "program is using the card database; close it or wait until it has finished, then try "
           "again.";
    QTest::newRow("engine: compacting the database")
        << engine(SQLITE_IOERR_WRITE, {A::CompactDatabase, "ZA_ZELPH.mdb"}, "disk I/O error")
        << "Error: 778\nSource: Workspace\nCould not compact ZA_ZELPH.mdb: disk I/O error.";
    // description and forTerminal add no advice for SQLITE_NOTADB. That comes from nextStep, which
    // also needs to know the folder and what chose it.
    QTest::newRow("engine: reading the tables")
        << engine(SQLITE_NOTADB, {A::ReadTablesOf, "ZA_ZELPH.mdb"}, "file is not a database")
        << "Error: 26\nSource: Workspace\nCould not read the tables of ZA_ZELPH.mdb: file is not a "
           "database.";
    QTest::newRow("engine: reading a query plan")
        << engine(SQLITE_ERROR, {A::ReadQueryPlanOn, "ZA_ZELPH.mdb"}, "no such table: x")
        << "Error: 1\nSource: Workspace\nCould not read the query plan on ZA_ZELPH.mdb: no such "
           "table: x.";
    // The advice for a full disk follows from the number, so it is given for the temporary store
    // as well as for the database.
    QTest::newRow("engine: keeping working data")
        << engine(SQLITE_FULL, {A::KeepWorkingData, {}}, "database or disk is full")
        << "Error: 13\nSource: Workspace\nCould not keep working data in the temporary store: "
           "database or disk is full. The disk is full.";
    QTest::newRow("engine: reading the next row")
        << engine(SQLITE_CORRUPT, {A::ReadNextRowOf, "ZA_ZELPH.mdb"},
                  "database disk image is malformed")
        << "Error: 11\nSource: Workspace\nCould not read the next row of ZA_ZELPH.mdb: database "
           "disk image is malformed. The file may be damaged: check it in the sqlite3 shell with "
           "PRAGMA integrity_check, which answers ok for a whole file. If it is damaged, put a "
           "good copy in its place (a backup): copy it beside the file and rename it over the "
           "file while no program has it open.";
    QTest::newRow("engine: counting the rows")
        << engine(SQLITE_IOERR_READ, {A::CountRowsOf, "ZA_ZELPH.mdb"}, "disk I/O error")
        << "Error: 266\nSource: Workspace\nCould not count the rows of ZA_ZELPH.mdb: disk I/O "
           "error.";
    QTest::newRow("engine: passing a value")
        << engine(SQLITE_TOOBIG, {A::PassValue, {}}, "string or blob too big")
        << "Error: 18\nSource: Workspace\nCould not pass a value to the statement: string or blob "
           "too big.";
    // The one action of this group not worded as "Could not ...": the statement itself is at
    // fault, so no file is named.
    QTest::newRow("engine: preparing a statement")
        << engine(SQLITE_ERROR, {A::PrepareStatement, {}}, "near \"Card_Picture\": syntax error")
        << "Error: 1\nSource: Workspace\nThe engine refused the statement: near \"Card_Picture\": "
           "syntax error.";
    // A row that the database refused to take back is told with the engine's words alone, a
    // foreign key's refusal too: the tables that refer are about deleting.
    const db::EngineFailure constraint{{A::ChangeDatabase, "ZA_ZELPH.mdb"},
                                       "FOREIGN KEY constraint failed"};
    // Kept in a named variable because skippedRow takes the address of an error. It carries a
    // referring table, "N", which must not turn up in the row below, whereas description() lists
    // such tables.
    const db::Error keyRefused = db::Error::ofFacts(
        SQLITE_CONSTRAINT_FOREIGNKEY, "Database",
        db::ForeignKeyRefusal{.engine = constraint, .table = "Card_Picture", .referring = {"N"}});
    // The row's name is passed with its quotes already on, and the wording adds just the brackets.
    QTest::newRow("restore: a row refused by a foreign key")
        << skippedRow(7, "'Pear'", Skipped::Refused, &keyRefused)
        << "Skipped row 7 ('Pear'): the database refused it: Could not change ZA_ZELPH.mdb: "
           "FOREIGN KEY constraint failed.";
    const db::Error checkRefused =
        db::Error::ofFacts(SQLITE_CONSTRAINT_CHECK, "Database",
                           db::EngineFailure{{A::ChangeDatabase, "a\x1b"
                                                                 "b"},
                                             "CHECK constraint failed: size"});
    // With -1 as the row id the text says "a row" and gives no number. The file's name is escaped
    // although the text does not pass through forTerminal, so skippedRow makes names printable
    // itself.
    QTest::newRow("restore: a refused row, the file's name made safe")
        << skippedRow(-1, "'Pear'", Skipped::Refused, &checkRefused)
        << "Skipped a row ('Pear'): the database refused it: Could not change "
           "a\\x1bb: CHECK constraint failed: size.";
    QTest::newRow("workgroup: no account name")
        << workgroup(db::errc::BadAccount, {.what = W::NoAccountName})
        << "Error: 20014\nSource: Workspace\nThe account name is empty.";
    QTest::newRow("workgroup: no password")
        << workgroup(db::errc::BadAccount, {.what = W::NoPassword})
        << "Error: 20014\nSource: Workspace\nThe password is empty.";
    QTest::newRow("workgroup: no memory to hash")
        << workgroup(db::errc::EngineUnavailable, {.what = W::NoMemoryToHash})
        << "Error: 20012\nSource: Workspace\nOut of memory while hashing the password.";
    QTest::newRow("workgroup: no memory to check")
        << workgroup(db::errc::EngineUnavailable, {.what = W::NoMemoryToCheck})
        << "Error: 20012\nSource: Workspace\nOut of memory while checking.";
    // Facts in place of ready words lead to the same sentence as the plain error of this number
    // further up.
    QTest::newRow("workgroup: a costly hash, at a terminal too the way to set it anew")
        << workgroup(db::errc::HashTooCostly, {.what = W::HashTooCostly})
        << "Error: 20008\nSource: Workspace\nThe stored password of this account is not a hash "
           "that the cleaner accepts; set the password again with VAVEZuzOdudivu-workgroup.";
    // Leaves open which of the two was wrong; the engine-side facts hold no more than that the
    // sign-in was refused.
    QTest::newRow("workgroup: refused")
        << workgroup(db::errc::SignInRefused, {.what = W::Refused})
        << "Error: 20003\nSource: Workspace\nThe sign-in was refused: the account name or the "
           "password is wrong.";

    // A recovery file refused, and what to do.
    const auto recovery = [](db::RecoveryRefusal f) {
        // Unlike the two helpers further down, this one fills in no file, so a row has to give it.
        return description(db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery", f));
    };
    using RWhy = db::RecoveryRefusal::Why;
    // linksTo is set when the path given is a link. The text then names the file it leads to,
    // since the path alone would not show that it is the database.
    QTest::newRow("recovery file: the database itself, by a link")
        << recovery({.why = RWhy::IsTheDatabase,
                     .file = "k.sqlite in /tmp",
                     .linksTo = "/data/ZA_ZELPH.mdb"})
        << "The recovery file cannot be k.sqlite in /tmp, a link to /data/ZA_ZELPH.mdb,: that is "
           "the database whose rows it would keep. Nothing was deleted.";
    // "cards-wal" is the stem "cards" with the suffix SQLite gives to a write-ahead log. beside
    // selects the words for the kind of file, and stem names the database whose log it would be
    // taken for.
    QTest::newRow("recovery file: a name SQLite keeps for a log")
        << recovery({.why = RWhy::SqliteName,
                     .beside = db::RecoveryRefusal::Beside::Log,
                     .file = "cards-wal in /tmp",
                     .stem = "cards"})
        << "The recovery file cannot be cards-wal in /tmp: SQLite keeps the write-ahead log of a "
           "database named cards under that name, beside it, and would take the recovery file "
           "for it and delete it or play it into that database. Name another file. Nothing was "
           "deleted.";
    // The nested unfit tells what lies at the path. The same struct is used with RecoveryTrouble
    // below, inside another opening sentence.
    QTest::newRow("recovery file: something unfit at the path")
        << recovery({.why = RWhy::Unusable,
                     .file = "k in /tmp",
                     .unfit = {.what = db::Unfit::What::Folder}})
        << "The recovery file cannot be k in /tmp: it is a folder, and a recovery file is an "
           "ordinary file. Nothing was deleted.";
    // A recovery file that cannot be made, opened or added to.
    const auto trouble = [](db::RecoveryTrouble f) {
        // The name is the same for the group and is set on the copy f, so a row gives just what
        // went wrong and its details.
        f.file = "k.sqlite in /tmp";
        return description(db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery", f));
    };
    using T = db::RecoveryTrouble::What;
    QTest::newRow("recovery file: no key to make one with")
        << trouble({.what = T::NoKey})
        << "Could not make the recovery file k.sqlite in /tmp: no key for the digests of its rows.";
    QTest::newRow("recovery file: not made")
        << trouble({.what = T::NotMade, .error = EEXIST})
        << "Could not make the recovery file k.sqlite in /tmp: " +
               QString::fromLocal8Bit(std::strerror(EEXIST)) + ".";
    // error is set, but the system's words are not shown: that there is no such file already says
    // what ENOENT would. The rows for a file not made or not opened do show them.
    QTest::newRow("recovery file: none there") << trouble({.what = T::Missing, .error = ENOENT})
                                               << "There is no recovery file k.sqlite in /tmp.";
    QTest::newRow("recovery file: not opened")
        << trouble({.what = T::NotOpened, .error = EACCES})
        << "Could not open the recovery file k.sqlite in /tmp: " +
               QString::fromLocal8Bit(std::strerror(EACCES)) + ".";
    // A FIFO has to be told by its kind, because opening one can block until another program opens
    // the other end.
    QTest::newRow("recovery file: a FIFO to open")
        << trouble({.what = T::Unusable, .unfit = {.what = db::Unfit::What::Fifo}})
        << "The recovery file k.sqlite in /tmp cannot be used: it is a FIFO (a named pipe), and a "
           "recovery file is an ordinary file.";
    // The mode has the bits of an ordinary file, 0100000, in front; the text shows 0600. With
    // write left at false the access that is missing is reading alone.
    QTest::newRow("recovery file: another user's to read")
        << trouble({.what = T::Unusable,
                    .unfit = {.what = db::Unfit::What::NotPermitted,
                              .owner = "ann (1001)",
                              .mode = 0100600}})
        << "The recovery file k.sqlite in /tmp cannot be used: it belongs to ann (1001), mode "
           "0600, "
           "and you may not read it.";
    // write = true changes the last clause to "read and write it". The mode 0644 would let others
    // read, which would not be enough for adding rows.
    QTest::newRow("recovery file: another user's to add to")
        << trouble({.what = T::Unusable,
                    .unfit = {.what = db::Unfit::What::NotPermitted,
                              .owner = "ann (1001)",
                              .mode = 0100644,
                              .write = true}})
        << "The recovery file k.sqlite in /tmp cannot be used: it belongs to ann (1001), mode "
           "0644, "
           "and you may not read and write it.";
    QTest::newRow("recovery file: read-only to add to")
        << trouble({.what = T::ReadOnly}) << "The recovery file k.sqlite in /tmp can only be read.";
    QTest::newRow("recovery file: unchecked rows to add to")
        << trouble({.what = T::Unaddable})
        << "No rows are added to the recovery file k.sqlite in /tmp: its rows could not be "
           "checked.";
    // maker is the name set into "an older version of". The rows with another key or a damaged
    // file need none and leave it out.
    QTest::newRow("recovery file: an old one to add to")
        << recovery({.why = RWhy::OldLayout, .file = "k.sqlite", .maker = "the cleaner"})
        << "k.sqlite was made by an older version of the cleaner, which kept no digests of the "
           "rows; no rows are added to it. Nothing was deleted. Name a new recovery file.";
    // Rows under two keys in one file could not be checked together, so adding is refused before
    // anything is deleted, and a new file is the way out.
    QTest::newRow("recovery file: another key's to add to")
        << recovery({.why = RWhy::OtherKey, .file = "k.sqlite"})
        << "k.sqlite was kept with another key than yours, so rows added to it could not be "
           "checked with the rows it holds. Nothing was deleted. Name a new recovery file.";
    // What fails is the digest over the file's statement of where its rows came from. That makes
    // the whole file unfit for use, not single rows, so the advice is another copy.
    QTest::newRow("recovery file: damaged")
        << recovery({.why = RWhy::Damaged, .file = "k.sqlite in /tmp"})
        << "The recovery file k.sqlite in /tmp is damaged or was changed: what it says of the "
           "database its rows came from does not match its digest, so none of its rows can be "
           "trusted. Nothing was changed. Use a good copy of it (a backup).";
    // needed and free are plain byte counts without grouping: about 90112 were wanted and 4096
    // were there. The text makes clear that rows which could not be kept were not deleted either.
    QTest::newRow("recovery file: no room")
        << description(db::Error::ofFacts(
               db::errc::NoRoomToKeep, "Recovery",
               db::RecoveryRoom{.file = "k.sqlite in /tmp", .needed = 90112, .free = 4096}))
        << "Not enough room to keep the deleted rows in the recovery file k.sqlite in /tmp: the "
           "rows to keep needed about 90112 bytes there, and the disk had 4096 bytes free. None "
           "of the rows that could not be kept was deleted. Make room there, or keep the rows on "
           "another disk.";

    // No recovery file of the cleaner, and why.
    const auto notOurs = [](db::NotOurs f) {
        // file and maker are the same in the whole group; together they give the opening held in
        // notOne.
        f.file = "k.sqlite";
        f.maker = "the cleaner";
        return description(db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery", f));
    };
    using NWhy = db::NotOurs::Why;
    // Has no full stop: the first row ends the sentence there, and the others go on with a colon
    // and the reason.
    const QString notOne = "k.sqlite is not a recovery file of the cleaner";
    QTest::newRow("not ours: not marked") << notOurs({.why = NWhy::NotMarked}) << notOne + ".";
    // engineWords is a finished sentence with its own full stop, so none is added after it.
    QTest::newRow("not ours: the engine could not read it")
        << notOurs({.why = NWhy::Unreadable,
                    .engineWords = "Could not read the recovery file: file is not a database."})
        << notOne + ": Could not read the recovery file: file is not a database.";
    // The engine member gives the action, the file and the bare words instead, and the sentence
    // with its full stop is made from them. Both ways must read alike after the colon.
    QTest::newRow("not ours: the engine could not read it, told by its facts")
        << notOurs({.why = NWhy::Unreadable,
                    .engine = db::EngineFailure{{db::Doing::Action::ReadRecoveryFile, "k.sqlite"},
                                                "file is not a database"}})
        << notOne + ": Could not read the recovery file k.sqlite: file is not a database.";
    // type is put into the sentence as it stands, followed by the name.
    QTest::newRow("not ours: a trigger")
        << notOurs({.why = NWhy::Holds, .type = "trigger", .name = "t"})
        << notOne + ": it holds the trigger t, which the cleaner never makes.";
    QTest::newRow("not ours: a virtual table")
        << notOurs({.why = NWhy::VirtualTable, .name = "v"})
        << notOne + ": its table v is a virtual table, which the cleaner never makes.";
    QTest::newRow("not ours: a table of the layout missing")
        << notOurs({.why = NWhy::NoLayoutTable, .name = "kept"})
        << notOne + ": it has no table kept.";
    QTest::newRow("not ours: no database named")
        << notOurs({.why = NWhy::NamesNoDatabase}) << notOne + ": it names no database.";
    QTest::newRow("not ours: two databases named")
        << notOurs({.why = NWhy::NamesMore}) << notOne + ": it names more than one database.";
    // The missing table is named in brackets, because the recovery file itself names it. The row
    // for a table of the layout, above, gives its name directly.
    QTest::newRow("not ours: no table of its rows")
        << notOurs({.why = NWhy::NoRowsTable, .name = "Card_Picture"})
        << notOne + ": it has no table of the rows it names (Card_Picture).";

    // The same errors on a terminal: line feeds, and names from elsewhere made safe.
    QTest::newRow("terminal, plain") << forTerminal(error(19, "Database", "Refused."))
                                     << "Error: 19\nSource: Database\nRefused.";
    // The line feed in the table's name comes out as a backslash and an n, so the text keeps its
    // three lines. A real one would let a name write a line that looks like the program's own.
    QTest::newRow("terminal, a table name that would move the terminal")
        << forTerminal(error(787, "Database", "kept by \x1b[2Jx\nforged line"))
        << "Error: 787\nSource: Database\nkept by \\x1b[2Jx\\nforged line";
    // The source is treated like the description. A carriage return would send the cursor back to
    // overwrite the line, and the byte ff cannot occur in valid UTF-8, so it is shown by its
    // value.
    QTest::newRow("terminal, a source with a carriage return and invalid UTF-8")
        << forTerminal(error(1, "a\rb\xff", "D")) << "Error: 1\nSource: a\\rb\\xff\nD";
    // The folder comes with the four characters \xe9 already in it. They are printable, and the
    // backslash is not doubled, so text escaped once can pass through again unchanged.
    QTest::newRow("terminal, a name the engine made printable is not escaped again")
        << forTerminal(error(20010, "FileTest",
                             "Could not search the folder /caf\\xe9 for ZA_ZELPH.mdb: "
                             "Permission denied."))
        << "Error: 20010\nSource: FileTest\nCould not search the folder /caf\\xe9 for "
           "ZA_ZELPH.mdb: Permission denied.";
    // The same message from facts, with the raw byte e9 in the folder. It must end up looking just
    // like the row before, whichever way the error was made.
    QTest::newRow("terminal, a folder not searched, its name made printable once")
        << forTerminal(db::Error::ofFacts(db::errc::FileTestFailed, "FileTest",
                                          db::FolderNotSearched{.folder = "/caf\xe9",
                                                                .name = "ZA_ZELPH.mdb",
                                                                .error = EACCES}))
        << "Error: 20010\nSource: FileTest\nCould not search the folder /caf\\xe9 for "
           "ZA_ZELPH.mdb: " +
               QString::fromLocal8Bit(std::strerror(EACCES)) + ".";
    // The sweep's error adds the number of names already deleted, 5, on a last line, so the reader
    // knows the run was not without effect. The tab is escaped, and the advice for SQLITE_FULL,
    // number 13, follows the words directly, with a blank between them.
    QTest::newRow("terminal, a sweep's error keeps its count")
        << forTerminal(clean::SweepFailed(error(13, "Database", "disk\tfull"), 5))
        << "Error: 13\nSource: Database\ndisk\\tfull The disk is full.\nOrphan picture names "
           "deleted before the error: 5";
    // A count of 0 drops the last line altogether, while the advice stays.
    QTest::newRow("terminal, a sweep's error before any deletion")
        << forTerminal(clean::SweepFailed(error(13, "Database", "disk full"), 0))
        << "Error: 13\nSource: Database\ndisk full The disk is full.";

    // The two queries are the card application's own, word for word, built from the reserved
    // names.
    QTest::newRow("the card application's query of the cards")
        << QString::fromStdString(clean::kCardQuery)
        << "SELECT Card_Name FROM Card_Info WHERE Card_Name <> 'dorvelap18914aks' ORDER BY "
           "Card_Name ASC;";
    // The name left out here is not the one in the query of the cards: that one has "18914" in it,
    // this one "1891". They are two separate values, so neither query can borrow the other's.
    QTest::newRow("the card application's query of the pictures")
        << QString::fromStdString(clean::kPictureQuery)
        << "SELECT * FROM Card_Picture WHERE Card_Name <> 'dorvelap1891aks' ORDER BY Card_Name "
           "ASC;";
}

// Runs once for each row and calls no message function: the texts are already in the table. A
// failure here is therefore a difference in wording, reported under the name of the row.
void tst_Texts::shown() {
    // Looked up by name and type at run time, so a mistake in either shows when the test runs and
    // not when it is built.
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    // The comparison is exact, line ends and blanks included. The text made goes first, as
    // QCOMPARE labels its first argument as the actual value and the second as the expected one.
    QCOMPARE(shown, expected);
}

// Makes a main() with a QCoreApplication, so the suite runs on machines without a display.
QTEST_GUILESS_MAIN(tst_Texts)
#include "tst_texts.moc"
