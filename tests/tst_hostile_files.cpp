// Start-up on files that are not what they claim to be, or that the cleaner cannot use: what
// the user is shown, whether the window opens, and that neither file is touched.

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "db/DBEngine.h"
#include "tests/support/Unwritable.h"
#include "tests/support/WindowFixtures.h"
#include "window/frmDBClean.h"

namespace {

// The load error box's text is split on this in startUp, so lines joined by a bare newline would
// come back as one piece and fail the count of four.
const QString kCrLf = QStringLiteral("\r\n");

// One row's files, and what must be undone before the folder can go: a lock held by another
// process, an attribute that even root cannot write through.
struct Scene {
    // Declared first and so destroyed last: the destructor body runs the undo steps while the
    // folder still exists, and only then does this member go.
    fixtures::AppDir dir;
    std::function<bool()> arm; // set once the files are in place; false: cannot be done here
    // Steps are queued in the order their effects were made and run last to first, so a later
    // change is taken back before the one it was built on.
    std::vector<std::function<void()>> undo;
    // Covers the early exits: a failed QCOMPARE or a QSKIP returns from startUp before its own
    // undo loop. After a full run the list has been cleared and this does nothing.
    ~Scene() {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }
};
using Setup = std::function<void(Scene&)>;

void goodCardDatabase(const std::string& path, const std::string& journal = "wal") {
    fixtures::createCardDatabase(path, {"A", "C"}, {"A", "B", "C"}, fixtures::kReferenceSchema,
                                 journal);
}

// The stored hash with its cost parameters replaced; salt and digest stay well-formed.
Setup costlyHash(const std::string& parameters) {
    // Captures the parameters by value, because the row runs this in startUp, long after
    // costlyHash has returned.
    return [parameters](Scene& s) {
        fixtures::createSetup(s.dir, {"A"}, {"A"});
        std::string hash = fixtures::storedHash(s.dir.workgroup());
        // Finds the dollar sign before the parameters and the next one after them, and replaces
        // only what lies between. In "$m=8,t=1,p=1$abc" they are at 0 and 12, so 11 characters
        // from index 1 are swapped and both separators stay. The stored hash must contain "$m=".
        const std::size_t m = hash.find("$m="), salt = hash.find('$', m + 1);
        hash.replace(m + 1, salt - m - 1, parameters);
        fixtures::setStoredHash(s.dir.workgroup(), hash);
    };
}

// Makes the path unwritable for whoever runs the test: the mode bits for a user, the
// immutable attribute for root, whom mode bits do not stop. False when neither works here.
bool makeUnwritable(Scene& s, const std::string& path) {
    if (::geteuid() != 0) {
        struct stat sb {};
        ::stat(path.c_str(), &sb);
        ::chmod(path.c_str(), sb.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        // Keeps the whole original mode rather than just adding write bits back, so undoing gives
        // exactly the permissions that were there before.
        s.undo.push_back([path, mode = sb.st_mode] { ::chmod(path.c_str(), mode); });
    } else {
        // A non-zero result also covers a chattr that cannot be started or a file system that has
        // no such attribute. Nothing was changed then, so no undo step is queued.
        if (QProcess::execute(QStringLiteral("chattr"),
                              {QStringLiteral("+i"), QString::fromStdString(path)}) != 0)
            return false;
        s.undo.push_back([path] {
            QProcess::execute(QStringLiteral("chattr"),
                              {QStringLiteral("-i"), QString::fromStdString(path)});
        });
    }
    // Asks the system whether writing is really refused instead of relying on the change above.
    // The undo step is already queued, so a false answer here still gets cleaned up.
    return ::access(path.c_str(), W_OK) != 0;
}

// Runs the rest of the row as another user than the one who made the files ("nobody", for root),
// owning only these of them; the folder can be searched. False when there is no other user.
bool asAnotherUser(Scene& s, const std::vector<std::string>& owned) {
    // Shared ownership lets the undo step keep this object alive after the function returns;
    // std::function also needs a callable that can be copied.
    auto as = std::make_shared<fixtures::AsNobody>();
    if (!as->holds())
        return false;
    // The owned list is what sets these rows apart: whatever a caller leaves out of it, such as a
    // log file or a folder, is what the new user cannot write.
    as->enterOwning(s.dir.path(), owned);
    s.undo.push_back([as] { as->leave(); });
    return true;
}

// Another process (the sqlite3 shell) that locks the card database until its input ends.
void holdExclusively(Scene& s, const QString& lockSql) {
    // The lambda is stored in the same Scene that it refers to, so the Scene must stay where it is
    // between setup and arm, as the local one in startUp does.
    s.arm = [&s, lockSql] {
        auto shell = std::make_shared<QProcess>();
        // The marker lies next to the folder, not in it: for a folder /tmp/x it is /tmp/x-locked.
        // The folder under test gets no extra entry.
        const QString marker = QString::fromStdString(s.dir.path()) + QStringLiteral("-locked");
        shell->setStandardOutputFile(QProcess::nullDevice());
        shell->start(QStringLiteral("sqlite3"),
                     {QStringLiteral("-batch"), QString::fromStdString(s.dir.database())});
        // The shell works through its input in order, so the marker is touched only after the lock
        // statement and the read have run. No COMMIT follows and the input stays open, which keeps
        // the transaction and its lock alive while the window loads.
        shell->write((lockSql + QStringLiteral("\nSELECT count(*) FROM Card_Picture;\n"
                                               ".shell touch '%1'\n")
                                    .arg(marker))
                         .toUtf8());
        // Queued before the wait below, so a shell that never reports its lock is ended as well.
        // End of input makes the shell quit and drop the lock; after ten seconds it is killed, and
        // the last wait collects it.
        s.undo.push_back([shell, marker] {
            shell->closeWriteChannel();
            if (!shell->waitForFinished(10000))
                shell->kill();
            shell->waitForFinished();
            QFile::remove(marker);
        });
        QElapsedTimer t;
        t.start();
        // qWait runs the event loop, which QProcess needs to start passing the buffered input to
        // the shell; a plain sleep would hold it back. The loop also ends when the shell has quit
        // or could not start, so that case does not take the full minute.
        while (!QFile::exists(marker) && t.elapsed() < 60000 &&
               shell->state() != QProcess::NotRunning)
            QTest::qWait(10);
        // The loop can end for three reasons, and only an existing marker means that the lock
        // statements were run.
        return QFile::exists(marker);
    };
}

// What the folder holds, so that a file test or an open that fails leaves nothing behind: a
// checksum for each ordinary file, the kind of anything else.
QStringList snapshot(const fixtures::AppDir& dir) {
    QStringList seen;
    const QDir d(QString::fromStdString(dir.path()));
    // The System filter brings in FIFOs, sockets and dangling links, which QDir otherwise leaves
    // out. QDir sorts by name by default, so two snapshots can be compared entry by entry.
    // Subfolders are listed but not entered.
    for (const QFileInfo& fi :
         d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // lstat describes a link itself, so a dangling link is still recorded as a link; stat
        // would fail on it.
        struct stat sb {};
        ::lstat(QFile::encodeName(fi.absoluteFilePath()).constData(), &sb);
        QByteArray what;
        // Only ordinary files are opened. Opening a FIFO for reading would block until some
        // process opened it for writing.
        if (S_ISREG(sb.st_mode)) {
            QFile f(fi.absoluteFilePath());
            what = f.open(QIODevice::ReadOnly)
                       ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                       : QByteArray("unreadable");
        } else if (S_ISLNK(sb.st_mode)) {
            what = "link to " + QFile::encodeName(fi.symLinkTarget());
        } else {
            // The mask keeps the file type and drops the permission bits: a directory with mode
            // 040755 gives "kind 16384", whatever its permissions are.
            what = "kind " + QByteArray::number(sb.st_mode & S_IFMT);
        }
        seen << fi.fileName() + QStringLiteral(": ") + QString::fromUtf8(what);
    }
    return seen;
}

} // namespace

// Lets QTest keep a Setup in a data column and QFETCH read it back. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(Setup)

class tst_HostileFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startUp_data();
    void startUp();
};

