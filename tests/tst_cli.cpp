// The executables from the command line: the headless cleaner's clean, dry run and list, its
// start-up failures, signals and progress line; --help and --version everywhere; the password
// stored with the workgroup command; and what a running tool keeps from others.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "policy/CommandLine.h"
#include "policy/Settings.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Keyring.h"
#include "tests/support/Process.h"
#include "tools/SweepFailure.h"

using fixtures::Name;
using fixtures::program;
using fixtures::Run;
using Names = std::vector<Name>;
using Lines = QList<QByteArray>;

// Starts the built programs as child processes and checks their exit status, output and what they
// leave on disk; a few tests at the end call the library code behind them in this process instead.
// Most tests take rows from a `_data` slot, build a fresh card database and workgroup file in an
// `AppDir`, run one program with the environment from `environment()`, and compare. Helpers in the
// unnamed namespace cut the output into names and status lines, snapshot the database files and
// count orphans independently of the program. The tests share one settings folder, so `cleanup()`
// must remove the settings file after each row.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Names)

namespace {

// First status line of a finished clean. `listedApart` also tells a clean from a dry run by it, so
// a change of this text shifts which lines that helper cuts off, not just one comparison.
const QByteArray kCleaned = "Database Cleaned";
const QByteArray kDryRun = "Dry run, nothing deleted";
// Each name here must be a built program: `initTestCase` looks for every one, and
// `helpAndVersion_data` makes two rows for each. A new executable added here gets both checks with
// no other change, provided it prints the same version text.
const char* const kExecutables[] = {"VAVEZuzOdudivu",           "VAVEZuzOdudivu-clean",
                                    "VAVEZuzOdudivu-workgroup", "VAVEZuzOdudivu-bench-sweep",
                                    "VAVEZuzOdudivu-sample",    "vz_sweep_driver"};

// Qt Test calls the private slots in the order of their declaration. `initTestCase` runs once
// before the tests and `cleanup` after every row; a slot whose name ends in `_data` supplies the
// rows for the slot of the same name without that ending. A test that is not declared under
// `private slots` compiles but does not run.
class tst_Cli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void helpAndVersion_data();
    void helpAndVersion();
    void windowLeavesQtOptionsToQt_data();
    void windowLeavesQtOptionsToQt();
    void optionLookingWordsRefused_data();
    void optionLookingWordsRefused();

    void dryRunCountsWhatACleanDeletes_data();
    void dryRunCountsWhatACleanDeletes();
    void startUpFailures_data();
    void startUpFailures();
    void rememberedPasswordSignsIn_data();
    void rememberedPasswordSignsIn();

    void sampleMakerRefusesAFileWithTablesUnchanged_data();
    void sampleMakerRefusesAFileWithTablesUnchanged();

    void errorAfterDeletionsTellsTheirCount();
    void stopsOnSigtermAfterADeletion();
    void progressLineOnATerminalAndStopOnSigint_data();
    void progressLineOnATerminalAndStopOnSigint();
    void askPasswordOnlyAtATerminal();
    void runningToolsKeepTheirSecrets();
    void guardedTellsAnyExceptionAndFails_data();
    void guardedTellsAnyExceptionAndFails();
    void sweepErrorOfAnyTypeTellsTheCount_data();
    void sweepErrorOfAnyTypeTellsTheCount();
    void machineryTurnedOffByName_data();
    void machineryTurnedOffByName();

private:
    // The environment of every child: the settings of this suite, no display, the password.
    QProcessEnvironment environment() const;
    // Stands in for the user's configuration folder for as long as the suite object lives, and is
    // deleted with it. What one test leaves in here the next one finds, apart from the settings
    // file that `cleanup` takes away.
    QTemporaryDir config_;
};

// Starts from the real environment, so that the children still find their libraries and tools,
// then replaces what would change a result. Tests about a missing password take the copy returned
// here and remove that one variable from it.
QProcessEnvironment tst_Cli::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    // A value left from the session that runs the tests must not leak in. A display could let the
    // window open where it has to answer without one, and a folder variable comes before the
    // folder key of the settings file, so it would defeat the rows that test that key.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VAVEZUZODUDIVU_FOLDER"})
        env.remove(QLatin1String(name));
    // Set by default so that a run does not stop for want of a password. It has to be the one the
    // fixtures make the workgroup file with.
    env.insert(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"),
               QString::fromStdString(fixtures::kPassword));
    return env;
}

// The database, its log, shared memory and journal, each as bytes or absent.
std::map<std::string, std::optional<QByteArray>> files(const std::string& database) {
    // The optional keeps a missing file apart from an empty one. Comparing two of these maps
    // therefore notices a `-wal` or `-shm` file that appeared, vanished or changed, besides any
    // changed byte of the database itself.
    std::map<std::string, std::optional<QByteArray>> state;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = database + suffix;
        struct stat sb {};
        state[suffix] = ::stat(path.c_str(), &sb) == 0
                            ? std::optional<QByteArray>(fixtures::fileBytes(path))
                            : std::nullopt;
    }
    return state;
}

// The orphan names of the file worked out by the test alone: distinct values (kind included)
// of pictures whose name matches no card byte for byte, the reserved picture name left out.
long long oracleOrphans(const std::string& path) {
    // `quote()` writes a value as an SQL literal, so the text '7' and the number 7 stay two values
    // under DISTINCT. The casts to BLOB compare bytes whatever the column's collation says: with
    // the card `Case` and the pictures `case`, `Case` and `CASE` under a case-blind column the
    // result is 2.
    return fixtures::queryInt(
        path, "SELECT count(DISTINCT quote(Card_Name)) FROM Card_Picture p"
              " WHERE Card_Name IS NOT NULL"
              "  AND CAST(Card_Name AS BLOB) <> CAST('dorvelap1891aks' AS BLOB)"
              "  AND NOT EXISTS (SELECT 1 FROM Card_Info i"
              "                  WHERE CAST(i.Card_Name AS BLOB) = CAST(p.Card_Name AS BLOB))");
}

// Standard output split into the names and the two status lines after them.
struct Output {
    // Left empty when the output does not have the expected shape. A caller's comparison with a
    // real status line then fails, so `split` needs no error path of its own.
    Lines names;
    QByteArray first, second;
};
// Works from the end, since the number of names varies but the two status lines come last. `'B'`,
// `Database Cleaned` and `1 descrepencies found and cleaned.` on three lines give one name, the
// second line as `first` and the third as `second`. The names are sorted because the tests compare
// them as a set, not in the order of deletion.
Output split(const QByteArray& out) {
    Output o;
    // Output cut off in the middle of a line counts as malformed. Without this check the chop
    // below would take a real character off the last line.
    if (!out.endsWith('\n'))
        return o;
    Lines lines = out.left(out.size() - 1).split('\n');
    if (lines.size() < 2)
        return o;
    o.second = lines.takeLast();
    o.first = lines.takeLast();
    std::sort(lines.begin(), lines.end());
    o.names = lines;
    return o;
}

// A clean's output without its last line, which tells the room the press freed inside the file;
// a missing one shows in what the caller compares.
QByteArray withoutRoomLine(const QByteArray& out) {
    // The search starts one byte before the final newline, so it finds the one that ends the line
    // before. For `a\nroom\n` (7 bytes) it starts at 5 and finds 1: the last line is `room\n` and
    // what stays is `a\n`. With a single line the result is -1, the whole output is that line and
    // nothing stays.
    const qsizetype last = out.lastIndexOf('\n', out.size() - 2);
    const QByteArray line = out.mid(last + 1);
    if (!out.endsWith('\n') ||
        !line.startsWith("Room freed inside ZA_ZELPH.mdb: compacting would give back about ") ||
        !line.contains(" until it is compacted (--compact).\n"))
        return "no room line: " + out;
    return out.left(last + 1);
}

// A run with --list: the names alone on standard output, the status lines on standard error
// (of a clean, the room line last).
Output listedApart(const Run& r) {
    // A clean ends with the room line and a dry run does not, so that line has to go before
    // `split` takes the last two as status lines. Otherwise the count would land in `first` and
    // the room line in `second`.
    const bool clean = r.err.startsWith(kCleaned + "\n");
    Output o = split(clean ? withoutRoomLine(r.err) : r.err);
    // With `--list` no name belongs on standard error. If lines are left over there, `first` is
    // replaced by a text that matches no status line, and the failing comparison then prints the
    // whole of standard error.
    if (!o.names.isEmpty())
        o.first = "more than the status lines on standard error: " + r.err;
    QByteArray names = r.out;
    // Taking off the final newline keeps `split` from adding an empty name at the end. Empty
    // output is handled on its own, because splitting an empty array gives one empty element and
    // would look like one listed name.
    if (names.endsWith('\n'))
        names.chop(1);
    o.names = names.isEmpty() ? Lines{} : names.split('\n');
    std::sort(o.names.begin(), o.names.end());
    return o;
}

// A card database whose sweep takes seconds: each deletion of a picture does slow work.
void createSlowSetup(const fixtures::AppDir& dir, int orphans) {
    // One card and one matching picture besides the orphans, so the table starts with `orphans +
    // 1` rows; the tests that use this count deletions from that number. Starting at 100000 keeps
    // the numbers of these names at one width, so that their text order is also their numeric
    // order.
    Names cards{"A"}, pictures{"A"};
    for (int i = 0; i < orphans; ++i)
        pictures.emplace_back("gone" + std::to_string(100000 + i));
    fixtures::createCardDatabase(dir.database(), cards, pictures);
    fixtures::createWorkgroup(dir.workgroup());
    fixtures::slowDownDeletions(dir.database());
}

