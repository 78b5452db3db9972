// The opening sequence as the window runs it: which box a user sees for each state of the
// application folder, whether the program goes on, whether the engine was ever made, and which
// handles the window keeps.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>

#include "clean/CardSchema.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/Workgroup.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tests/support/Keyring.h"
#include "tests/support/Unwritable.h"
#include "tests/support/WindowFixtures.h"
#include "window/PasswordPrompt.h"
#include "window/frmDBClean.h"

namespace {

using Icon = MessageBoxes::Icon;

// Picks the branch of checks in formLoad. The two warnings share icon and title and differ in
// text; LoadError takes the default branch of the switch there.
enum class Box { None, DatabaseWarning, WorkgroupWarning, LoadError };

// helpedStart also tells a warning from an error box by this title alone.
const QString kWarningTitle = QStringLiteral("File Not Found");

// formLoad searches the box's text for the password in use, so this must not be a word the
// messages contain anyway. It must also differ from fixtures::kPassword.
const std::string kWrongPassword = "Saffron-Gate-60417";

// The fallback handed to settings::databaseFolder. It is compared as bytes and nothing is created
// there, so the path need not exist.
const QByteArray kAppDir = "/opt/cleaner/bin";

struct Case {
    const char* name;
    QStringList entries{}; // what the folder holds, "NAME=KIND" each
    std::optional<std::string> password = fixtures::kPassword; // nothing: no setting
    bool readOnly = false;
    // Where the cleaner looks, inside the temporary folder; empty: the folder itself.
    std::string folder{};
    bool makeFolder = true;
    bool searchable = true;
    bool workgroupReadable = true; // by the user the cleaner runs as
    // Written out by hand as the user reads it. The byte e9 in the folder "caf\xe9" is shown as
    // the four characters \xe9, so the row gives "/caf\\xe9".
    const char* shown = "";    // the folder after the temporary one's path, as the boxes show it
    const char* why = nullptr; // a warning's line on the folder itself, when there is one
    Box box = Box::None;
    // Compared for a load error; a warning carries no number.
    int number = 0;
    QString source{};
    // Each of these must occur in the fourth line of an error box, the one after the fixed head.
    QStringList told{}; // what the description must name
    // An @ in these stands for the searched folder, since its path is known only when the test
    // runs.
    QStringList next{}; // what the next step under a load error must name; none: no next step
    // Show also goes with a load error. A missing file is what gives EndProgram.
    frmDBClean::LoadResult result = frmDBClean::LoadResult::Show;
    // How often the window called the engine factory. It is 1 even when the password setting is
    // missing, because the engine is pointed at the workgroup file before that failure shows.
    int engines = 1;
    // The name as spelled on disk: for a file "Za_Zelph.Mdw" the engine must hold that spelling,
    // not the standard one. Empty when no engine is made.
    QString systemDB = QStringLiteral("ZA_ZELPH.mdw"); // the file the engine was pointed at
    // True with database false means the sign-in went through and opening the card database then
    // failed, as with a text file in its place.
    bool workspace = false;
    bool database = false;
};

// The folder cannot be searched for the scope of the object: no rights for anyone, and root
// acting as the user "nobody" meanwhile.
class Unsearchable {
public:
    // The rights go first and the change of user second: once acting as "nobody", the process
    // could no longer change the mode of a folder it does not own.
    explicit Unsearchable(const std::string& folder) : folder_(folder) {
        ::chmod(folder_.c_str(), 0);
        // Mode 0 alone does not stop root, who may search a folder whatever its mode; hence the
        // other user.
        as_.enter();
    }
    // Undoes the constructor in reverse. The original user must be back before chmod, and the
    // folder needs its rights again so that later checks and the removal of the temporary folder
    // can enter it.
    ~Unsearchable() {
        as_.leave();
        ::chmod(folder_.c_str(), 0700);
    }
    // True when searching the folder is really refused. AT_EACCESS asks for the effective user,
    // the one file calls are judged by; without it the real user would be asked. Callers skip the
    // test when this is false.
    bool holds() const { return ::faccessat(AT_FDCWD, folder_.c_str(), X_OK, AT_EACCESS) != 0; }

private:
    // A copy, so that the destructor can restore the folder whatever became of the caller's
    // string.
    std::string folder_;
    fixtures::AsNobody as_;
};

// A file that is not there: the program ends before it makes an engine.
Case notFound(Case c) {
    // These three replace whatever the row gave, while its box, entries and folder stay. An empty
    // systemDB belongs with zero engines, as formLoad demands it when no engine was made.
    c.result = frmDBClean::LoadResult::EndProgram;
    c.engines = 0;
    c.systemDB.clear();
    return c;
}

// True for a file or a folder, following links. Any failure of stat counts as absent, not just a
// missing name.
bool exists(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0;
}

// Puts one entry into the folder: "NAME=KIND".
void place(const std::string& folder, const QString& entry) {
    // "ZA_ZELPH.mdw=wg" splits into the name "ZA_ZELPH.mdw" and the kind "wg". An entry without
    // "=" has an empty kind and ends in the failure below.
    const std::string path = folder + "/" + entry.section('=', 0, 0).toStdString();
    const QString kind = entry.section('=', 1);
    if (kind == "db") {
        // The single name in the first list is the one record that formLoad later counts in
        // Card_Info.
        fixtures::createCardDatabase(path, {"A"}, {"A", "orphan"});
    } else if (kind == "db without Card_Picture") {
        // The schema given here has Card_Info alone, so the second list must be empty: there is no
        // Card_Picture table to fill.
        fixtures::createCardDatabase(path, {"A"}, {},
                                     "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY);");
    } else if (kind == "wg") {
        fixtures::createWorkgroup(path);
    } else if (kind == "wg of another account") {
        // A valid workgroup file that lacks the account ZA_ENTITY, so the file is accepted and the
        // sign-in is what fails.
        fixtures::createWorkgroup(path, "ZA_OTHER");
    } else if (kind == "text") {
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Neither a SQLite database nor a workgroup file, so it serves as the bad copy of both.
        f.write("ZA_ENTITY\r\n");
    } else if (kind == "dir") {
        QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    } else {
        // A misspelt kind in a table must fail here; otherwise the folder would lack a file and
        // the row might pass for the wrong reason. The macro returns from this function, not from
        // the calling test.
        QFAIL(qPrintable("unknown entry " + entry));
    }
}

// A start that the user helps along: folders chosen and passwords typed, answered by the
// recording chooser and dialog. Folders are named inside the temporary one.
struct Helped {
    const char* name;
    QStringList start{};                              // what the folder searched first holds
    std::vector<bool> choices{};                      // "Choose Folder..." pressed, in turn
    std::vector<std::optional<std::string>> chosen{}; // the chooser's answers; nothing: Cancel
    // The password setting, as the real settings read it: the key account/password, the
    // keyring's entry, the variable.
    const char* key = nullptr;
    const char* inKeyring = nullptr;
    const char* variable = nullptr;
    bool keyring = true;                                        // a keyring answers
    std::vector<std::optional<PasswordPrompt::Answer>> typed{}; // the dialog's; nothing: Cancel
    QStringList boxes{};    // "mdb" or "mdw" for each File Not Found, else the error's number
    QStringList refusals{}; // what the dialog said above the field, each time it asked
    QString hint{};         // how the informative text of the last box begins
    frmDBClean::LoadResult result = frmDBClean::LoadResult::Show;
    bool database = true;
    const char* storedFolder = nullptr; // the key database/folder afterwards, when set
    // What the key account/password and the keyring's entry hold afterwards; nothing: none.
    const char* keyAfter = nullptr;
    const char* keyringAfter = nullptr;
};

// What each folder of the table holds.
const QStringList kBoth{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg"};
// helpedStart creates all of these beside the start folder for each row, whether the row chooses
// them or not.
const std::map<std::string, QStringList> kFolders{
    {"good", kBoth}, {"half", {"ZA_ZELPH.mdb=db"}}, {"empty", {}}};

} // namespace

// Lets Case and Helped travel through QVariant, which addColumn and QFETCH need. The macro has to
// stand outside any namespace and after the full definition of the type.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Helped)

class tst_FormLoad : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name. initTestCase runs once before the first test, cleanup
    // after each row, and a slot ending in _data supplies the rows for the test it is named after.
    void initTestCase();
    void cleanup();