void tst_HostileFiles::initTestCase() {
    // Failing here stops the whole run, so the two lock rows cannot drop out as mere skips on a
    // machine without the shell.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QFAIL("the sqlite3 shell is needed to lock the database from another process");
}

void tst_HostileFiles::cleanup() {
    // Runs after each row, and fails if the form or a dialog outlived the block in startUp that
    // made it.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_HostileFiles::startUp_data() {
    QTest::addColumn<Setup>("setup");
    // The box: a warning with its title and exact text, or the load error box whose number
    // and description line are checked; then what the window holds.
    QTest::addColumn<bool>("warning");
    // Compared only for the load error box; rows that expect a warning carry 0 as a filler.
    QTest::addColumn<int>("number");
    // A warning must match this in full, while the description line of the error box need only
    // contain it. That is why some rows give just the start of a sentence.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("windowOpens");
    // Whether the workspace handle is set after loading. It can be true although the database was
    // refused; the database handle must be null in every row.
    QTest::addColumn<bool>("workspace");

    // Makes the database first and then a valid workgroup file, so that the database is the only
    // thing wrong in these rows. The callback is copied because the Setup runs after startUp_data
    // has returned.
    const auto workgroupThen = [](std::function<void(const std::string&)> database) {
        return Setup([database](Scene& s) {
            database(s.dir.database());
            fixtures::createWorkgroup(s.dir.workgroup());
        });
    };
    const auto schema = [&](const std::string& sql) {
        return workgroupThen(
            [sql](const std::string& path) { fixtures::createCardDatabase(path, {}, {}, sql); });
    };
    const auto notDatabase = QStringLiteral("file is not a database");

    // SQLite accepts a file of zero bytes as an empty database, so the open succeeds and it is the
    // missing table that gets reported.
    QTest::newRow("empty file as the database")
        << workgroupThen([](const std::string& p) { fixtures::writeFile(p, {}); }) << false << 20005
        << "ZA_ZELPH.mdb is not a card database: it has no table Card_Info." << true << true;
    // Five hundred rows spread the data over several pages. Cutting the file in half keeps the
    // header, so SQLite still recognises the format and reports damage (11) instead of a foreign
    // file (26).
    QTest::newRow("truncated database") << workgroupThen([](const std::string& p) {
        fixtures::createCardDatabase(p, {"A"}, std::vector<fixtures::Name>(500, "A"));
        ::truncate(p.c_str(), QFileInfo(QString::fromStdString(p)).size() / 2);
    }) << false << 11 << "database disk image is malformed"
                                        << true << true;
    QTest::newRow("random bytes") << workgroupThen([](const std::string& p) {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(5);
        QByteArray bytes(64 * 1024, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        fixtures::writeFile(p, bytes);
    }) << false << 26 << notDatabase
                                  << true << true;
    QTest::newRow("text file") << workgroupThen([](const std::string& p) {
        fixtures::writeFile(p, QByteArray("Card_Name,Picture\nA,cat.png\n").repeated(200));
    }) << false << 26 << notDatabase
                               << true << true;
    // Both files are wrong here, yet the one box names the workgroup file and no workspace is
    // left: that file has to be judged before the database.
    QTest::newRow("the two files swapped") << Setup([](Scene& s) {
        goodCardDatabase(s.dir.workgroup());
        fixtures::createWorkgroup(s.dir.database());
    }) << false << 20002 << "ZA_ZELPH.mdw is not a workgroup file."
                                           << true << false;
    // The table Card_Info_Old checks that a name which merely begins like the wanted one is not
    // taken for it.
    QTest::newRow("no Card_Info")
        << schema("CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT);"
                  "CREATE TABLE Card_Info_Old (Card_Name TEXT);")
        << false << 20005 << "ZA_ZELPH.mdb is not a card database: it has no table Card_Info."
        << true << true;
    // Card_Picture exists here as a view, with the right column, and must still count as a missing
    // table.
    QTest::newRow("no Card_Picture")
        << schema("CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY);"
                  "CREATE VIEW Card_Picture AS SELECT Card_Name FROM Card_Info;")
        << false << 20005 << "ZA_ZELPH.mdb is not a card database: it has no table Card_Picture."
        << true << true;
    QTest::newRow("no Card_Name in Card_Picture")
        << schema("CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY);"
                  "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, CardName TEXT);")
        << false << 20005
        << "ZA_ZELPH.mdb is not a card database: its table Card_Picture has no column Card_Name."
        << true << true;
    QTest::newRow("no Card_Name in Card_Info")
        << schema("CREATE TABLE Card_Info (Name TEXT PRIMARY KEY);"
                  "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT);")
        << false << 20005
        << "ZA_ZELPH.mdb is not a card database: its table Card_Info has no column Card_Name."
        << true << true;

    // The open reads the schema, so it waits out the busy timeout, then gives up.
    const auto busy = QStringLiteral("Another program is using the card database");
    QTest::newRow("locked exclusively, wal") << Setup([](Scene& s) {
        fixtures::createSetup(s.dir, {"A"}, {"A", "B"});
        // In WAL mode BEGIN EXCLUSIVE alone still lets other connections read. Setting the
        // exclusive locking mode before the first access is what shuts them out.
        holdExclusively(s, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;");
    }) << false << 5 << busy << true << true;
    QTest::newRow("locked exclusively, rollback journal") << Setup([](Scene& s) {
        goodCardDatabase(s.dir.database(), "delete");
        fixtures::createWorkgroup(s.dir.workgroup());
        // With a rollback journal BEGIN EXCLUSIVE keeps readers out by itself, so no locking mode
        // is needed.
        holdExclusively(s, "BEGIN EXCLUSIVE;");
    }) << false << 5 << busy << true << true;

    const auto readOnly =
        QStringLiteral("ZA_ZELPH.mdb can only be read: the cleaner must be able to delete rows "
                       "from it.");
    const auto readOnlyFolder =
        QStringLiteral("The folder of ZA_ZELPH.mdb can only be read: the cleaner must be able to "
                       "keep its journal beside the database.");
    QTest::newRow("read-only file") << Setup([](Scene& s) {
        fixtures::createSetup(s.dir, {"A"}, {"A", "B"});
        s.arm = [&s] { return makeUnwritable(s, s.dir.database()); };
    }) << false << 20006 << readOnly << true
                                    << true;
    QTest::newRow("read-only folder, wal") << Setup([](Scene& s) {
        fixtures::createSetup(s.dir, {"A"}, {"A", "B"});
        s.arm = [&s] { return makeUnwritable(s, s.dir.path()); };
    }) << false << 20006 << readOnlyFolder << true
                                           << true;
    QTest::newRow("read-only folder, rollback journal") << Setup([](Scene& s) {
        goodCardDatabase(s.dir.database(), "delete");
        fixtures::createWorkgroup(s.dir.workgroup());
        s.arm = [&s] { return makeUnwritable(s, s.dir.path()); };
    }) << false << 20006 << readOnlyFolder << true << true;

    // SQLite reads these and fails at the first deletion; they are refused at start, with the
    // cause.
    QTest::newRow("log files of another user")
        << Setup([](Scene& s) {
               fixtures::createSetup(s.dir, {"A"}, {"A", "B"});
               fixtures::leaveLogFiles(s.dir.database());
               s.arm = [&s] {
                   // The folder and both main files are handed over but the -wal and -shm files
                   // are not, so those two are the only possible cause of the refusal.
                   return asAnotherUser(s, {s.dir.path(), s.dir.database(), s.dir.workgroup()});
               };
           })
        << false << 20006
        << "ZA_ZELPH.mdb can only be read: the files beside it "
           "(ZA_ZELPH.mdb-wal, ZA_ZELPH.mdb-shm) belong to "
           "another user."
        << true << true;
    QTest::newRow("hot journal in a read-only folder") << Setup([](Scene& s) {
        fixtures::leaveHotJournal(s.dir.database());
        fixtures::createWorkgroup(s.dir.workgroup());
        // Here the folder is the one thing not handed over. Database and journal are writable, but
        // finishing a rollback also means removing the journal from its folder.
        s.arm = [&s] {
            return asAnotherUser(
                s, {s.dir.database(), s.dir.database() + "-journal", s.dir.workgroup()});
        };
    }) << false << 20006
                                                       << "The folder of ZA_ZELPH.mdb can only be "
                                                          "read: the cleaner must be able to roll "
                                                          "back the change that was cut short"
                                                       << true << true;
    QTest::newRow("link to a file in a read-only folder") << Setup([](Scene& s) {
        const std::string target = s.dir.file("elsewhere/cards.mdb");
        QDir().mkdir(QString::fromStdString(s.dir.file("elsewhere")));
        goodCardDatabase(target, "delete");
        QFile::link(QString::fromStdString(target), QString::fromStdString(s.dir.database()));
        fixtures::createWorkgroup(s.dir.workgroup());
        // The folder that holds the link is owned and writable; only "elsewhere" is not. The
        // journal belongs beside the real file, so the check has to follow the link to give this
        // message.
        s.arm = [&s, target] {
            return asAnotherUser(s, {s.dir.path(), target, s.dir.workgroup()});
        };
    }) << false << 20006 << readOnlyFolder << true << true;

    // Nothing that is not an ordinary file counts as the database.
    QTest::newRow("dangling link as the database") << workgroupThen([](const std::string& p) {
        QFile::link(QString::fromStdString(p + ".gone"), QString::fromStdString(p));
    }) << true << 0 << fixtures::kDatabaseMissingText
                                                   << false << false;
    QTest::newRow("FIFO as the database")
        << workgroupThen([](const std::string& p) { ::mkfifo(p.c_str(), 0600); }) << true << 0
        << fixtures::kDatabaseMissingText << false << false;
    QTest::newRow("socket as the database") << Setup([](Scene& s) {
        fixtures::createWorkgroup(s.dir.workgroup());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", s.dir.database().c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("fixture: cannot bind the socket");
        // Closing the descriptor does not remove the socket's file, so the entry is still there
        // for the second snapshot.
        s.undo.push_back([fd] { ::close(fd); });
    }) << true << 0 << fixtures::kDatabaseMissingText
                                            << false << false;
    QTest::newRow("FIFO as the workgroup file") << Setup([](Scene& s) {
        goodCardDatabase(s.dir.database());
        ::mkfifo(s.dir.workgroup().c_str(), 0600);
    }) << true << 0 << fixtures::kWorkgroupMissingText
                                                << false << false;

    QTest::newRow("workgroup file without accounts") << Setup([](Scene& s) {
        goodCardDatabase(s.dir.database());
        // This is a well-formed SQLite file with a table of its own, so the refusal must come from
        // checking its contents and not from a failed open.
        fixtures::runSql(s.dir.workgroup(), "PRAGMA application_id=1448765255;"
                                            "CREATE TABLE users (name TEXT, password TEXT);");
    }) << false << 20002 << "ZA_ZELPH.mdw is not a workgroup file."
                                                     << true << false;
    QTest::newRow("tampered hash") << Setup([](Scene& s) {
        fixtures::createSetup(s.dir, {"A"}, {"A"});
        std::string hash = fixtures::storedHash(s.dir.workgroup());
        // Swapping one character for another valid one keeps the hash well-formed. It is therefore
        // expected to fail as a wrong password (20003), not as an unacceptable hash (20008).
        char& c = hash[hash.size() - 10];
        c = c == 'A' ? 'B' : 'A';
        fixtures::setStoredHash(s.dir.workgroup(), hash);
    }) << false << 20003 << "The sign-in was refused: the account name or the password is wrong."
                                   << true << false;
    const auto tooCostly = QStringLiteral("The stored password of this account is not a hash "
                                          "that the cleaner accepts");
    // The memory parameter counts KiB: 4194304 / 1048576 = 4 GiB.
    QTest::newRow("hash needing 4 GiB")
        << costlyHash("m=4194304,t=2,p=1") << false << 20008 << tooCostly << true << false;
    // Memory is a modest 64 MiB here and the cost lies in the 100000 passes, so a limit on memory
    // alone would not stop it.
    QTest::newRow("hash needing minutes")
        << costlyHash("m=65536,t=100000,p=1") << false << 20008 << tooCostly << true << false;
    // Twenty nines are more than an unsigned 64-bit integer can hold (about 1.8 x 10^19), so the
    // number must be refused and not wrapped round to a small one.
    QTest::newRow("hash with a runaway number") << costlyHash("m=99999999999999999999,t=2,p=1")
                                                << false << 20008 << tooCostly << true << false;
}

void tst_HostileFiles::startUp() {
    QFETCH(Setup, setup);
    QFETCH(bool, warning);
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(bool, windowOpens);
    QFETCH(bool, workspace);

    Scene scene;
    setup(scene);
    // Taken after the files are made but before arm, while they are still readable and no other
    // process has the database open.
    const auto before = snapshot(scene.dir);
    if (scene.arm && !scene.arm())
        QSKIP("this row's condition cannot be made here (a read-only file for root needs "
              "chattr +i)");

    fixtures::RecordingMessageBoxes boxes;
    int enginesMade = 0;
    {
        // The inner block destroys the form, and with it the handles it holds, before the undo
        // steps run and the folder is looked at again.
        frmDBClean form({scene.dir.path(),
                         [] { return std::optional<std::string>(fixtures::kPassword); },
                         [&] {
                             // The count shows that a missing file is noticed before any engine is
                             // made: warning rows expect it to stay 0.
                             ++enginesMade;
                             return std::make_shared<db::DBEngine>();
                         },
                         &boxes});
        const auto result = form.Form_Load();

        // Has to come before front(), which must not be called on an empty list; a failed QCOMPARE
        // returns from the function.
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        const auto& box = boxes.boxes.front();
        if (warning) {
            QCOMPARE(box.title, QStringLiteral("File Not Found"));
            QCOMPARE(box.icon, MessageBoxes::Icon::Warning);
            QCOMPARE(box.text, text);
            QCOMPARE(enginesMade, 0);
        } else {
            QCOMPARE(box.title, QString());
            QCOMPARE(box.icon, MessageBoxes::Icon::None);
            const QStringList lines = box.text.split(kCrLf);
            // Guards the indexing below. The four lines are the error number, the location, a
            // plain 0 and the description.
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines[0], QStringLiteral("Error: %1").arg(number));
            QVERIFY2(lines[1].startsWith(QStringLiteral("Location: ")) &&
                         lines[1].endsWith(QStringLiteral(" MODULE.Form_Load")),
                     qPrintable(lines[1]));
            QCOMPARE(lines[2], QStringLiteral("0"));
            QVERIFY2(lines[3].contains(text), qPrintable(lines[3]));
        }
        QCOMPARE(result,
                 windowOpens ? frmDBClean::LoadResult::Show : frmDBClean::LoadResult::EndProgram);
        QCOMPARE(bool(form.handles().workspace), workspace);
        QVERIFY(!form.handles().database);
    }
    // Undone before the second snapshot, because a lock, lost write access or another user's
    // identity could still affect what can be read or what lies in the folder.
    for (auto it = scene.undo.rbegin(); it != scene.undo.rend(); ++it)
        (*it)();
    // Without this the destructor would run the steps a second time, closing the socket's
    // descriptor twice, for example.
    scene.undo.clear();
    // A changed byte, a removed file or a leftover journal or log file shows up as a difference
    // here.
    QCOMPARE(snapshot(scene.dir), before);
}

// Supplies main with the application object that widgets need. Since the class with Q_OBJECT is
// defined in a .cpp file, its moc output has to be included below.
QTEST_MAIN(tst_HostileFiles)
#include "tst_hostile_files.moc"