// The last row of a terminal after these bytes were written to it, as far as the progress line
// uses it: \r goes back to the row's start, \n to a new row, anything else is written at the
// cursor, one column for each character (UTF-8 continuation bytes take none).
struct TerminalRow {
    QByteArray text; // one byte a column, '?' for a character that is not ASCII
    // Column where the next character goes. It is at most the length of `text`, since it only goes
    // back to 0 or forward by one with a character written.
    int cursor = 0;
};
// Replays the bytes instead of searching them, because a carriage return erases nothing. After
// `abc`, a carriage return and two blanks the row still shows `c` in its third column, with the
// cursor at 2. That is how a progress line cleared with too few blanks is found.
TerminalRow terminalRow(const QByteArray& written) {
    TerminalRow row;
    for (const char c : written) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            row = {};
        } else if (c == '\r') {
            row.cursor = 0;
        } else if ((byte & 0xC0) != 0x80) {
            // A byte of the form 10xxxxxx continues a character and was skipped by the test above,
            // so the two bytes of an accented letter take one column, shown as `?`. The row grows
            // only when the cursor stands at its end; elsewhere the character replaces the one
            // already there.
            if (row.cursor >= row.text.size())
                row.text.resize(row.cursor + 1, ' ');
            row.text[row.cursor++] = byte < 0x80 ? c : '?';
        }
    }
    return row;
}

// Counts rows, not names: an orphan name on two rows lowers this by 2 but the reported count by 1.
// The tests of signals also poll it while the cleaner runs, which works because the cleaner
// commits its deletions as it goes.
long long pictureRows(const std::string& path) {
    return fixtures::queryInt(path, "SELECT count(*) FROM Card_Picture");
}

} // namespace

// A failure here makes Qt Test skip all the tests. A missing executable is thus told once and by
// name, rather than as a failed start in each test that needs it.
void tst_Cli::initTestCase() {
    QVERIFY(config_.isValid());
    // The children get it from environment(); set here too, so that the settings file has one
    // name in this suite.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    for (const char* exe : kExecutables)
        QVERIFY2(QFileInfo(program(exe)).isExecutable(), exe);
}

// Some tests write a settings file or have a program write one, and a leftover would give the next
// row a folder or password it did not ask for. Removing a file that is not there does no harm. The
// folder around it stays, so later rows may find it already made.
void tst_Cli::cleanup() {
    QFile::remove(fixtures::settingsFile());
}

// The full cross of programs and options, 6 by 2, so 12 rows. Each is named after its command
// line, which lets one be run alone from the command line of this test.
void tst_Cli::helpAndVersion_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("option");
    for (const char* exe : kExecutables)
        for (const char* option : {"--help", "--version"})
            QTest::addRow("%s %s", exe, option)
                << QString::fromLatin1(exe) << QString::fromLatin1(option);
}

// Runs in an empty folder of its own, and the last check is that it is still empty: asking for
// help or the version must not create a settings, database or log file where the user happens to
// stand.
void tst_Cli::helpAndVersion() {
    QFETCH(QString, exe);
    QFETCH(QString, option);
    QTemporaryDir cwd;
    // No display: even the window answers these two without one.
    const Run r = fixtures::runProgram(program(exe), {option}, {}, environment(), cwd.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    // The version line is compared whole, the help only by its start and the program's name, so
    // help texts can be reworded freely. A new version number has to be changed here and in
    // `windowLeavesQtOptionsToQt`.
    if (option == QStringLiteral("--version")) {
        QCOMPARE(r.out, exe.toUtf8() + " 1.00\n");
    } else {
        QVERIFY2(r.out.toLower().startsWith("usage: "), r.out.constData());
        QVERIFY2(r.out.contains(exe.toUtf8()), r.out.constData());
    }
    QVERIFY(QDir(cwd.path()).isEmpty());
}

// Qt's own options are every Qt program's; the window leaves them to Qt rather than refusing them.
void tst_Cli::windowLeavesQtOptionsToQt_data() {
    // Every row ends with `--version`, which makes the window program print one line and leave.
    // That line shows that the words before it were all accepted, without a window having to open.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("-platform NAME") << QStringList{"-platform", "offscreen", "--version"};
    QTest::newRow("--style=NAME, -reverse")
        << QStringList{"--style=fusion", "-reverse", "--version"};
    QTest::newRow("with --folder") << QStringList{"--folder", "x", "-style", "fusion", "--version"};
    // As GNU tools do: the last one counts, the headless cleaner's too (startUpFailures).
    QTest::newRow("with --folder twice") << QStringList{"--folder", "a", "--folder=b", "--version"};
}

// Standard error must be empty as well: a Qt option that was accepted but complained about would
// show there while the exit status was still 0.
void tst_Cli::windowLeavesQtOptionsToQt() {
    QFETCH(QStringList, args);
    const Run r = fixtures::runProgram(program("VAVEZuzOdudivu"), args, {}, environment());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, QByteArray("VAVEZuzOdudivu 1.00\n"));
}

// Each row holds one mistake in an otherwise acceptable command line, so that the refusal can only
// be about that mistake. Where the program words the message itself, `says` pins it; it may be
// just a part of the line, since the test looks for it anywhere in there.
void tst_Cli::optionLookingWordsRefused_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says"); // what the line must say; empty: not looked at

    // No display: the window refuses before it would need one.
    QTest::newRow("window: unknown option")
        << "VAVEZuzOdudivu" << QStringList{"--bogus"} << QByteArray();
    QTest::newRow("window: an argument")
        << "VAVEZuzOdudivu" << QStringList{"ZA_ZELPH.mdb"} << QByteArray();
    QTest::newRow("window: --folder without its folder")
        << "VAVEZuzOdudivu" << QStringList{"--folder"} << QByteArray();
    QTest::newRow("window: --folder= without its folder")
        << "VAVEZuzOdudivu" << QStringList{"--folder="} << QByteArray();
    // The unknown option wins over `--help`: the row expects the error and status 2, not the help
    // text with status 0.
    QTest::newRow("window: --help with an unknown option")
        << "VAVEZuzOdudivu" << QStringList{"--help", "--bogus"} << QByteArray();
    // The folder is given in full, so the one thing missing is the value of `-platform`. The words
    // left to Qt are still checked for completeness.
    QTest::newRow("window: a Qt option without its value")
        << "VAVEZuzOdudivu" << QStringList{"--folder", "a", "-platform"} << QByteArray();
    QTest::newRow("clean: unknown option")
        << "VAVEZuzOdudivu-clean" << QStringList{"--forcibly"} << QByteArray();
    QTest::newRow("clean: --force without --restore")
        << "VAVEZuzOdudivu-clean" << QStringList{"--force"}
        << QByteArray("--force goes with --restore only.");
    // The message is about the combination, which shows that a bare `--keep` is an option by
    // itself. Only `--keep=` with nothing after the sign is refused for lacking a file, as the
    // next row has it.
    QTest::newRow("clean: --keep in a dry run")
        << "VAVEZuzOdudivu-clean" << QStringList{"--dry-run", "--keep"}
        << QByteArray("--dry-run changes nothing: it goes with neither --keep nor --compact.");
    QTest::newRow("clean: --keep= without its file")
        << "VAVEZuzOdudivu-clean" << QStringList{"--keep="}
        << QByteArray("--keep=FILE needs the name of a file.");
    QTest::newRow("clean: --restore without its file")
        << "VAVEZuzOdudivu-clean" << QStringList{"--restore"} << QByteArray();
    // An empty word is a value to the option parser, so the program has to refuse it by itself.
    // That is why this row pins the message and the one before it, where the word is missing
    // altogether, does not.
    QTest::newRow("clean: --restore with an empty name")
        << "VAVEZuzOdudivu-clean" << QStringList{"--restore", ""}
        << QByteArray("--restore needs the name of a recovery file.");
    QTest::newRow("clean: --restore with --compact")
        << "VAVEZuzOdudivu-clean" << QStringList{"--restore", "k.sqlite", "--compact"}
        << QByteArray("--restore goes with neither --keep nor --compact.");
    QTest::newRow("clean: --restore with --keep")
        << "VAVEZuzOdudivu-clean" << QStringList{"--restore", "k.sqlite", "--keep"}
        << QByteArray("--restore goes with neither --keep nor --compact.");
    QTest::newRow("clean: --compact in a dry run")
        << "VAVEZuzOdudivu-clean" << QStringList{"--dry-run", "--compact"}
        << QByteArray("--dry-run changes nothing: it goes with neither --keep nor --compact.");
    QTest::newRow("clean: single-dash word")
        << "VAVEZuzOdudivu-clean" << QStringList{"-force"} << QByteArray();
    QTest::newRow("clean: an argument")
        << "VAVEZuzOdudivu-clean" << QStringList{"ZA_ZELPH.mdb"}
        << QByteArray("This command takes no arguments besides options.");
    QTest::newRow("clean: --folder without its folder")
        << "VAVEZuzOdudivu-clean" << QStringList{"--folder"} << QByteArray();
    QTest::newRow("clean: --folder with an empty name")
        << "VAVEZuzOdudivu-clean" << QStringList{"--folder", ""}
        << QByteArray("--folder needs the name of a folder.");
    QTest::newRow("clean: --folder= empty") << "VAVEZuzOdudivu-clean" << QStringList{"--folder="}
                                            << QByteArray("--folder needs the name of a folder.");
    QTest::newRow("workgroup: unknown option")
        << "VAVEZuzOdudivu-workgroup" << QStringList{"--force", "w.mdw", "ZA_ENTITY"}
        << QByteArray();
    // After `--` the words are arguments whatever they look like, so the parser lets these through
    // as file names. The tool still refuses a file name that starts with a dash, and the test
    // checks that no such file was made.
    QTest::newRow("workgroup: --help as the file after --")
        << "VAVEZuzOdudivu-workgroup" << QStringList{"--", "--help", "ZA_ENTITY"} << QByteArray();
    QTest::newRow("workgroup: -x.mdw as the file after --")
        << "VAVEZuzOdudivu-workgroup" << QStringList{"--", "-x.mdw", "ZA_ENTITY"} << QByteArray();
    QTest::newRow("bench driver: two files")
        << "VAVEZuzOdudivu-bench-sweep" << QStringList{"a.mdb", "b.mdb"} << QByteArray();
    QTest::newRow("bench driver: --keep without its file")
        << "VAVEZuzOdudivu-bench-sweep" << QStringList{"--keep"} << QByteArray();
    QTest::newRow("sample maker: a file named like an option")
        << "VAVEZuzOdudivu-sample" << QStringList{"-x.mdb"} << QByteArray();
    // `x.mdb` is a good name, so the fault is in the option alone. The options have to be checked
    // before the file is opened, or `x.mdb` would be left in the folder that the test expects to
    // be empty.
    QTest::newRow("sample maker: a count below 0")
        << "VAVEZuzOdudivu-sample" << QStringList{"x.mdb", "--cards", "-1"}
        << QByteArray("--cards takes a number of 0 or more, not '-1'.");
    QTest::newRow("sample maker: a seed that is no number")
        << "VAVEZuzOdudivu-sample" << QStringList{"x.mdb", "--seed=abc"}
        << QByteArray("--seed takes a number of 0 or more, not 'abc'.");
    QTest::newRow("sample maker: an unknown journal mode")
        << "VAVEZuzOdudivu-sample" << QStringList{"x.mdb", "--journal", "memory"}
        << QByteArray("--journal is wal or delete.");
    QTest::newRow("sample maker: an unknown schema")
        << "VAVEZuzOdudivu-sample" << QStringList{"x.mdb", "--schema", "nope"}
        << QByteArray("No schema of that name.");
    QTest::newRow("sample maker: an unknown order")
        << "VAVEZuzOdudivu-sample" << QStringList{"x.mdb", "--order", "random"}
        << QByteArray("--order is shuffled or name.");
    QTest::newRow("bench driver: a file named like an option")
        << "VAVEZuzOdudivu-bench-sweep" << QStringList{"-a.mdb"} << QByteArray();
    QTest::newRow("sweep driver: unknown option")
        << "vz_sweep_driver" << QStringList{"--force"} << QByteArray();
    // The value of `--keep` is optional and so must be attached with the equals sign; the next
    // word cannot be told from an argument. The message explains that instead of only refusing the
    // argument. The text here stops in the middle of the sentence, which is enough for a search.
    QTest::newRow("clean: --keep and its file in two words")
        << "VAVEZuzOdudivu-clean" << QStringList{"--keep", "k.sqlite"}
        << QByteArray("--keep takes its file in one word, as --keep=FILE; k.sqlite is taken for "
                      "an argument");
    QTest::newRow("clean: --list-kept with --restore")
        << "VAVEZuzOdudivu-clean" << QStringList{"--list-kept", "--restore", "k.sqlite"}
        << QByteArray("--list-kept goes with --folder alone.");
}