    void formLoad_data();
    void formLoad();
    void helpedStart_data();
    void helpedStart();
    void folderSetting_data();
    void folderSetting();
    void folderStored_data();
    void folderStored();

private:
    QTemporaryDir config_;
    std::unique_ptr<fixtures::PrivateKeyring> keyring_;
};

void tst_FormLoad::initTestCase() {
    // A keyring of the suite's own, before anything uses D-Bus.
    keyring_ = std::make_unique<fixtures::PrivateKeyring>();
    QVERIFY2(keyring_->running(), qPrintable(keyring_->why()));
    // The settings this suite reads and writes are its own; set before the first QSettings.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qunsetenv("VAVEZUZODUDIVU_FOLDER");
}

// Runs after a failed row too, so a variable set by folderSetting cannot reach the next row even
// if the test returned early.
void tst_FormLoad::cleanup() {
    qunsetenv("VAVEZUZODUDIVU_FOLDER");
    // The window is local to its test, so by now it is gone; a top-level widget still listed here
    // was left behind by the start.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_FormLoad::formLoad_data() {
    QTest::addColumn<Case>("c");

    const std::string wrong = kWrongPassword;
    const QStringList both{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg"};

    const Case cases[] = {
        {.name = "both files: opens", .entries = both, .workspace = true, .database = true},
        notFound({.name = "neither file", .box = Box::DatabaseWarning}),
        notFound({.name = "only the database",
                  .entries = {"ZA_ZELPH.mdb=db"},
                  .box = Box::WorkgroupWarning}),
        notFound({.name = "only the workgroup file",
                  .entries = {"ZA_ZELPH.mdw=wg"},
                  .box = Box::DatabaseWarning}),
        notFound({.name = "a folder named ZA_ZELPH.mdb",
                  .entries = {"ZA_ZELPH.mdb=dir", "ZA_ZELPH.mdw=wg"},
                  .box = Box::DatabaseWarning}),
        notFound({.name = "a folder named ZA_ZELPH.mdw",
                  .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=dir"},
                  .box = Box::WorkgroupWarning}),
        {.name = "names in other cases: opens",
         .entries = {"za_zelph.MDB=db", "Za_Zelph.Mdw=wg"},
         .systemDB = "Za_Zelph.Mdw",
         .workspace = true,
         .database = true},
        {.name = "two workgroup names, the exact one real: opens",
         .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg", "za_zelph.mdw=text"},
         .workspace = true,
         .database = true},
        {.name = "two workgroup names, the exact one not a workgroup: it is still the one used",
         .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=text", "za_zelph.mdw=wg"},
         .box = Box::LoadError,
         .number = db::errc::NotAWorkgroupFile,
         .source = "Workspace",
         .told = {"ZA_ZELPH.mdw"}},
        {.name = "wrong password",
         .entries = both,
         .password = wrong,
         .box = Box::LoadError,
         .number = db::errc::SignInRefused,
         .source = "Workspace",
         .told = {"refused"}},
        {.name = "empty password",
         .entries = both,
         .password = "",
         .box = Box::LoadError,
         .number = db::errc::SignInRefused,
         .source = "Workspace",
         .told = {"refused"}},
        {.name = "unknown account",
         .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg of another account"},
         .box = Box::LoadError,
         .number = db::errc::SignInRefused,
         .source = "Workspace",
         .told = {"refused"}},
        {.name = "no password setting",
         .entries = both,
         .password = std::nullopt,
         .box = Box::LoadError,
         .number = db::errc::PasswordNotSet,
         .source = "Settings",
         .told = {"ZA_ENTITY", "VAVEZUZODUDIVU_PASSWORD", "account/password"}},
        {.name = "card database is a text file",
         .entries = {"ZA_ZELPH.mdb=text", "ZA_ZELPH.mdw=wg"},
         .box = Box::LoadError,
         .number = SQLITE_NOTADB,
         .source = "Database",
         .told = {"ZA_ZELPH.mdb"},
         .next = {"The file ZA_ZELPH.mdb in the folder @ is no database the cleaner can read",
                  "Put a good copy of the card database there",
                  "To use another folder, name it with --folder, or set VAVEZUZODUDIVU_FOLDER"},
         .workspace = true},
        {.name = "workgroup file is a text file",
         .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=text"},
         .box = Box::LoadError,
         .number = db::errc::NotAWorkgroupFile,
         .source = "Workspace",
         .told = {"ZA_ZELPH.mdw"}},
        {.name = "workgroup file is a card database",
         .entries = {"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=db"},
         .box = Box::LoadError,
         .number = db::errc::NotAWorkgroupFile,
         .source = "Workspace",
         .told = {"ZA_ZELPH.mdw"}},
        {.name = "read-only card database",
         .entries = both,
         .readOnly = true,
         .box = Box::LoadError,
         .number = db::errc::DatabaseReadOnly,
         .source = "Database",
         .told = {"ZA_ZELPH.mdb"},
         .next = {"must write ZA_ZELPH.mdb", "the file ZA_ZELPH.mdb in @ may not be written by you",
                  "Give your user write permission"},
         .workspace = true},
        {.name = "card database without Card_Picture: open refused",
         .entries = {"ZA_ZELPH.mdb=db without Card_Picture", "ZA_ZELPH.mdw=wg"},
         .box = Box::LoadError,
         .number = db::errc::NotOfTheKind,
         .source = "Database",
         .told = {"ZA_ZELPH.mdb", "Card_Picture"},
         .workspace = true},
        // The folder setting points the cleaner at a folder of any name; each box names it.
        {.name = "another folder: opens",
         .entries = both,
         .folder = "cards",
         .workspace = true,
         .database = true},
        {.name = "a folder that is not valid UTF-8: opens",
         .entries = both,
         .folder = "caf\xe9",
         .workspace = true,
         .database = true},
        notFound({.name = "a folder that does not exist",
                  .folder = "gone",
                  .makeFolder = false,
                  .shown = "/gone",
                  .why = "That folder does not exist.",
                  .box = Box::DatabaseWarning}),
        notFound({.name = "a folder that is not valid UTF-8, the database only",
                  .entries = {"ZA_ZELPH.mdb=db"},
                  .folder = "caf\xe9",
                  .shown = "/caf\\xe9",
                  .box = Box::WorkgroupWarning}),
        // The name of a folder that cannot be searched is told as the boxes show names.
        {.name = "a folder not valid UTF-8 that cannot be searched",
         .entries = both,
         .folder = "caf\xe9",
         .searchable = false,
         .box = Box::LoadError,
         .number = db::errc::FileTestFailed,
         .source = "FileTest",
         .told = {"Could not search the folder /", "/caf\\xe9 for ZA_ZELPH.mdb: "},
         .next = {"Give your user the right to read and search the folder @ (chmod u+rx)"},
         .engines = 0,
         .systemDB = {}},
        // After the right password: which file, why, and what to do.
        {.name = "a workgroup file this user may not read",
         .entries = both,
         .workgroupReadable = false,
         .box = Box::LoadError,
         .number = SQLITE_CANTOPEN,
         .source = "Workspace",
         .told = {"Could not open the workgroup file ZA_ZELPH.mdw"},
         .next = {"The cleaner may not read ZA_ZELPH.mdw in @: it belongs to root (uid 0) with "
                  "mode 0600, and the cleaner reads it as you, nobody (uid 65534), as any other "
                  "program of yours would.",
                  "chmod a+r"}},
        notFound({.name = "a folder with a line break, the workgroup file only",
                  .entries = {"ZA_ZELPH.mdw=wg"},
                  .folder = "two\nlines",
                  .shown = "/two\\nlines",
                  .box = Box::DatabaseWarning}),
    };
    for (const Case& c : cases)
        QTest::newRow(c.name) << c;
}

void tst_FormLoad::formLoad() {
    QFETCH(Case, c);

    fixtures::AppDir dir;
    const std::string folder = c.folder.empty() ? dir.path() : dir.file(c.folder);
    if (c.makeFolder && !c.folder.empty())
        QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    for (const QString& e : c.entries)
        place(folder, e);
    const std::vector<std::string> before = fixtures::entries(folder);

    fixtures::RecordingMessageBoxes boxes;
    int engineCalls = 0;
    std::shared_ptr<db::DBEngine> engine;
    const std::optional<std::string> secret = c.password;
    frmDBClean window({folder, [secret] { return secret; },
                       [&] {
                           ++engineCalls;
                           engine = std::make_shared<db::DBEngine>();
                           return engine;
                       },
                       &boxes});

    frmDBClean::LoadResult loaded;
    if (!c.workgroupReadable) {
        // The workgroup file stays root's with mode 0600, and the cleaner runs as nobody.
        fixtures::AsNobody as;
        if (!as.holds())
            QSKIP("No other user to be here.");
        ::chmod(dir.workgroup().c_str(), 0600);
        as.enterOwning(folder, {dir.database()});
        loaded = window.Form_Load();
    } else if (!c.searchable) {
        const Unsearchable guard(folder);
        if (!guard.holds())
            QSKIP("No way to make a folder unsearchable for this user here.");
        loaded = window.Form_Load();
    } else if (c.readOnly) {
        fixtures::Unwritable::shareForReading(dir.workgroup());
        fixtures::Unwritable guard(dir.path(), dir.database(), true);
        if (!guard.holds())
            QSKIP("No way to make a file read-only for this user here.");
        loaded = window.Form_Load();
    } else {
        loaded = window.Form_Load();
    }

    QCOMPARE(loaded, c.result);
    QCOMPARE(engineCalls, c.engines);
    if (engine) {
        const std::string pointed = engine->SystemDB();
        QCOMPARE(QString::fromStdString(db::baseName(pointed)), c.systemDB);
        QCOMPARE(db::folderOf(pointed), folder);
    } else {
        QVERIFY(c.systemDB.isEmpty());
    }
    QCOMPARE(bool(window.handles().workspace), c.workspace);
    QCOMPARE(bool(window.handles().database), c.database);
    if (window.handles().workspace)
        QCOMPARE(window.handles().workspace->UserName(), std::string("ZA_ENTITY"));
    QVERIFY(!window.isVisible());

    if (c.box == Box::None) {
        QCOMPARE(boxes.boxes.size(), std::size_t(0));
        // The database handle is the card database that was found, ready to be read.
        QVERIFY(QString::fromStdString(db::baseName(window.handles().database->path()))
                    .startsWith("za_zelph.mdb", Qt::CaseInsensitive));
        QCOMPARE(db::folderOf(window.handles().database->path()), folder);
        auto rs = window.handles().database->OpenRecordset("SELECT Card_Name FROM Card_Info");
        QCOMPARE(rs->RecordCount(), std::int64_t(1));
        return;
    }
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    const auto& shown = boxes.boxes.front();
    if (c.password && !c.password->empty())
        QVERIFY2(!shown.text.contains(QString::fromStdString(*c.password)), qPrintable(shown.text));
    switch (c.box) {
    case Box::DatabaseWarning:
    case Box::WorkgroupWarning: {
        QCOMPARE(shown.icon, Icon::Warning);
        QCOMPARE(shown.title, kWarningTitle);
        QCOMPARE(shown.text, c.box == Box::DatabaseWarning ? fixtures::kDatabaseMissingText
                                                           : fixtures::kWorkgroupMissingText);
        // Under it, apart: where the cleaner looked, what is wrong with that folder, what chose
        // it, the command that makes a missing workgroup file, and how to look elsewhere.
        const QString searched = QString::fromStdString(dir.path()) + QString::fromUtf8(c.shown);
        QStringList lines{QStringLiteral("The cleaner looked in the folder %1.").arg(searched)};
        if (c.why)
            lines << QString::fromUtf8(c.why);
        lines << QStringLiteral("No setting chose a folder, so it is the program's own folder.");
        if (c.box == Box::WorkgroupWarning) {
            // A path with a backslash is quoted for the shell it is to be pasted into.
            const QString file = searched + QStringLiteral("/ZA_ZELPH.mdw");
            lines << QStringLiteral("To make the workgroup file there and store its password: "
                                    "VAVEZuzOdudivu-workgroup --remember %1 ZA_ENTITY")
                         .arg(file.contains('\\') ? "'" + file + "'" : file);
        }
        lines << QStringLiteral("To use another folder, name it with --folder, or set "
                                "VAVEZUZODUDIVU_FOLDER, or the key database/folder in %1.")
                     .arg(fixtures::settingsFile());
        QCOMPARE(shown.informative, lines.join(QStringLiteral("\r\n")));
        QCOMPARE(shown.offered, QString()); // no chooser: nothing more to offer
        // A missing file makes nothing: no log, no journal, no folder.
        QCOMPARE(fixtures::entries(folder), before);
        QCOMPARE(exists(folder), c.makeFolder);
        break;
    }
    default: {
        QCOMPARE(shown.icon, Icon::None);
        QCOMPARE(shown.title, QString()); // the application title then applies
        // The next step, apart, naming the folder where it must (@ in the table).
        if (c.next.isEmpty())
            QCOMPARE(shown.informative, QString());
        for (const QString& n : c.next)
            QVERIFY2(shown.informative.contains(
                         QString(n).replace('@', QString::fromStdString(db::printable(folder)))),
                     qPrintable(shown.informative));
        const QString head = QStringLiteral("Error: %1\r\nLocation: %2 MODULE.Form_Load\r\n0\r\n")
                                 .arg(c.number)
                                 .arg(c.source);
        QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
        const QString description = shown.text.mid(head.size());
        QVERIFY(!description.isEmpty());
        QVERIFY(!description.contains('\r') && !description.contains('\n'));
        for (const QString& t : c.told)
            QVERIFY2(description.contains(t), qPrintable(description));
        break;
    }
    }
}

void tst_FormLoad::helpedStart_data() {
    QTest::addColumn<Helped>("c");
    const char* const right = fixtures::kPassword.c_str();
    const char* const wrong = kWrongPassword.c_str();
    using Answer = PasswordPrompt::Answer;
    const QString again2 = messages::passwordRefused(2);
    const QString again3 = messages::passwordRefused(3);
    const QString keyRefused = messages::storedPasswordRefused(messages::PasswordFrom::Key);
    const QString keyringRefused = messages::storedPasswordRefused(messages::PasswordFrom::Keyring);
    const Helped cases[] = {
        {.name = "chosen folder holds both: stored, and the start goes on there",
         .choices = {true},
         .chosen = {"good"},
         .key = right,
         .boxes = {"mdb"},
         .storedFolder = "good",
         .keyAfter = right},
        {.name = "chosen folder without the workgroup file: told, and offered again",
         .choices = {true, true},
         .chosen = {"half", "good"},
         .key = right,
         .boxes = {"mdb", "mdw"},
         .storedFolder = "good",
         .keyAfter = right},
        {.name = "chooser cancelled: the end, as after OK",
         .choices = {true},
         .chosen = {std::nullopt},
         .key = right,
         .boxes = {"mdb"},
         .result = frmDBClean::LoadResult::EndProgram,
         .database = false,
         .keyAfter = right},
        {.name = "OK: the end",
         .choices = {false},
         .key = right,
         .boxes = {"mdb"},
         .result = frmDBClean::LoadResult::EndProgram,
         .database = false,
         .keyAfter = right},
        {.name = "chosen folder with a wrong password setting: stored all the same",
         .choices = {true},
         .chosen = {"good"},
         .key = wrong,
         .boxes = {"mdb", QString::number(db::errc::SignInRefused)},
         .refusals = {keyRefused},
         .hint = "The password came from the key account/password in @conf, which the workgroup "
                 "file refused: change the key to the password of ZA_ENTITY, or remove the line",
         .database = false,
         .storedFolder = "good",
         .keyAfter = wrong},
        {.name = "password right: in the keyring",
         .start = kBoth,
         .typed = {Answer{right, false}},
         .refusals = {""}},
        {.name = "password wrong, then right, in the same dialog",
         .start = kBoth,
         .typed = {Answer{wrong, false}, Answer{right, false}},
         .refusals = {"", again2}},
        {.name = "password wrong three times: the load error, and no command that rewrites the "
                 "workgroup file",
         .start = kBoth,
         .typed = {Answer{wrong, false}, Answer{wrong, false}, Answer{wrong, false}},
         .boxes = {QString::number(db::errc::SignInRefused)},
         .refusals = {"", again2, again3},
         .hint = "The password was typed in the password dialog, and the workgroup file refused "
                 "it. Starting the cleaner again, or Change Password... in the window's menu, "
                 "asks again.",
         .database = false},
        {.name = "password remembered: in the keyring, not in the file",
         .start = kBoth,
         .typed = {Answer{right, true}},
         .refusals = {""},
         .keyringAfter = right},
        {.name = "password remembered, no keyring answers: in the settings file, as the dialog "
                 "said",
         .start = kBoth,
         .keyring = false,
         .typed = {Answer{right, true}},
         .refusals = {""},
         .keyAfter = right},
        {.name = "remembered after a wrong try: the right one is stored",
         .start = kBoth,
         .typed = {Answer{wrong, true}, Answer{right, true}},
         .refusals = {"", again2},
         .keyringAfter = right},
        {.name = "a wrong password remembered: nothing stored",
         .start = kBoth,
         .typed = {Answer{wrong, true}, Answer{wrong, true}, std::nullopt},
         .boxes = {QString::number(db::errc::SignInRefused)},
         .refusals = {"", again2, again3},
         .database = false},
        {.name = "dialog cancelled: no password, and a new start asks again",
         .start = kBoth,
         .typed = {std::nullopt},
         .boxes = {QString::number(db::errc::PasswordNotSet)},
         .refusals = {""},
         .database = false},
        {.name = "the key's password refused: the dialog, and the one typed remembered anew in "
                 "the keyring",
         .start = kBoth,
         .key = wrong,
         .typed = {Answer{right, true}},
         .refusals = {keyRefused},
         .keyringAfter = right},
        {.name = "the key's password refused, then typed and not remembered: the key stays",
         .start = kBoth,
         .key = wrong,
         .typed = {Answer{wrong, false}, Answer{right, false}},
         .refusals = {keyRefused, again2},
         .keyAfter = wrong},
        {.name = "the keyring's password refused: the dialog, and remembered anew there",
         .start = kBoth,
         .inKeyring = wrong,
         .typed = {Answer{right, true}},
         .refusals = {keyringRefused},
         .keyringAfter = right},
        {.name = "the key's password refused, no keyring answers: remembered anew in the file",
         .start = kBoth,
         .key = wrong,
         .keyring = false,
         .typed = {Answer{right, true}},
         .refusals = {keyRefused},
         .keyAfter = right},
        {.name = "the keyring's password right: no dialog",
         .start = kBoth,
         .inKeyring = right,
         .keyringAfter = right},
        {.name = "the key comes before the keyring",
         .start = kBoth,
         .key = right,
         .inKeyring = wrong,
         .keyAfter = right,
         .keyringAfter = wrong},
        {.name = "the variable's password refused: no dialog, the variable is the user's to "
                 "change",
         .start = kBoth,
         .variable = wrong,
         .typed = {Answer{right, false}},
         .boxes = {QString::number(db::errc::SignInRefused)},
         .hint = "The password came from the environment variable VAVEZUZODUDIVU_PASSWORD, which "
                 "the workgroup file refused: change it, or unset it",
         .database = false},
        {.name = "a chosen folder, then the password",
         .choices = {true},
         .chosen = {"good"},
         .typed = {Answer{right, true}},
         .boxes = {"mdb"},
         .refusals = {""},
         .storedFolder = "good",
         .keyringAfter = right},
    };
    for (const Helped& c : cases)
        QTest::newRow(c.name) << c;
}

void tst_FormLoad::helpedStart() {
    QFETCH(Helped, c);
    QFile::remove(fixtures::settingsFile());
    QVERIFY(keyring_->clear());
    QVERIFY(keyring_->answer(true));
    if (c.key) {
        fixtures::writeSettingsFile("[account]\npassword=" + QByteArray(c.key) + "\n");
        QVERIFY(
            QFile::setPermissions(fixtures::settingsFile(), QFile::ReadOwner | QFile::WriteOwner));
    }
    if (c.inKeyring)
        QVERIFY(keyring_->setEntry(c.inKeyring));
    QVERIFY(keyring_->answer(c.keyring));
    settings::forgetPasswordFromEnvironment();
    if (c.variable)
        qputenv("VAVEZUZODUDIVU_PASSWORD", c.variable);
    fixtures::AppDir dir;
    const std::string start = dir.file("start");
    QVERIFY(::mkdir(start.c_str(), 0700) == 0);
    for (const QString& e : c.start)
        place(start, e);
    for (const auto& [name, entries] : kFolders) {
        QVERIFY(::mkdir(dir.file(name).c_str(), 0700) == 0);
        for (const QString& e : entries)
            place(dir.file(name), e);
    }

    fixtures::RecordingMessageBoxes boxes;
    boxes.choices = c.choices;
    fixtures::RecordingFolderChooser chooser;
    for (const auto& folder : c.chosen)
        chooser.answers.push_back(folder ? std::optional(dir.file(*folder)) : std::nullopt);
    fixtures::RecordingPasswordPrompt prompt;
    prompt.answers = c.typed;
    int engineCalls = 0;
    frmDBClean window({.folder = start,
                       .password = &settings::accountPassword,
                       .engine =
                           [&] {
                               ++engineCalls;
                               return std::make_shared<db::DBEngine>();
                           },
                       .boxes = &boxes,
                       .folderSource = settings::FolderSource::Key,
                       .passwordFrom = &messages::passwordFromSettings,
                       .chooser = &chooser,
                       .prompt = &prompt});
    QCOMPARE(window.Form_Load(), c.result);
    qunsetenv("VAVEZUZODUDIVU_PASSWORD");
    settings::forgetPasswordFromEnvironment();

    // Each box in turn: a warning offers the chooser and names the folder it searched, a chosen
    // one as such; an error at start has its four lines.
    QStringList seen;
    std::string searched = start;
    for (std::size_t i = 0; i < boxes.boxes.size(); ++i) {
        const auto& b = boxes.boxes[i];
        if (b.title == kWarningTitle) {
            const bool database = b.text == fixtures::kDatabaseMissingText;
            QVERIFY(database || b.text == fixtures::kWorkgroupMissingText);
            seen << (database ? "mdb" : "mdw");
            QCOMPARE(b.icon, Icon::Warning);
            QCOMPARE(b.offered, QStringLiteral("Choose Folder..."));
            // First the folder searched and the way forward, before the details.
            QVERIFY2(b.informative.startsWith("The cleaner looked in the folder " +
                                              QString::fromStdString(searched) +
                                              ".\r\nChoose Folder... looks in another folder "
                                              "and stores it in the key database/folder; the "
                                              "files need not be moved.\r\n"),
                     qPrintable(b.informative));
            QVERIFY2(b.informative.contains(i == 0 ? "The key database/folder in "
                                                   : "It is the folder you chose."),
                     qPrintable(b.informative));
            if (i < chooser.startedIn.size()) {
                QCOMPARE(chooser.startedIn[i], searched);
                if (i < c.chosen.size() && c.chosen[i])
                    searched = dir.file(*c.chosen[i]);
            }
        } else {
            seen << b.text.section(QStringLiteral("\r\n"), 0, 0).mid(7);
            QCOMPARE(b.icon, Icon::None);
            QCOMPARE(b.offered, QString());
        }
    }
    QCOMPARE(seen, c.boxes);
    QCOMPARE(prompt.refusals, c.refusals);
    for (const std::string& f : prompt.folders)
        QCOMPARE(f, searched);
    // Beside "Remember it": where it would go, each time the dialog asked.
    for (const QString& said : std::as_const(prompt.remembering))
        QVERIFY2(c.keyring
                     ? said == QStringLiteral("Stored in the desktop's keyring.")
                     : said.startsWith("No desktop keyring answers here, so it is stored in " +
                                       fixtures::settingsFile() + ", readable by you alone."),
                 qPrintable(said));
    if (!c.hint.isEmpty()) {
        const QString hint = QString(c.hint).replace("@conf", fixtures::settingsFile());
        QVERIFY2(boxes.boxes.back().informative.startsWith(hint),
                 qPrintable(boxes.boxes.back().informative));
    }
    for (const auto& b : boxes.boxes)
        QVERIFY2(!b.informative.contains("--remember") || b.title == kWarningTitle,
                 qPrintable(b.informative));
    // A cancelled dialog says first that a new start asks again.
    if (c.boxes.contains(QString::number(db::errc::PasswordNotSet)))
        QVERIFY2(boxes.boxes.back().text.contains(
                     "0\r\nThe password dialog was cancelled: starting the cleaner again asks "
                     "again"),
                 qPrintable(boxes.boxes.back().text));
    QCOMPARE(bool(window.handles().database), c.database);
    if (c.database)
        QCOMPARE(db::folderOf(window.handles().database->path()), searched);
    QVERIFY(engineCalls <= 1);
    QCOMPARE(engineCalls, c.result == frmDBClean::LoadResult::Show ? 1 : 0);

    // What the settings file and the keyring hold now, read as the next start reads them.
    QVERIFY(keyring_->answer(true));
    QSettings stored(fixtures::settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value("database/folder").toString(),
             c.storedFolder ? QString::fromStdString(dir.file(c.storedFolder)) : QString());
    QCOMPARE(stored.value("account/password").toString(), QString::fromUtf8(c.keyAfter));
    QCOMPARE(keyring_->entry(), c.keyringAfter ? std::optional<QByteArray>(c.keyringAfter)
                                               : std::optional<QByteArray>());
    if (QFile::exists(fixtures::settingsFile()))
        QCOMPARE(QFileInfo(fixtures::settingsFile()).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
    else
        QVERIFY(!c.storedFolder && !c.keyAfter);
}

void tst_FormLoad::folderSetting_data() {
    QTest::addColumn<QByteArray>("variable"); // VAVEZUZODUDIVU_FOLDER; null: not set
    QTest::addColumn<QByteArray>("settings"); // the settings file; null: none
    QTest::addColumn<QByteArray>("expected"); // the folder's bytes; null: refused
    // A null array, which folderSetting tells apart from QByteArray(""): null leaves the variable
    // unset, while an empty one sets it to the empty string.
    const QByteArray unset;
    const QByteArray key = "[database]\nfolder=/srv/cards\n";

    QTest::newRow("neither: the application folder") << unset << unset << kAppDir;
    QTest::newRow("a settings file without the key")
        << unset << QByteArray("[account]\npassword=x\n") << kAppDir;
    QTest::newRow("the settings key") << unset << key << QByteArray("/srv/cards");
    QTest::newRow("the variable before the key")
        << QByteArray("/env/cards") << key << QByteArray("/env/cards");
    // The variable does exist here with no content, and the key must still win.
    QTest::newRow("an empty variable counts as not set")
        << QByteArray("") << key << QByteArray("/srv/cards");
    QTest::newRow("the variable's bytes as they are, not UTF-8")
        << QByteArray("/srv/caf\xe9") << unset << QByteArray("/srv/caf\xe9");
    QTest::newRow("a key in UTF-8") << unset << QByteArray("[database]\nfolder=/srv/k\xc3\xa6rt\n")
                                    << QByteArray("/srv/k\xc3\xa6rt");
    // The quotes keep the comma part of a single string. In the next row the same value without
    // them is split into a list by QSettings, and the program must refuse it rather than take one
    // half.
    QTest::newRow("a quoted key with a comma")
        << unset << QByteArray("[database]\nfolder=\"/srv/a,b\"\n") << QByteArray("/srv/a,b");
    QTest::newRow("a key read as a list is refused")
        << unset << QByteArray("[database]\nfolder=/srv/a,b\n") << QByteArray();
    // No shell reads the settings file: the program takes ~/ as one would.
    QTest::newRow("a key starting ~/ is in the home folder")
        << unset << QByteArray("[database]\nfolder=~/cards\n") << QByteArray("@home/cards");
    QTest::newRow("a key of ~ alone is the home folder")
        << unset << QByteArray("[database]\nfolder=~\n") << QByteArray("@home");
    // The @cwd and @home in the expected values are replaced in folderSetting, since both folders
    // depend on where and by whom the test is run.
    QTest::newRow("a relative key, from the current folder")
        << unset << QByteArray("[database]\nfolder=e1\n") << QByteArray("@cwd/e1");
    QTest::newRow("a relative variable, from the current folder")
        << QByteArray("./e1") << key << QByteArray("@cwd/e1");
    QTest::newRow("~ inside a variable is the shell's business")
        << QByteArray("/srv/~/x") << unset << QByteArray("/srv/~/x");
}

void tst_FormLoad::folderSetting() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, expected);

    QFile::remove(fixtures::settingsFile());
    // Tests for null and not for empty, in keeping with the meaning of the columns.
    if (!settings.isNull())
        fixtures::writeSettingsFile(settings);
    if (!variable.isNull())
        qputenv("VAVEZUZODUDIVU_FOLDER", variable);
    expected.replace("@home", QFile::encodeName(QDir::homePath()));
    expected.replace("@cwd", QFile::encodeName(QDir::currentPath()));
    try {
        const std::string folder = settings::databaseFolder(kAppDir.toStdString());
        // Reached when nothing was thrown. If the row expected a refusal, the test fails here and
        // prints the folder that was returned.
        QVERIFY2(!expected.isNull(), folder.c_str());
        QCOMPARE(QByteArray::fromStdString(folder), expected);
    } catch (const db::Error& e) {
        // The opposite case: an error where a folder was expected fails and prints its
        // description.
        QVERIFY2(expected.isNull(), e.description().c_str());
        QCOMPARE(e.number(), db::errc::SettingNotText);
        QCOMPARE(e.source(), std::string("Settings"));
        const QString description = QString::fromStdString(e.description());
        QVERIFY2(description.contains("The key database/folder in " + fixtures::settingsFile()),
                 qPrintable(description));
        // Advice for the key it is about, not for the password.
        QVERIFY2(description.contains("Quote the value, as in folder=\"/data/a,b\""),
                 qPrintable(description));
        QVERIFY2(!description.contains("password"), qPrintable(description));
    }
}

