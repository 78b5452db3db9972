// Every text the program shows, in one table, as policy/Messages makes it: no window, no
// database. Where a window or a terminal shows them is tested beside the window and the tools.

#include <QTest>

#include <sqlite3.h>

#include <limits>

#include "clean/Sweep.h"
#include "db/Error.h"
#include "policy/Messages.h"

namespace {

db::Error error(int number, const char* source, const char* description) {
    return db::Error(number, source, description);
}

} // namespace

class tst_Texts : public QObject {
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
};

void tst_Texts::shown_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    using namespace messages;

    // The status line.
    QTest::newRow("status, none") << statusText(0)
                                  << "Database Cleaned\r0 descrepencies found and cleaned.";
    QTest::newRow("status, 40") << statusText(40)
                                << "Database Cleaned\r40 descrepencies found and cleaned.";
    QTest::newRow("status, beyond 16 bits")
        << statusText(40000) << "Database Cleaned\r40000 descrepencies found and cleaned.";
    QTest::newRow("progress, estimate unknown")
        << progressText(120000, 0, 10000)
        << "Looked at 120000 picture rows; 10000 orphan names deleted so far";
    QTest::newRow("progress, estimate known")
        << progressText(120000, 1100000, 0)
        << "Looked at 120000 of about 1100000 picture rows; 0 orphan names deleted so far";
    QTest::newRow("progress, one of each")
        << progressText(1, 0, 1) << "Looked at 1 picture row; 1 orphan name deleted so far";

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
    QTest::newRow("no hint for a damaged file")
        << description(error(SQLITE_CORRUPT, "Database", "x.")) << "x.";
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
}

void tst_Texts::shown() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

QTEST_GUILESS_MAIN(tst_Texts)
#include "tst_texts.moc"