// A password line waits on standard input, so a tool that wrongly accepted its options would go on
// and make files, which the last check notices, rather than stop for want of input.
void tst_Cli::optionLookingWordsRefused() {
    QFETCH(QString, exe);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    QTemporaryDir cwd;
    const Run r = fixtures::runProgram(program(exe), args, "Pw-1\n", environment(), cwd.path());
    // Status 2 means that the command line was wrong. Errors met in the work itself end with 1, as
    // in `startUpFailures`, so a script can tell the two apart.
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    // One line that says what is wrong and where to read more, not the whole help.
    const QByteArray hint = "Try '" + exe.toUtf8() + " --help'.\n";
    // Ending with the hint, which has the newline, and holding one newline in all together mean
    // exactly one line. The program's name in front tells which command of a pipeline complained.
    QVERIFY2(r.err.startsWith(exe.toUtf8() + ": ") && r.err.endsWith(hint) &&
                 r.err.count('\n') == 1,
             r.err.constData());
    QVERIFY2(r.err.contains(says), r.err.constData());
    // Nothing was made, neither a file of that name nor anything else.
    QVERIFY(QDir(cwd.path()).isEmpty());
}

// A row gives the content of the database and the exact lines `--list` has to print, one for each
// orphan name. The number of those lines is also the expected count, so a row has to list every
// orphan it creates.
void tst_Cli::dryRunCountsWhatACleanDeletes_data() {
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("journal");
    QTest::addColumn<Names>("cards");
    QTest::addColumn<Names>("pictures");
    QTest::addColumn<std::string>("more"); // SQL run on the file after it is made
    QTest::addColumn<Lines>("listed");     // the lines of --list, sorted

    const auto& ref = fixtures::kReferenceSchema;
    const std::string wal = "wal", rollback = "delete";
    // Rows of the sweep's own table, and names that must not reach a terminal as they are.
    QTest::newRow("no orphans") << ref << wal << Names{"A", "B"} << Names{"A", "B"} << std::string()
                                << Lines{};
    QTest::newRow("one orphan between cards")
        << ref << wal << Names{"A", "C"} << Names{"A", "B", "C"} << std::string() << Lines{"'B'"};
    QTest::newRow("one orphan between cards, rollback journal")
        << ref << rollback << Names{"A", "C"} << Names{"A", "B", "C"} << std::string()
        << Lines{"'B'"};
    // Four rows but one orphan name: both `B` pictures go in one deletion and the count told is 1,
    // while the table loses two rows.
    QTest::newRow("one orphan name on two rows is one deletion")
        << ref << wal << Names{"A", "C"} << Names{"A", "B", "B", "C"} << std::string()
        << Lines{"'B'"};
    // These names would change the meaning of a statement put together from text. They are listed
    // as SQL literals with each apostrophe doubled, so `O'Neil` comes out as `'O''Neil'`.
    QTest::newRow("apostrophes match literally")
        << ref << wal << Names{"A", "Mc'Card"} << Names{"A", "A' OR 'a'='a", "Mc'Card", "O'Neil"}
        << std::string() << Lines{"'A'' OR ''a''=''a'", "'O''Neil'"};
    // The reserved picture name has no card here, yet it is neither listed nor counted. The next
    // row differs from it by a single digit and is an ordinary orphan, so the exception has to
    // match the full name.
    QTest::newRow("omitted picture name without a card is kept uncounted")
        << ref << wal << Names{"A"} << Names{"A", "dorvelap1891aks"} << std::string() << Lines{};
    QTest::newRow("the card query's omitted name as an orphan picture")
        << ref << wal << Names{"A"} << Names{"A", "dorvelap18914aks"} << std::string()
        << Lines{"'dorvelap18914aks'"};
    // The column's collation would call all three names equal to the card `Case`. Matching goes by
    // bytes, so only the picture spelled exactly like the card stays, and the other two count as
    // separate names. The row after it does the same for trailing blanks.
    QTest::newRow("letter case under a case-blind column")
        << fixtures::kNocaseSchema << wal << Names{"Case"} << Names{"case", "Case", "CASE"}
        << std::string() << Lines{"'CASE'", "'case'"};
    QTest::newRow("trailing blank under a blank-blind column")
        << fixtures::kRtrimSchema << wal << Names{"A"} << Names{"A ", "A", "A  "} << std::string()
        << Lines{"'A '", "'A  '"};
    // A picture without a name cannot be matched to a card and is no orphan. Of the four rows only
    // `B` goes, and both NULL rows stay.
    QTest::newRow("NULL picture names stay")
        << ref << wal << Names{"A"} << Names{std::nullopt, "A", std::nullopt, "B"} << std::string()
        << Lines{"'B'"};
    QTest::newRow("empty name is a name")
        << ref << wal << Names{"", "B"} << Names{"", "A", "", "B", "C"} << std::string()
        << Lines{"'A'", "'C'"};
    // A name with control characters (0a, 09, 0d, 1b and 7f, or the two bytes c2 85) or invalid
    // UTF-8 is listed as a cast of its bytes in hex, so that it can neither move the cursor nor
    // split a line. `tab`, a tab and `here` becomes `7461620968657265`. A backslash and a valid
    // accented letter are harmless and stay as quoted text. Ten pictures, one with a card, give
    // nine lines.
    QTest::newRow("hostile names, as SQL that reads them back")
        << ref << wal << Names{"A"}
        << Names{"A",           "two\nlines",   "tab\there", "cr\rlf",  "\x1b[2J\x1b[H",
                 "back\\slash", "\xc2\x85next", "bad\xff",   "del\x7f", "\xc3\xa9 stays"}
        << std::string()
        << Lines{"CAST(X'74776f0a6c696e6573' AS TEXT)",
                 "CAST(X'7461620968657265' AS TEXT)",
                 "CAST(X'63720d6c66' AS TEXT)",
                 "CAST(X'1b5b324a1b5b48' AS TEXT)",
                 "'back\\slash'",
                 "CAST(X'c2856e657874' AS TEXT)",
                 "CAST(X'626164ff' AS TEXT)",
                 "CAST(X'64656c7f' AS TEXT)",
                 "'\xc3\xa9 stays'"};
    QTest::newRow("names stored as numbers and blobs")
        << ref << wal << Names{"A"} << Names{"A"}
        << std::string("INSERT INTO Card_Picture (Card_Name) VALUES (42), (2.5), (x'00ff0a');")
        << Lines{"'2.5'", "'42'", "X'00ff0a'"}; // a TEXT column stores the numbers as text
    // Six names that once gave three lines, twice each.
    const std::string untyped =
        "CREATE TABLE Card_Info (Card_Name PRIMARY KEY, Card_Text TEXT);"
        "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name, Picture BLOB);"
        "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
    // Columns without a type keep the kind of each value, so the text `7` and the number 7 are two
    // names and need two different lines: `'7'` and `7`. Four texts and four values of other kinds
    // give eight deletions. A listing that dropped the quotes would show some pairs as the same
    // name.
    QTest::newRow("texts that look like numbers and blobs")
        << untyped << wal << Names{"A"} << Names{"A", "x'4142'", "7", "1.5", "7.0"}
        << std::string("INSERT INTO Card_Picture (Card_Name) VALUES (x'4142'), (7), (1.5), (8.0);")
        << Lines{"'x''4142'''", "X'4142'", "'7'", "7", "'1.5'", "1.5", "'7.0'", "8.0"};
}