// A chosen folder as the settings code stores it, read back by the next start.
void tst_FormLoad::folderStored_data() {
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("stored");
    QTest::newRow("plain") << QByteArray("/srv/cards") << true;
    QTest::newRow("a comma") << QByteArray("/srv/a,b") << true;
    // Characters with a meaning of their own in the settings file, and a blank that trimming would
    // lose, must come back unchanged.
    QTest::newRow("quotes, a backslash, a blank at the end")
        << QByteArray("/srv/\"x\" \\y ") << true;
    QTest::newRow("UTF-8") << QByteArray("/srv/k\xc3\xa6rt") << true;
    // The key is stored as text, which cannot carry this byte, so the store has to fail instead of
    // writing a changed path.
    QTest::newRow("not UTF-8: refused") << QByteArray("/srv/caf\xe9") << false;
}

void tst_FormLoad::folderStored() {
    QFETCH(QByteArray, folder);
    QFETCH(bool, stored);
    // The other key is there to show that storing a folder, or refusing to, leaves the rest of the
    // file alone.
    fixtures::writeSettingsFile("[account]\npassword=kept\n");
    try {
        settings::storeDatabaseFolder(folder.toStdString());
        QVERIFY(stored);
    } catch (const db::Error& e) {
        QVERIFY2(!stored, e.description().c_str());
        QCOMPARE(e.number(), db::errc::SettingsNotWritten);
        // The error must point to the variable, which does take a path's bytes as they are and so
        // can name this folder.
        QVERIFY2(e.description().find("VAVEZUZODUDIVU_FOLDER") != std::string::npos,
                 e.description().c_str());
    }
    // Relies on the variable being unset, since it would come before the key. After a refusal no
    // key was written, so the fallback is returned.
    const std::string read = settings::databaseFolder(kAppDir.toStdString());
    QCOMPARE(QByteArray::fromStdString(read), stored ? folder : kAppDir);
    // The rest of the file stays; one written is the user's alone.
    QCOMPARE(settings::accountPassword(), std::optional<std::string>("kept"));
    // After a refusal the file is still the one the fixture wrote, and its rights say nothing
    // about the code under test.
    if (stored)
        QCOMPARE(QFileInfo(fixtures::settingsFile()).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
    QFile::remove(fixtures::settingsFile());
}

// Makes the QApplication that the window needs, then runs the slots. The class is declared in this
// source file and not in a header, so its moc output has to be included after it.
QTEST_MAIN(tst_FormLoad)
#include "tst_formload.moc"
