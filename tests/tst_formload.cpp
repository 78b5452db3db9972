// The opening sequence as the window runs it: which box a user sees for each state of the
// application folder, whether the program goes on, whether the engine was ever made, and which
// handles the window keeps.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Workgroup.h"
#include "policy/Settings.h"
#include "tests/support/Unwritable.h"
#include "tests/support/WindowFixtures.h"
#include "window/frmDBClean.h"

namespace {

using Icon = MessageBoxes::Icon;

enum class Box { None, DatabaseWarning, WorkgroupWarning, LoadError };

const QString kWarningTitle = QStringLiteral("File Not Found");

const std::string kWrongPassword = "Saffron-Gate-60417";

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
    const char* shown = ""; // the folder after the temporary one's path, as the boxes show it
    Box box = Box::None;
    int number = 0;
    QString source{};
    QStringList told{}; // what the description must name
    frmDBClean::LoadResult result = frmDBClean::LoadResult::Show;
    int engines = 1;
    QString systemDB = QStringLiteral("ZA_ZELPH.mdw"); // the file the engine was pointed at
    bool workspace = false;
    bool database = false;
};

// The folder cannot be searched for the scope of the object: no rights for anyone, and root
// acting as the user "nobody" meanwhile.
class Unsearchable {
public:
    explicit Unsearchable(const std::string& folder) : folder_(folder) {
        ::chmod(folder_.c_str(), 0);
        as_.enter();
    }
    ~Unsearchable() {
        as_.leave();
        ::chmod(folder_.c_str(), 0700);
    }
    bool holds() const { return ::faccessat(AT_FDCWD, folder_.c_str(), X_OK, AT_EACCESS) != 0; }

private:
    std::string folder_;
    fixtures::AsNobody as_;
};

// A file that is not there: the program ends before it makes an engine.
Case notFound(Case c) {
    c.result = frmDBClean::LoadResult::EndProgram;
    c.engines = 0;
    c.systemDB.clear();
    return c;
}

bool exists(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0;
}

// Puts one entry into the folder: "NAME=KIND".
void place(const std::string& folder, const QString& entry) {
    const std::string path = folder + "/" + entry.section('=', 0, 0).toStdString();
    const QString kind = entry.section('=', 1);
    if (kind == "db") {
        fixtures::createCardDatabase(path, {"A"}, {"A", "orphan"});
    } else if (kind == "db without Card_Picture") {
        fixtures::createCardDatabase(path, {"A"}, {},
                                     "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY);");
    } else if (kind == "wg") {
        fixtures::createWorkgroup(path);
    } else if (kind == "wg of another account") {
        fixtures::createWorkgroup(path, "ZA_OTHER");
    } else if (kind == "text") {
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ZA_ENTITY\r\n");
    } else if (kind == "dir") {
        QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    } else {
        QFAIL(qPrintable("unknown entry " + entry));
    }
}

} // namespace

Q_DECLARE_METATYPE(Case)

class tst_FormLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void formLoad_data();
    void formLoad();
    void folderSetting_data();
    void folderSetting();

private:
    QTemporaryDir config_;
};

void tst_FormLoad::initTestCase() {
    // The settings this suite reads and writes are its own; set before the first QSettings.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qunsetenv("VAVEZUZODUDIVU_FOLDER");
}

void tst_FormLoad::cleanup() {
    qunsetenv("VAVEZUZODUDIVU_FOLDER");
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
         .workspace = true},
        {.name = "card database without Card_Picture: open refused",
         .entries = {"ZA_ZELPH.mdb=db without Card_Picture", "ZA_ZELPH.mdw=wg"},
         .box = Box::LoadError,
         .number = db::errc::NotACardDatabase,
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
         .engines = 0,
         .systemDB = {}},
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
    if (!c.searchable) {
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
        // Under it, apart: where the cleaner looked, and how to make it look elsewhere.
        QCOMPARE(shown.informative,
                 QStringLiteral("The cleaner looked in the folder %1.\r\nTo use another folder, "
                                "set VAVEZUZODUDIVU_FOLDER, or the key database/folder in %2.")
                     .arg(QString::fromStdString(dir.path()) + QString::fromUtf8(c.shown),
                          fixtures::settingsFile()));
        // A missing file makes nothing: no log, no journal, no folder.
        QCOMPARE(fixtures::entries(folder), before);
        QCOMPARE(exists(folder), c.makeFolder);
        break;
    }
    default: {
        QCOMPARE(shown.icon, Icon::None);
        QCOMPARE(shown.title, QString()); // the application title then applies
        QCOMPARE(shown.informative, QString());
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

void tst_FormLoad::folderSetting_data() {
    QTest::addColumn<QByteArray>("variable"); // VAVEZUZODUDIVU_FOLDER; null: not set
    QTest::addColumn<QByteArray>("settings"); // the settings file; null: none
    QTest::addColumn<QByteArray>("expected"); // the folder's bytes; null: refused
    const QByteArray unset;
    const QByteArray key = "[database]\nfolder=/srv/cards\n";

    QTest::newRow("neither: the application folder") << unset << unset << kAppDir;
    QTest::newRow("a settings file without the key")
        << unset << QByteArray("[account]\npassword=x\n") << kAppDir;
    QTest::newRow("the settings key") << unset << key << QByteArray("/srv/cards");
    QTest::newRow("the variable before the key")
        << QByteArray("/env/cards") << key << QByteArray("/env/cards");
    QTest::newRow("an empty variable counts as not set")
        << QByteArray("") << key << QByteArray("/srv/cards");
    QTest::newRow("the variable's bytes as they are, not UTF-8")
        << QByteArray("/srv/caf\xe9") << unset << QByteArray("/srv/caf\xe9");
    QTest::newRow("a key in UTF-8") << unset << QByteArray("[database]\nfolder=/srv/k\xc3\xa6rt\n")
                                    << QByteArray("/srv/k\xc3\xa6rt");
    QTest::newRow("a quoted key with a comma")
        << unset << QByteArray("[database]\nfolder=\"/srv/a,b\"\n") << QByteArray("/srv/a,b");
    QTest::newRow("a key read as a list is refused")
        << unset << QByteArray("[database]\nfolder=/srv/a,b\n") << QByteArray();
}

void tst_FormLoad::folderSetting() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, expected);

    QFile::remove(fixtures::settingsFile());
    if (!settings.isNull())
        fixtures::writeSettingsFile(settings);
    if (!variable.isNull())
        qputenv("VAVEZUZODUDIVU_FOLDER", variable);
    try {
        const std::string folder = settings::databaseFolder(kAppDir.toStdString());
        QVERIFY2(!expected.isNull(), folder.c_str());
        QCOMPARE(QByteArray::fromStdString(folder), expected);
    } catch (const db::Error& e) {
        QVERIFY2(expected.isNull(), e.description().c_str());
        QCOMPARE(e.number(), db::errc::SettingNotText);
        QCOMPARE(e.source(), std::string("Settings"));
        QVERIFY2(e.description().find("database/folder") != std::string::npos,
                 e.description().c_str());
    }
}

QTEST_MAIN(tst_FormLoad)
#include "tst_formload.moc"