// Runs the cleaner three times on one file: a dry run, which must change nothing, a real clean,
// which must list and count the same names, and a second clean, which must find none. The order
// matters, since the clean removes what the dry run has to report.
void tst_Cli::dryRunCountsWhatACleanDeletes() {
    QFETCH(std::string, schema);
    QFETCH(std::string, journal);
    QFETCH(Names, cards);
    QFETCH(Names, pictures);
    QFETCH(std::string, more);
    QFETCH(Lines, listed);
    // The rows are written in the order that reads best, while `listedApart` sorts what the
    // program printed. Both sides need the same order to be compared.
    std::sort(listed.begin(), listed.end());

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), cards, pictures, schema, journal);
    if (!more.empty())
        fixtures::runSql(dir.database(), more);
    fixtures::createWorkgroup(dir.workgroup());
    // Worked out before any cleaner runs and after the extra SQL, then checked against the row
    // itself. A row with a wrong list fails here, before the program can be blamed for it.
    const long long orphans = oracleOrphans(dir.database());
    QCOMPARE(orphans, static_cast<long long>(listed.size()));
    // Taken after the last write of the fixture, so every later difference comes from what ran in
    // between. It covers the log and journal files too, since opening a database in WAL mode can
    // create them even for reading.
    const auto before = files(dir.database());
    const auto rowsBefore = pictureRows(dir.database());
    const QStringList folder{QStringLiteral("--folder"), QString::fromStdString(dir.path())};

    const Run dry =
        fixtures::runProgram(program("VAVEZuzOdudivu-clean"),
                             folder + QStringList{"--dry-run", "--list"}, {}, environment());
    QCOMPARE(dry.exitCode, 0);
    const Output d = listedApart(dry);
    QCOMPARE(d.first, kDryRun);
    QCOMPARE(d.second, QByteArray::number(orphans) + " orphan picture names would be deleted.");
    QCOMPARE(d.names, listed);
    // Not one byte changed, and no log, shared memory or journal left that was not there.
    QVERIFY(files(dir.database()) == before);

    const Run clean = fixtures::runProgram(program("VAVEZuzOdudivu-clean"),
                                           folder + QStringList{"--list"}, {}, environment());
    QCOMPARE(clean.exitCode, 0);
    const Output c = listedApart(clean);
    QCOMPARE(c.first, kCleaned);
    // The spelling of this status text is part of what is compared and has to match the program
    // letter for letter, here and in the other tests that look for it.
    QCOMPARE(c.second, QByteArray::number(orphans) + " descrepencies found and cleaned.");
    QCOMPARE(c.names, listed);
    QCOMPARE(oracleOrphans(dir.database()), 0LL);
    // The reported count alone would not prove a deletion, so the table itself must have become
    // smaller. The number of rows is not compared with the count, because one name may stand on
    // several rows.
    QVERIFY(pictureRows(dir.database()) < rowsBefore || orphans == 0);

    // Without --list only the status text.
    const Run again =
        fixtures::runProgram(program("VAVEZuzOdudivu-clean"), folder, {}, environment());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(withoutRoomLine(again.out), kCleaned + "\n0 descrepencies found and cleaned.\n");
}

// `present` holds words that the test turns into files or folders, and `how` picks the way the
// folder is given. An `err` that ends with a full stop and a newline is compared with the whole of
// standard error; any other is compared with its start, and `next` is then looked for anywhere in
// the text.
void tst_Cli::startUpFailures_data() {
    QTest::addColumn<QStringList>("present"); // of the two files
    QTest::addColumn<QString>("how");         // how the folder is given
    QTest::addColumn<QByteArray>("settings"); // the settings file; empty: none
    QTest::addColumn<bool>("password");       // VAVEZUZODUDIVU_PASSWORD set (to the right one)
    QTest::addColumn<int>("exitCode");
    // Standard error, or its start for an error; %F the folder, %S the settings file.
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("next"); // the next step that follows an error

    const QStringList both{"db", "wg"};
    const QByteArray dbMissing =
        "The database ZA_ZELPH.mdb could not be located in the installed application directory.\n"
        "Please locate this database file and move it to the application directory or reinstall "
        "the program.\n";
    const QByteArray wgMissing =
        "The database file ZA_ZELPH.mdw could not be located in the installed application "
        "directory.\nPlease locate this database file and move it to the application directory "
        "or reinstall the program.\n";
    // Where the cleaner looked, what chose that folder and how to look elsewhere.
    const QByteArray looked = "The cleaner looked in the folder %F.\n";
    // The expected errors are put together from these parts, in the order the cleaner prints them:
    // what is missing, where it looked, what chose that folder, and what to do about it. A
    // reworded sentence is changed once here for all the rows that use it.
    const QByteArray byOption = "The option --folder chose it.\n";
    const QByteArray otherOption = "To use another folder, name it with --folder.\n";
    const QByteArray byVariable =
        "The environment variable VAVEZUZODUDIVU_FOLDER chose it.\nTo use another folder, change "
        "VAVEZUZODUDIVU_FOLDER or unset it: it comes before the key database/folder in %S; or "
        "name it with --folder.\n";
    const QByteArray makeIt = "To make the workgroup file there and store its password: "
                              "VAVEZuzOdudivu-workgroup --remember %F/ZA_ZELPH.mdw ZA_ENTITY\n";
    const QByteArray none;

    QTest::newRow("neither file") << QStringList{} << "option" << QByteArray() << true << 1
                                  << dbMissing + looked + byOption + otherOption << none;
    // Only this case suggests the workgroup command, as it can make the missing file. There is no
    // such command for a missing card database, so the rows without one go straight to choosing
    // another folder.
    QTest::newRow("only the database")
        << QStringList{"db"} << "option" << QByteArray() << true << 1
        << wgMissing + looked + byOption + makeIt + otherOption << none;
    QTest::newRow("only the workgroup file")
        << QStringList{"wg"} << "option" << QByteArray() << true << 1
        << dbMissing + looked + byOption + otherOption << none;
    QTest::newRow("a folder that does not exist")
        << QStringList{"gone"} << "option" << QByteArray() << true << 1
        << dbMissing + looked + "That folder does not exist.\n" + byOption + otherOption << none;
    // The folder does hold a workgroup file, so the complaint must be about the database and not
    // about the folder. It shows that a name with a byte that is not UTF-8 is followed and then
    // printed in a readable form; the next row shows that cleaning works there too.
    QTest::newRow("a folder not valid UTF-8 from the environment, the workgroup file only")
        << QStringList{"wg", "latin1"} << "environment" << QByteArray() << true << 1
        << dbMissing + looked + byVariable << none;
    QTest::newRow("a folder not valid UTF-8 from the environment: cleans")
        << QStringList{"db", "wg", "latin1"} << "environment" << QByteArray() << true << 0
        << QByteArray() << none;
    QTest::newRow("the folder from the settings key: cleans")
        << both << "settings" << QByteArray() << true << 0 << QByteArray() << none;
    // Qt's settings format splits an unquoted value at its commas, so this folder arrives as a
    // list of two. `how` is `none`, which leaves the settings key as the one source of the folder.
    // The error has to say how to quote the value instead of looking in a folder called `/a`.
    QTest::newRow("a folder key read as a list")
        << both << "none" << QByteArray("[database]\nfolder=/a,b\n") << true << 1
        << QByteArray("Error: 20032\nSource: Settings\n")
        << QByteArray("Quote the value, as in folder=\"/data/a,b\"");
    // The password from the environment is the usual one, but the workgroup file is made with
    // another. The text must name the variable the refused password came from, since that is what
    // the user has to change.
    QTest::newRow("wrong password")
        << QStringList{"db", "wg of another password"} << "option" << QByteArray() << true << 1
        << QByteArray("Error: 20003\nSource: Workspace\n")
        << QByteArray("\nThe password came from the environment variable VAVEZUZODUDIVU_PASSWORD, "
                      "which the workgroup file refused: change it, or unset it to use the "
                      "stored password or be asked for one.\n");
    // The expected start stops at the open bracket, because the reason that follows depends on the
    // machine. The settings and keyring are named as the places searched, and `next` checks for
    // the last way out offered.
    QTest::newRow("no password setting: the setting, the keyring, or --ask-password")
        << both << "option" << QByteArray() << false << 1
        << QByteArray("Error: 20004\nSource: Settings\nNo password is set for the account "
                      "ZA_ENTITY: neither VAVEZUZODUDIVU_PASSWORD, nor the key account/password "
                      "in %S, nor the desktop's keyring holds one (no keyring answers here: ")
        << QByteArray("or give --ask-password to type it at a terminal.\n");
    QTest::newRow("--ask-password without a terminal: it needs one")
        << both << "option, --ask-password" << QByteArray() << false << 1
        << QByteArray("Error: 20004\nSource: Settings\n--ask-password asks for the password at a "
                      "terminal, and standard input is none. No password is set")
        << none;
    // The folder comes from the option and the password variable is unset, so the cleaner gets as
    // far as reading the password from the settings file. A comma there must not lead to a sign-in
    // with half a password.
    QTest::newRow("a password key read as a list")
        << both << "option" << QByteArray("[account]\npassword=a,b\n") << false << 1
        << QByteArray("Error: 20032\nSource: Settings\n")
        << QByteArray("Quote the value, or remove the line: the cleaner window then asks for the "
                      "password");
    QTest::newRow("--folder twice: the last one")
        << both << "option twice" << QByteArray() << true << 0 << QByteArray() << none;
    QTest::newRow("a damaged card database")
        << QStringList{"damaged", "wg"} << "option" << QByteArray() << true << 1
        << QByteArray("Error: 11\nSource: Database\n")
        << QByteArray(" The file may be damaged: check it in the sqlite3 shell with PRAGMA "
                      "integrity_check");
    QTest::newRow("card database is a text file")
        << QStringList{"text", "wg"} << "option" << QByteArray() << true << 1
        << QByteArray("Error: 26\nSource: Database\n")
        << QByteArray("\nThe file ZA_ZELPH.mdb in the folder %F is no database the cleaner can "
                      "read");
}

// Builds the folder that the row describes, starts the cleaner the way the row says, and compares
// the outcome. A successful row ends early with a clean of the one orphan, `B`; a failing row also
// checks that the password is not shown and that the folder holds the same entries as before.
void tst_Cli::startUpFailures() {
    QFETCH(QStringList, present);
    QFETCH(QString, how);
    QFETCH(QByteArray, settings);
    QFETCH(bool, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, next);

    fixtures::AppDir base;
    std::string folder = base.path();
    if (present.contains("gone"))
        folder = base.file("gone");
    // The byte e9 alone is an accented letter in Latin-1 but not valid UTF-8. The folder is made
    // with `mkdir` and the raw bytes, because a path that went through a `QString` would not keep
    // that byte.
    if (present.contains("latin1")) {
        folder = base.file("caf\xe9");
        QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    }
    if (present.contains("db"))
        fixtures::createCardDatabase(folder + "/ZA_ZELPH.mdb", {"A"}, {"A", "B"});
    if (present.contains("text"))
        fixtures::writeFile(folder + "/ZA_ZELPH.mdb", "not the cards\n");
    if (present.contains("damaged")) {
        // A header that SQLite takes, over a first page whose schema cannot be read.
        fixtures::createCardDatabase(folder + "/ZA_ZELPH.mdb", {"A"}, {"A", "B"},
                                     fixtures::kReferenceSchema, "delete");
        QByteArray bytes = fixtures::fileBytes(folder + "/ZA_ZELPH.mdb");
        // The header of an SQLite file is its first 100 bytes; they stay, so the file is still
        // taken for a database. From byte 100 on the first page describes the schema, and that
        // part is overwritten up to byte 4095 or the end of a shorter file. The rollback journal
        // mode above means that no write-ahead log can supply a good copy of the page.
        for (int i = 100; i < 4096 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(0xa5);
        fixtures::writeFile(folder + "/ZA_ZELPH.mdb", bytes);
    }
    if (present.contains("wg"))
        fixtures::createWorkgroup(folder + "/ZA_ZELPH.mdw");
    if (present.contains("wg of another password"))
        fixtures::createWorkgroup(folder + "/ZA_ZELPH.mdw", "ZA_ENTITY", "Another-Pw-9");
    const QString settingsFile = fixtures::settingsFile();
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    // The folder has a new name on every run, so this text cannot stand in the row and is put in
    // here. Where the text stays empty no settings file is written at all, which is the state
    // `cleanup` left.
    if (how == QStringLiteral("settings"))
        settings = "[database]\nfolder=" + QByteArray::fromStdString(folder) + "\n";
    if (!settings.isEmpty())
        fixtures::writeFile(QFile::encodeName(settingsFile).toStdString(), settings);
    const auto before = fixtures::entries(folder);

    QProcessEnvironment env = environment();
    if (!password)
        env.remove(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"));
    QStringList args;
    // For `settings`, `none` and `environment` no option is added, so the folder has to come from
    // the other source. An option given as well would hide whether that source was read.
    if (how == QStringLiteral("option") || how == QStringLiteral("option, --ask-password"))
        args << QStringLiteral("--folder") << QString::fromStdString(folder);
    if (how.endsWith(QStringLiteral("--ask-password")))
        args << QStringLiteral("--ask-password");
    // The first folder does not exist, so the clean can succeed only if the second one is used.
    // The two are also written in the two accepted forms, as separate words and with an equals
    // sign.
    if (how == QStringLiteral("option twice"))
        args << QStringLiteral("--folder") << QString::fromStdString(base.file("nowhere"))
             << QStringLiteral("--folder=") + QString::fromStdString(folder);
    // QProcess passes its environment on as text, which a folder name that is not valid UTF-8
    // does not survive; a shell passes the bytes on as they are.
    QString exe = program("VAVEZuzOdudivu-clean");
    // The shell builds the name itself: `\351` is octal for the byte e9, and the folder above it
    // travels as ordinary text in `VZ_BASE`. The cleaner's path is passed as `$0`, which needs no
    // quoting inside the script, and `exec` replaces the shell, so the exit status and output are
    // the cleaner's own.
    if (how == QStringLiteral("environment")) {
        env.insert(QStringLiteral("VZ_BASE"), QString::fromStdString(base.path()));
        args = QStringList{QStringLiteral("-c"),
                           QStringLiteral("VAVEZUZODUDIVU_FOLDER=\"$(printf '%s/caf\\351' "
                                          "\"$VZ_BASE\")\" exec \"$0\""),
                           exe};
        exe = QStringLiteral("/bin/sh");
    }
    const Run r = fixtures::runProgram(exe, args, {}, env);

    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(withoutRoomLine(r.out), kCleaned + "\n1 descrepencies found and cleaned.\n");
        return;
    }
    QCOMPARE(r.out, QByteArray());
    // The cleaner prints a byte that is not valid UTF-8 as the four characters `\xe9`, so the
    // expected text gets the same replacement. For folder names of plain text nothing changes.
    QByteArray shown = QByteArray::fromStdString(folder);
    shown.replace("\xe9", "\\xe9");
    QByteArray expected = err;
    expected.replace("%F", shown).replace("%S", QFile::encodeName(settingsFile));
    next.replace("%F", shown);
    // A text that ends in a full sentence must be all there is, so an extra line fails too. The
    // others stop where the wording depends on the machine or is of no interest, and only their
    // start is compared.
    if (expected.endsWith(".\n"))
        QCOMPARE(r.err, expected);
    else
        QVERIFY2(r.err.startsWith(expected), r.err.constData());
    QVERIFY2(r.err.contains(next), r.err.constData());
    QVERIFY2(!r.err.contains(QByteArray::fromStdString(fixtures::kPassword)), r.err.constData());
    // A start that fails makes nothing in the folder.
    QCOMPARE(fixtures::entries(folder), before);
}

// Most of these passwords contain something with a meaning in Qt's settings format: commas
// separate lists, a leading `@` marks other types, and backslashes, percent signs, quotes and
// blanks at the ends are treated specially too. A password written carelessly would come back
// changed and fail to sign in.
void tst_Cli::rememberedPasswordSignsIn_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("storable");
    // The settings folder is there already, open to others (0755), as a hand or another
    // program may have made it.
    QTest::addColumn<bool>("openFolderThere");
    // A desktop keyring answers: the password goes there, and the cleaner reads it from there.
    QTest::addColumn<bool>("keyring");

    QTest::newRow("comma") << QByteArray("one,two") << true << false << false;
    QTest::newRow("comma, folder open to others") << QByteArray("one,two") << true << true << false;
    QTest::newRow("comma and blank") << QByteArray("one, two") << true << false << false;
    QTest::newRow("semicolon") << QByteArray("one;two") << true << false << false;
    QTest::newRow("double quotes") << QByteArray("say \"cheese\"") << true << false << false;
    QTest::newRow("single quote") << QByteArray("it's") << true << false << false;
    QTest::newRow("backslash") << QByteArray("C:\\new\\table") << true << false << false;
    QTest::newRow("@@ at the start") << QByteArray("@@double") << true << false << false;
    QTest::newRow("looks like a variant")
        << QByteArray("@Variant(\\0\\0\\0\\x7f)") << true << false << false;
    QTest::newRow("looks like a byte array")
        << QByteArray("@ByteArray(x)") << true << false << false;
    QTest::newRow("leading blank") << QByteArray(" lead") << true << false << false;
    QTest::newRow("trailing blank") << QByteArray("trail ") << true << false << false;
    QTest::newRow("only blanks") << QByteArray("   ") << true << false << false;
    QTest::newRow("equals, hash and brackets") << QByteArray("[a]=b#c") << true << false << false;
    QTest::newRow("percent escapes") << QByteArray("%41%E9") << true << false << false;
    QTest::newRow("a tab inside") << QByteArray("a\tb") << true << false << false;
    QTest::newRow("non-ASCII") << QByteArray("p\xc3\xa4ssw\xc3\xb6rd \xe6\x97\xa5\xe6\x9c\xac")
                               << true << false << false;
    // The settings file keeps text; these could only come back changed.
    QTest::newRow("not valid UTF-8") << QByteArray("caf\xe9") << false << false << false;
    QTest::newRow("comma, in the keyring") << QByteArray("one,two") << true << false << true;
    QTest::newRow("non-ASCII and a quote, in the keyring")
        << QByteArray("it's p\xc3\xa4ssw\xc3\xb6rd") << true << false << true;
    QTest::newRow("not valid UTF-8, a keyring there: refused all the same")
        << QByteArray("caf\xe9") << false << false << true;
}

// Stores a password with the workgroup command and then cleans without giving one, so the second
// program can sign in only if it reads back exactly what the first one kept. The path splits on
// whether the password can be stored and on whether a keyring answers.
void tst_Cli::rememberedPasswordSignsIn() {
    QFETCH(QByteArray, password);
    QFETCH(bool, storable);
    QFETCH(bool, openFolderThere);
    QFETCH(bool, keyring);

    // While it lives the programs started get its bus, and no keyring answers them otherwise.
    std::optional<fixtures::PrivateKeyring> desktop;
    // The object is kept in an optional outside this block because the keyring must run until the
    // end of the test: the cleaner started further down reads the password from it. Creating it
    // inside the block would end it before the first program starts.
    if (keyring) {
        desktop.emplace();
        QVERIFY2(desktop->running(), qPrintable(desktop->why()));
    }
    fixtures::AppDir dir;
    // Only the card database is made here. The workgroup file is left for the command under test
    // to create, with the password it reads from standard input; that the file is missing is also
    // what lets the refused rows check that none was made.
    fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "B"});
    const QString settingsFile = fixtures::settingsFile();
    QProcessEnvironment env = environment();
    // With the variable set, the cleaner would sign in from the environment and the test would
    // pass even if nothing had been stored.
    env.remove(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"));
    const QByteArray settingsFolder = QFile::encodeName(QFileInfo(settingsFile).absolutePath());
    if (openFolderThere) {
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(settingsFolder)));
        // Set explicitly, because the mode of a newly made folder depends on the umask of whoever
        // runs the tests. The check for 0700 further down then proves that the command closed a
        // folder that was open.
        QCOMPARE(::chmod(settingsFolder.constData(), 0755), 0);
    }

    const Run stored = fixtures::runProgram(
        program("VAVEZuzOdudivu-workgroup"),
        {QStringLiteral("--remember"), QString::fromStdString(dir.workgroup()), "ZA_ENTITY"},
        password + "\n", env);
    if (!storable) {
        QCOMPARE(stored.exitCode, 1);
        QVERIFY2(stored.err.contains("UTF-8"), stored.err.constData());
        // Refused before anything was written.
        QVERIFY(!QFile::exists(settingsFile));
        QVERIFY(!QFile::exists(QString::fromStdString(dir.workgroup())));
        return;
    }
    QCOMPARE(stored.exitCode, 0);
    QVERIFY(!stored.err.contains(password));
    if (keyring) {
        // 46 is the length of the expected line with its newline. Comparing just the end leaves
        // the lines before it open, and a mismatch shows the text found, which a plain `endsWith`
        // would not. Change the number together with the text.
        QCOMPARE(stored.out.right(46),
                 QByteArray("Stored the password in the desktop's keyring.\n"));
        // In the keyring, as the desktop's own tool reads it, and in no file.
        QCOMPARE(desktop->entry(), std::optional<QByteArray>(password));
        QVERIFY(!QFile::exists(settingsFile));
        const Run clean =
            fixtures::runProgram(program("VAVEZuzOdudivu-clean"),
                                 {"--folder", QString::fromStdString(dir.path())}, {}, env);
        QVERIFY2(clean.exitCode == 0, clean.err.constData());
        QCOMPARE(withoutRoomLine(clean.out), kCleaned + "\n1 descrepencies found and cleaned.\n");
        return;
    }
    QVERIFY(
        stored.out.endsWith("Stored the password in " + QFile::encodeName(settingsFile) + ".\n"));
    struct stat sb {};
    QCOMPARE(::stat(QFile::encodeName(settingsFile).constData(), &sb), 0);
    // The file holds a password, so nobody but its owner may read it, and the folder is checked
    // for the same reason. Both modes are compared exactly, so one with fewer rights fails as
    // well.
    QCOMPARE(sb.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(settingsFolder.constData(), &sb), 0);
    QCOMPARE(sb.st_mode & 0777, mode_t(0700));
    // Nothing but the settings file is left in its folder.
    QCOMPARE(QDir(QFileInfo(settingsFile).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("VAVEZuzOdudivu.conf")});

    // The proof that the password survived: one changed character in the settings file would make
    // the workgroup file refuse it, and the cleaner would end with status 1 and delete nothing.
    const Run clean = fixtures::runProgram(
        program("VAVEZuzOdudivu-clean"), {"--folder", QString::fromStdString(dir.path())}, {}, env);
    QVERIFY2(clean.exitCode == 0, clean.err.constData());
    QCOMPARE(withoutRoomLine(clean.out), kCleaned + "\n1 descrepencies found and cleaned.\n");
}

void tst_Cli::sampleMakerRefusesAFileWithTablesUnchanged_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("WAL") << QStringLiteral("wal");
    QTest::newRow("rollback journal") << QStringLiteral("delete");
}

// The file given is a complete card database. The sample maker has to refuse it before its first
// write, and setting a journal mode would already be one; hence a row for each mode, compared byte
// for byte.
void tst_Cli::sampleMakerRefusesAFileWithTablesUnchanged() {
    QFETCH(QString, journal);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "B"}, fixtures::kReferenceSchema,
                                 journal.toStdString());
    const auto before = files(dir.database());
    const Run r = fixtures::runProgram(program("VAVEZuzOdudivu-sample"),
                                       {QString::fromStdString(dir.database())}, {}, environment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("already holds tables"), r.err.constData());
    // Byte for byte as it was, its journal mode in the header (bytes 18 and 19) among them.
    QVERIFY(files(dir.database()) == before);
}

// A trigger makes the engine refuse the deletion of `D`. The cleaner must tell the engine's
// message and, as its last line, the two names that are already gone. Standard output stays empty,
// so a script does not take the run for a finished clean.
void tst_Cli::errorAfterDeletionsTellsTheirCount() {
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "B", "C", "D"});
    fixtures::createWorkgroup(dir.workgroup());
    // Each deletion commits alone, so B and C stay deleted when D is refused.
    fixtures::runSql(dir.database(), "CREATE TRIGGER keep_d BEFORE DELETE ON Card_Picture"
                                     " WHEN old.Card_Name = 'D'"
                                     " BEGIN SELECT RAISE(ABORT, 'D is kept by a rule'); END;");
    const Run r =
        fixtures::runProgram(program("VAVEZuzOdudivu-clean"),
                             {"--folder", QString::fromStdString(dir.path())}, {}, environment());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains("D is kept by a rule"), r.err.constData());
    QVERIFY2(r.err.endsWith("\n2 orphan picture names were deleted before the error.\n"),
             r.err.constData());
    // `A` has a card and `D` was refused. That `B` and `C` are missing confirms the count of 2
    // from the file itself.
    QCOMPARE(fixtures::pictureNames(dir.database()), (std::vector<std::string>{"A", "D"}));
}

// The signal has to arrive in the middle of the sweep, so the database is a slow one with 3000
// orphans and the test waits until a row has gone. The cleaner must then stop in good order, tell
// the true count and leave a sound file.
void tst_Cli::stopsOnSigtermAfterADeletion() {
    fixtures::AppDir dir;
    const int orphans = 3000;
    createSlowSetup(dir, orphans);
    QProcess cleaner;
    cleaner.setProcessEnvironment(environment());
    cleaner.start(program("VAVEZuzOdudivu-clean"),
                  {"--folder", QString::fromStdString(dir.path())});
    QVERIFY(cleaner.waitForStarted());
    // Once it deletes, it is in the sweep.
    QTRY_VERIFY_WITH_TIMEOUT(pictureRows(dir.database()) < orphans + 1, 60000);
    ::kill(static_cast<pid_t>(cleaner.processId()), SIGTERM);
    QVERIFY(cleaner.waitForFinished(60000));

    // A normal exit means that the cleaner handled the signal and returned by itself; without a
    // handler the process would count as crashed. 143 is 128 plus 15, the number of SIGTERM, as
    // shells report it.
    QCOMPARE(cleaner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cleaner.exitCode(), 143);
    // Not a terminal: no progress line.
    QCOMPARE(cleaner.readAllStandardError(), QByteArray());
    // Taken from the table, not from the output, and there were 3001 rows at the start. The bounds
    // show that the stop took effect: 0 would mean that nothing was deleted, 3000 that the sweep
    // ran to its end. The report must then give the same number.
    const long long deleted = orphans + 1 - pictureRows(dir.database());
    QVERIFY2(deleted > 0 && deleted < orphans, QByteArray::number(deleted).constData());
    QCOMPARE(withoutRoomLine(cleaner.readAllStandardOutput()),
             "Stopped before the end\n" + QByteArray::number(deleted) +
                 " orphan picture names deleted before the stop.\n");
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
}

void tst_Cli::progressLineOnATerminalAndStopOnSigint_data() {
    QTest::addColumn<bool>("typed"); // Ctrl-C typed at the terminal, which echoes ^C; else kill
    QTest::newRow("SIGINT sent") << false;
    QTest::newRow("Ctrl-C typed") << true;
}

// Runs the cleaner on a pseudo-terminal, since the progress line is drawn only on one, and
// interrupts it once the line has shown deletions. The rest checks that the line is gone from the
// screen before the report is printed in its place.
void tst_Cli::progressLineOnATerminalAndStopOnSigint() {
    QFETCH(bool, typed);
    fixtures::AppDir dir;
    const int orphans = 3000;
    createSlowSetup(dir, orphans);
    fixtures::OnTerminal cleaner(
        program("VAVEZuzOdudivu-clean"), {"--folder", QByteArray::fromStdString(dir.path())},
        {"XDG_CONFIG_HOME=" + QFile::encodeName(config_.path()),
         "VAVEZUZODUDIVU_PASSWORD=" + QByteArray::fromStdString(fixtures::kPassword)});
    QVERIFY(cleaner.pid > 0);
    QVERIFY2(cleaner.waitFor(" deleted"), cleaner.seen.constData());
    QByteArray& seen = cleaner.seen;
    QVERIFY2(seen.contains("\r") && seen.contains("picture rows"), seen.constData());
    // Byte 3 is what Ctrl-C sends. The terminal turns it into SIGINT and echoes `^C` into the row,
    // which `kill` does not do; the two ways of stopping therefore leave different text to be
    // cleared.
    if (typed)
        cleaner.type("\x03");
    else
        ::kill(cleaner.pid, SIGINT);
    const int status = cleaner.finish();
    QVERIFY2(WIFEXITED(status), cleaner.ending(status).constData());
    // 128 plus 2, the number of SIGINT. The check before it makes sure that the status is that of
    // an exit at all, since `WEXITSTATUS` means nothing for a process ended by a signal.
    QCOMPARE(WEXITSTATUS(status), 130);
    // The progress line was cleared (blanks, back to the start) before the report.
    const qsizetype report = seen.indexOf("Stopped before the end");
    QVERIFY2(report > 0, seen.constData());
    // Everything the terminal received before the report. It has to end with a blank and a
    // carriage return, which is the end of the clearing; the checks below look at this part alone,
    // so the report cannot disturb them.
    const QByteArray before = seen.left(report);
    QVERIFY2(before.endsWith(" \r"), seen.constData());
    const qsizetype drawn = before.indexOf("\rLooked at ");
    QVERIFY2(drawn >= 0, seen.constData());
    // A typed Ctrl-C is echoed where the line ended then, and the line may be drawn again
    // after it: the row asks to have that cleared too.
    if (typed)
        QVERIFY2(before.indexOf("^C", drawn) > drawn, seen.constData());
    // The row as the terminal shows it when the report begins: blank, the cursor at its start.
    const TerminalRow row = terminalRow(before);
    QVERIFY2(row.text.trimmed().isEmpty(), row.text.constData());
    QCOMPARE(row.cursor, 0);
    // The blanks stop short of the last column (80 when the terminal tells none), where a line
    // may wrap.
    const qsizetype blanks = before.size() - 2 - before.lastIndexOf('\r', before.size() - 2);
    QVERIFY2(blanks < 80, seen.constData());
}

// The headless cleaner asks for a password only when told to and a person is at the terminal;
// a script without one gets the clear error at once, never a prompt that waits.
void tst_Cli::askPasswordOnlyAtATerminal() {
    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A"}, {"A", "B"});
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"));
    const QByteArray folder = QByteArray::fromStdString(dir.path());
    // The right password waits on the pipe, so a cleaner that read it from there would succeed. It
    // has to fail instead and leave `B` in place, which is checked below.
    const Run piped = fixtures::runProgram(
        program("VAVEZuzOdudivu-clean"), {"--folder", QFile::decodeName(folder), "--ask-password"},
        QByteArray::fromStdString(fixtures::kPassword) + "\n", env);
    QCOMPARE(piped.exitCode, 1);
    QVERIFY2(piped.err.startsWith("Error: 20004\n"), piped.err.constData());
    QCOMPARE(fixtures::pictureNames(dir.database()), (std::vector<std::string>{"A", "B"}));

    // The environment given here has no password, so the prompt is the one source of it. A wrong
    // one is typed first, to see that the cleaner asks again and that the second try still signs
    // in.
    fixtures::OnTerminal cleaner(program("VAVEZuzOdudivu-clean"),
                                 {"--folder", folder, "--ask-password"},
                                 {"XDG_CONFIG_HOME=" + QFile::encodeName(config_.path())});
    QVERIFY(cleaner.pid > 0);
    QVERIFY2(cleaner.waitFor("Password:"), cleaner.seen.constData());
    cleaner.type("Wrong-1\n");
    // Typed once the prompt is back: the cleaner drops what was typed before it.
    QVERIFY2(cleaner.waitFor("Try again (try 2 of 3).\r\nPassword: "), cleaner.seen.constData());
    cleaner.type(QByteArray::fromStdString(fixtures::kPassword) + "\n");
    const int status = cleaner.finish();
    QVERIFY2(WIFEXITED(status), cleaner.ending(status).constData());
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY2(cleaner.seen.contains("Database Cleaned"), cleaner.seen.constData());
    // What is typed at a terminal is normally echoed and would then be in `seen`. Neither password
    // may be there, the wrong one included, since it may be a near miss of the right one or belong
    // to something else.
    QVERIFY2(!cleaner.seen.contains("Wrong-1") &&
                 !cleaner.seen.contains(QByteArray::fromStdString(fixtures::kPassword)),
             cleaner.seen.constData());
    QCOMPARE(fixtures::pictureNames(dir.database()), (std::vector<std::string>{"A"}));
}

// Looks at two tools from outside through `/proc` while they run, so both must be kept alive: the
// cleaner by a slow sweep, the workgroup command by a prompt that nobody answers. The wait for the
// first deletion also makes sure that the cleaner has already taken its password.
void tst_Cli::runningToolsKeepTheirSecrets() {
    fixtures::AppDir dir;
    createSlowSetup(dir, 3000);
    const QByteArray secret = QByteArray::fromStdString(fixtures::kPassword);

    QProcess cleaner;
    cleaner.setProcessEnvironment(environment());
    cleaner.start(program("VAVEZuzOdudivu-clean"),
                  {"--folder", QString::fromStdString(dir.path())});
    QVERIFY(cleaner.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(pictureRows(dir.database()) < 3001, 60000);
    // The workgroup command waits at its prompt for the first line.
    QProcess workgroup;
    QProcessEnvironment env = environment();
    // With the variable set, the command would have no need to ask and could end before it is
    // looked at.
    env.remove(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"));
    workgroup.setProcessEnvironment(env);
    workgroup.start(program("VAVEZuzOdudivu-workgroup"),
                    {QString::fromStdString(dir.file("w.mdw")), "ZA_ENTITY"});
    QVERIFY(workgroup.waitForStarted());

    // Each turns core dumps off first thing; waited for, since the prompt comes only after it.
    for (QProcess* p : {&cleaner, &workgroup}) {
        const std::string proc = "/proc/" + std::to_string(p->processId());
        // Reads the file again on every try, as the limit may not be set yet when the process has
        // just started. The two zeros are the soft and the hard limit; with the hard one at 0 an
        // unprivileged process cannot raise the soft one again.
        const auto coreDumpsOff = [&] {
            return QRegularExpression(QStringLiteral("Max core file size +0 +0 "))
                .match(QString::fromLatin1(fixtures::fileBytes(proc + "/limits")))
                .hasMatch();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(coreDumpsOff(), fixtures::fileBytes(proc + "/limits").constData(),
                                  60000);
    }
    // The cleaner was given the password in its environment, and shows it there no more.
    const QByteArray environ =
        fixtures::fileBytes("/proc/" + std::to_string(cleaner.processId()) + "/environ");
    // Shows that the environment was really read. An empty result would pass the next check
    // without proving anything.
    QVERIFY(environ.contains("XDG_CONFIG_HOME="));
    QVERIFY(!environ.contains(secret));
    // Neither would end soon by itself. Waiting for both after the kill makes sure that they have
    // let go of the files before `dir` is removed.
    cleaner.kill();
    workgroup.kill();
    cleaner.waitForFinished();
    workgroup.waitForFinished();
}

// What this process writes on standard error while `work` runs, and what work returns.
std::pair<QByteArray, int> onStandardError(const std::function<int()>& work) {
    // Redirects the descriptor, not a stream object, so that output is caught whichever library
    // writes it. The file is removed when the function returns, after its content has been read
    // into the result.
    QTemporaryFile file;
    if (!file.open())
        throw std::runtime_error("fixture: cannot make a file for standard error");
    // Whatever is still in the buffer belongs to the real standard error. Without this flush it
    // would be written later, into the file, and count as output of `work`.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    int status = -1;
    try {
        status = work();
    } catch (...) {
        // Standard error has to be put back on this way out as well, or the messages of all later
        // tests would go into a file already deleted. The flush comes first, so that buffered text
        // still goes to where it was written.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        throw;
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The descriptor that `work` wrote through shares its position with the file, which therefore
    // stands at the end of the text. Reading from there would find nothing.
    file.seek(0);
    return {file.readAll(), status};
}

// An exception of the kind numbered: 0 std::runtime_error, 1 std::bad_alloc, 2 an int, 3 an
// engine error.
[[noreturn]] void throwKind(int kind) {
    switch (kind) {
    case 0:
        // The tab is there for the reader of the message: the tests expect it printed as a
        // backslash and a `t`, which shows that control characters in an exception's text do not
        // reach the terminal.
        throw std::runtime_error("thrown\tinside");
    case 1:
        throw std::bad_alloc();
    case 2:
        throw 42;
    default:
        throw db::Error(10, "Database", "disk I/O error");
    }
}

// One row for each branch of `throwKind`, with the complete text expected. The engine error keeps
// its form of number, source and description; the others are a single line that starts with the
// name of this program.
void tst_Cli::guardedTellsAnyExceptionAndFails_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("std::runtime_error") << 0 << QByteArray("tst_cli: thrown\\tinside\n");
    QTest::newRow("std::bad_alloc") << 1 << QByteArray("tst_cli: Out of memory.\n");
    QTest::newRow("not an exception class")
        << 2 << QByteArray("tst_cli: An unexpected error ended the program.\n");
    QTest::newRow("engine error") << 3
                                  << QByteArray("Error: 10\nSource: Database\ndisk I/O error\n");
}

// Whatever an executable's work throws ends it with its error on standard error, one clear
// text, and status 1; never an abort.
void tst_Cli::guardedTellsAnyExceptionAndFails() {
    QFETCH(int, kind);
    QFETCH(QByteArray, err);
    // The inner lambda states its return type because `throwKind` does not return and there is
    // nothing to deduce `int` from. An exception that got through `guarded` would be passed on by
    // `onStandardError` and fail the test.
    const auto [written, status] =
        onStandardError([&] { return commandline::guarded([&]() -> int { throwKind(kind); }); });
    QCOMPARE(written, err);
    QCOMPARE(status, 1);
    // Without an exception the work's own status comes through, and nothing is written.
    QCOMPARE(onStandardError([] { return commandline::guarded([] { return 7; }); }),
             std::make_pair(QByteArray(), 7));
}

// The first part of each text is the same as in `guardedTellsAnyExceptionAndFails_data`, followed
// by the count. The two tables are to be changed together, since they say that an error reads the
// same in both places.
void tst_Cli::sweepErrorOfAnyTypeTellsTheCount_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<QByteArray>("err");
    const QByteArray count = "2 orphan picture names were deleted before the error.\n";
    QTest::newRow("std::runtime_error")
        << 0 << false << QByteArray("tst_cli: thrown\\tinside\n") + count;
    QTest::newRow("std::bad_alloc")
        << 1 << false << QByteArray("tst_cli: Out of memory.\n") + count;
    QTest::newRow("not an exception class")
        << 2 << false << QByteArray("tst_cli: An unexpected error ended the program.\n") + count;
    QTest::newRow("engine error") << 3 << false
                                  << QByteArray("Error: 10\nSource: Database\ndisk I/O error\n") +
                                         count;
    // A dry run deletes nothing, whatever it had found.
    QTest::newRow("std::runtime_error, dry run")
        << 0 << true << QByteArray("tst_cli: thrown\\tinside\n");
}

// The headless cleaner tells an error of any type that ends a sweep after deletions as it tells
// it anywhere else, and then how many orphan names are gone.
void tst_Cli::sweepErrorOfAnyTypeTellsTheCount() {
    QFETCH(int, kind);
    QFETCH(bool, dryRun);
    QFETCH(QByteArray, err);
    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A", "C"}, {"A", "B", "C", "D"});
    clean::SweepHooks hooks;
    // Handed to the sweep together with a progress callback that throws. This stops the sweep
    // after its deletions with an exception of any chosen type, which no database file could bring
    // about.
    hooks.dryRun = dryRun;
    // After the step that deleted (or found) B and D.
    hooks.progress = [&](const clean::Progress& p) {
        if (p.deleted > 0)
            throwKind(kind);
    };
    // Holds an exception of any type, the plain `int` included, so it can be passed on whole to
    // the function that words it. Catching by type here would need one handler for each row.
    std::exception_ptr error;
    try {
        clean::sweepOrphanPictures(*db::Database::open(dir.database(), clean::cardDatabase()),
                                   hooks);
    } catch (...) {
        error = std::current_exception();
    }
    // The sweep must let an exception from the callback out. If it swallowed it there would be
    // nothing to word, and the next line would be handed an empty pointer.
    QVERIFY(error);
    QCOMPARE(tools::sweepFailureText(error, dryRun, nullptr).toUtf8(), err);
    // `B` and `D` are the orphans. After a real sweep both are gone although it ended in an error,
    // since their deletion had been committed; after a dry run both are still there and the text
    // above must not claim otherwise.
    QCOMPARE(fixtures::orphanRows(dir.database()), dryRun ? 2LL : 0LL);
}

// VAVEZUZODUDIVU_OFF names the machines to turn off; a word that names none is refused before
// anything is deleted, by the headless cleaner as by every other caller.
void tst_Cli::machineryTurnedOffByName_data() {
    // A null string stands for an unset variable. `left` gives the letters of the machines still
    // on in the fixed order r, w, c, l, p; no letters mean that all five are off, and the word
    // `refused` marks the row that has to raise an error.
    QTest::addColumn<QString>("off");
    QTest::addColumn<QString>("left"); // the machines still on, first letters; empty: refused
    QTest::newRow("unset") << QString() << "rwclp";
    QTest::newRow("empty") << ""
                           << "rwclp";
    QTest::newRow("two, a comma between") << "read-ahead,writeback"
                                          << "clp";
    // Blanks in front, at the end and doubled between the words must not count as names, or this
    // value would be refused as naming an unknown machine.
    QTest::newRow("two, blanks between") << " copy-digest  lone-steps "
                                         << "rwp";
    QTest::newRow("persistent-journal") << "persistent-journal"
                                        << "rwcl";
    QTest::newRow("all five") << "read-ahead writeback copy-digest lone-steps persistent-journal"
                              << "";
    QTest::newRow("a word that names none") << "read-ahead,readahead"
                                            << "refused";
}

// First reads the setting in this process and compares the machines left on. The row with the
// unknown word goes on to start the cleaner with the same value and checks that it stops before
// deleting.
void tst_Cli::machineryTurnedOffByName() {
    QFETCH(QString, off);
    QFETCH(QString, left);
    // The variable belongs to whoever runs the tests, so its value is kept, along with whether it
    // was set at all; `qgetenv` alone gives an empty array in both cases.
    const QByteArray before = qgetenv("VAVEZUZODUDIVU_OFF");
    const bool wasSet = qEnvironmentVariableIsSet("VAVEZUZODUDIVU_OFF");
    if (off.isNull())
        qunsetenv("VAVEZUZODUDIVU_OFF");
    else
        qputenv("VAVEZUZODUDIVU_OFF", off.toUtf8());
    // Reading the setting may raise an error, which is returned as a value. A failing `QCOMPARE`
    // in here leaves only the lambda, so the variable is still restored below.
    const auto error = fixtures::raised([&] {
        const clean::Machinery m = settings::machinery();
        QString on;
        for (const auto& [set, letter] : {std::pair{m.readAhead, 'r'},
                                          {m.writeback, 'w'},
                                          {m.copyDigest, 'c'},
                                          {m.loneSteps, 'l'},
                                          {m.persistentJournal, 'p'}})
            if (set)
                on += QLatin1Char(letter);
        QCOMPARE(on, left);
    });
    // Comes before the next comparison on purpose: `QCOMPARE` returns from the test when it fails,
    // and the changed variable would then stay for every later test and child process.
    if (wasSet)
        qputenv("VAVEZUZODUDIVU_OFF", before);
    else
        qunsetenv("VAVEZUZODUDIVU_OFF");
    QCOMPARE(error.has_value(), left == "refused");
    if (!error)
        return;
    QCOMPARE(error->number(), db::errc::SettingUnknownMachine);
    // The message has to name the word that was not understood. The other word of that row,
    // `read-ahead`, is spelled correctly, so finding `readahead` shows that the right one was
    // picked out.
    QVERIFY2(error->description().find("readahead") != std::string::npos, error->what());

    // The headless cleaner says so and deletes nothing.
    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A"}, {"A", "B"});
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VAVEZUZODUDIVU_OFF"), off);
    const Run r = fixtures::runProgram(
        program("VAVEZuzOdudivu-clean"),
        {QStringLiteral("--folder"), QString::fromStdString(dir.path())}, {}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Error: 20036\nSource: Settings\n"), r.err.constData());
    // The orphan `B` is still there, so the setting was checked before the sweep deleted anything.
    // Ignoring the word would have run the clean with a machine on that the user meant to turn
    // off.
    QCOMPARE(fixtures::orphanRows(dir.database()), 1LL);
}

// Makes a `main` with a `QCoreApplication`, so the suite itself needs no display. The include
// after it brings in the code moc generates for the class; it is needed at the end of this file
// because the class is declared here and not in a header.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
