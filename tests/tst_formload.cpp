// The opening sequence as the window runs it: which box a user sees for each state of the
// application folder, whether the program goes on, whether the engine was ever made, and which
// handles the window keeps.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <limits>
#include <memory>
#include <optional>

#include "app/Messages.h"
#include "app/frmDBClean.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Workgroup.h"
#include "tests/support/Unwritable.h"
#include "tests/support/WindowFixtures.h"

Q_DECLARE_METATYPE(frmDBClean::LoadResult)

namespace {

using Icon = MessageBoxes::Icon;

enum class Box { None, DatabaseWarning, WorkgroupWarning, LoadError };

const QString kWarningTitle = QStringLiteral("File Not Found");

const std::string kWrongPassword = "Saffron-Gate-60417";

// Puts one entry into the folder: "NAME=KIND".
void place(const fixtures::AppDir& dir, const QString& entry) {
    const std::string path = dir.file(entry.section('=', 0, 0).toStdString());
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

class tst_FormLoad : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void formLoad_data();
    void formLoad();
    void loadErrorText_data();
    void loadErrorText();
};

void tst_FormLoad::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_FormLoad::formLoad_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("passwordSet");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("told"); // what the description must name
    QTest::addColumn<frmDBClean::LoadResult>("result");
    QTest::addColumn<int>("engines");
    QTest::addColumn<QString>("systemDB"); // the file the engine was pointed at
    QTest::addColumn<bool>("workspace");
    QTest::addColumn<bool>("database");

    const QString pw = QString::fromStdString(fixtures::kPassword);
    const QString wrong = QString::fromStdString(kWrongPassword);
    const auto show = frmDBClean::LoadResult::Show;
    const auto end = frmDBClean::LoadResult::EndProgram;
    const int none = int(Box::None), dbWarn = int(Box::DatabaseWarning),
              wgWarn = int(Box::WorkgroupWarning), error = int(Box::LoadError);
    const QStringList both{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg"};

    QTest::newRow("both files: opens")
        << both << true << pw << false << none << 0 << "" << QStringList() << show << 1
        << "ZA_ZELPH.mdw" << true << true;
    QTest::newRow("neither file") << QStringList() << true << pw << false << dbWarn << 0 << ""
                                  << QStringList() << end << 0 << "" << false << false;
    QTest::newRow("only the database")
        << QStringList{"ZA_ZELPH.mdb=db"} << true << pw << false << wgWarn << 0 << ""
        << QStringList() << end << 0 << "" << false << false;
    QTest::newRow("only the workgroup file")
        << QStringList{"ZA_ZELPH.mdw=wg"} << true << pw << false << dbWarn << 0 << ""
        << QStringList() << end << 0 << "" << false << false;
    QTest::newRow("a folder named ZA_ZELPH.mdb")
        << QStringList{"ZA_ZELPH.mdb=dir", "ZA_ZELPH.mdw=wg"} << true << pw << false << dbWarn << 0
        << "" << QStringList() << end << 0 << "" << false << false;
    QTest::newRow("a folder named ZA_ZELPH.mdw")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=dir"} << true << pw << false << wgWarn << 0
        << "" << QStringList() << end << 0 << "" << false << false;
    QTest::newRow("names in other cases: opens")
        << QStringList{"za_zelph.MDB=db", "Za_Zelph.Mdw=wg"} << true << pw << false << none << 0
        << "" << QStringList() << show << 1 << "Za_Zelph.Mdw" << true << true;
    QTest::newRow("two workgroup names, the exact one real: opens")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg", "za_zelph.mdw=text"} << true << pw
        << false << none << 0 << "" << QStringList() << show << 1 << "ZA_ZELPH.mdw" << true << true;
    QTest::newRow("two workgroup names, the exact one not a workgroup: it is still the one used")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=text", "za_zelph.mdw=wg"} << true << pw
        << false << error << db::errc::NotAWorkgroupFile << "Workspace"
        << QStringList{"ZA_ZELPH.mdw"} << show << 1 << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("wrong password")
        << both << true << wrong << false << error << db::errc::SignInRefused << "Workspace"
        << QStringList{"refused"} << show << 1 << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("empty password")
        << both << true << "" << false << error << db::errc::SignInRefused << "Workspace"
        << QStringList{"refused"} << show << 1 << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("unknown account")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=wg of another account"} << true << pw
        << false << error << db::errc::SignInRefused << "Workspace" << QStringList{"refused"}
        << show << 1 << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("no password setting")
        << both << false << "" << false << error << db::errc::PasswordNotSet << "Settings"
        << QStringList{"ZA_ENTITY", "VAVEZUZODUDIVU_PASSWORD", "account/password"} << show << 1
        << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("card database is a text file")
        << QStringList{"ZA_ZELPH.mdb=text", "ZA_ZELPH.mdw=wg"} << true << pw << false << error
        << SQLITE_NOTADB << "Database" << QStringList{"ZA_ZELPH.mdb"} << show << 1 << "ZA_ZELPH.mdw"
        << true << false;
    QTest::newRow("workgroup file is a text file")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=text"} << true << pw << false << error
        << db::errc::NotAWorkgroupFile << "Workspace" << QStringList{"ZA_ZELPH.mdw"} << show << 1
        << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("workgroup file is a card database")
        << QStringList{"ZA_ZELPH.mdb=db", "ZA_ZELPH.mdw=db"} << true << pw << false << error
        << db::errc::NotAWorkgroupFile << "Workspace" << QStringList{"ZA_ZELPH.mdw"} << show << 1
        << "ZA_ZELPH.mdw" << false << false;
    QTest::newRow("read-only card database")
        << both << true << pw << true << error << db::errc::DatabaseReadOnly << "Database"
        << QStringList{"ZA_ZELPH.mdb"} << show << 1 << "ZA_ZELPH.mdw" << true << false;
    QTest::newRow("card database without Card_Picture: open refused")
        << QStringList{"ZA_ZELPH.mdb=db without Card_Picture", "ZA_ZELPH.mdw=wg"} << true << pw
        << false << error << db::errc::NotACardDatabase << "Database"
        << QStringList{"ZA_ZELPH.mdb", "Card_Picture"} << show << 1 << "ZA_ZELPH.mdw" << true
        << false;
}

void tst_FormLoad::formLoad() {
    QFETCH(QStringList, entries);
    QFETCH(bool, passwordSet);
    QFETCH(QString, password);
    QFETCH(bool, readOnly);
    QFETCH(int, box);
    QFETCH(int, number);
    QFETCH(QString, source);
    QFETCH(QStringList, told);
    QFETCH(frmDBClean::LoadResult, result);
    QFETCH(int, engines);
    QFETCH(QString, systemDB);
    QFETCH(bool, workspace);
    QFETCH(bool, database);

    fixtures::AppDir dir;
    for (const QString& e : entries)
        place(dir, e);

    fixtures::RecordingMessageBoxes boxes;
    int engineCalls = 0;
    std::shared_ptr<db::DBEngine> engine;
    const std::optional<std::string> secret =
        passwordSet ? std::optional<std::string>(password.toStdString()) : std::nullopt;
    frmDBClean window({dir.path(), [secret] { return secret; },
                       [&] {
                           ++engineCalls;
                           engine = std::make_shared<db::DBEngine>();
                           return engine;
                       },
                       &boxes});

    frmDBClean::LoadResult loaded;
    if (readOnly) {
        fixtures::Unwritable::shareForReading(dir.workgroup());
        fixtures::Unwritable guard(dir.path(), dir.database(), true);
        if (!guard.holds())
            QSKIP("No way to make a file read-only for this user here.");
        loaded = window.Form_Load();
    } else {
        loaded = window.Form_Load();
    }

    QCOMPARE(loaded, result);
    QCOMPARE(engineCalls, engines);
    if (engine) {
        const QFileInfo pointed(QString::fromStdString(engine->SystemDB()));
        QCOMPARE(pointed.fileName(), systemDB);
        QCOMPARE(pointed.absolutePath(), QString::fromStdString(dir.path()));
    } else {
        QVERIFY(systemDB.isEmpty());
    }
    QCOMPARE(bool(window.handles().workspace), workspace);
    QCOMPARE(bool(window.handles().database), database);
    if (window.handles().workspace)
        QCOMPARE(window.handles().workspace->UserName(), std::string("ZA_ENTITY"));
    QVERIFY(!window.isVisible());

    if (box == int(Box::None)) {
        QCOMPARE(boxes.boxes.size(), std::size_t(0));
        // The database handle is the card database that was found, ready to be read.
        QVERIFY(QFileInfo(QString::fromStdString(window.handles().database->path()))
                    .fileName()
                    .startsWith("za_zelph.mdb", Qt::CaseInsensitive));
        auto rs = window.handles().database->OpenRecordset("SELECT Card_Name FROM Card_Info");
        QCOMPARE(rs->RecordCount(), std::int64_t(1));
        return;
    }
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    const auto& shown = boxes.boxes.front();
    if (!password.isEmpty())
        QVERIFY2(!shown.text.contains(password), qPrintable(shown.text));
    switch (Box(box)) {
    case Box::DatabaseWarning:
        QCOMPARE(shown.icon, Icon::Warning);
        QCOMPARE(shown.title, kWarningTitle);
        QCOMPARE(shown.text, fixtures::kDatabaseMissingText);
        break;
    case Box::WorkgroupWarning:
        QCOMPARE(shown.icon, Icon::Warning);
        QCOMPARE(shown.title, kWarningTitle);
        QCOMPARE(shown.text, fixtures::kWorkgroupMissingText);
        break;
    default: {
        QCOMPARE(shown.icon, Icon::None);
        QCOMPARE(shown.title, QString()); // the application title then applies
        const QString head = QStringLiteral("Error: %1\r\nLocation: %2 MODULE.Form_Load\r\n0\r\n")
                                 .arg(number)
                                 .arg(source);
        QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
        const QString description = shown.text.mid(head.size());
        QVERIFY(!description.isEmpty());
        QVERIFY(!description.contains('\r') && !description.contains('\n'));
        for (const QString& t : told)
            QVERIFY2(description.contains(t), qPrintable(description));
        break;
    }
    }
}

void tst_FormLoad::loadErrorText_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");

    QTest::newRow("an engine error")
        << SQLITE_NOTADB << "Database"
        << "Could not read ZA_ZELPH.mdb."
        << "Error: 26\r\nLocation: Database MODULE.Form_Load\r\n0\r\nCould not read ZA_ZELPH.mdb.";
    QTest::newRow("empty source: two blanks")
        << 3 << ""
        << "Refused."
        << "Error: 3\r\nLocation:  MODULE.Form_Load\r\n0\r\nRefused.";
    QTest::newRow("empty description: fourth line empty")
        << 20003 << "Workspace"
        << ""
        << "Error: 20003\r\nLocation: Workspace MODULE.Form_Load\r\n0\r\n";
    QTest::newRow("negative number")
        << -5 << "Settings"
        << "Bad."
        << "Error: -5\r\nLocation: Settings MODULE.Form_Load\r\n0\r\nBad.";
    QTest::newRow("smallest number")
        << std::numeric_limits<int>::min() << "S"
        << "D"
        << "Error: -2147483648\r\nLocation: S MODULE.Form_Load\r\n0\r\nD";
    QTest::newRow("markup stays text")
        << 1 << "<b>x</b>"
        << "<i>&amp;</i>"
        << "Error: 1\r\nLocation: <b>x</b> MODULE.Form_Load\r\n0\r\n<i>&amp;</i>";
}

void tst_FormLoad::loadErrorText() {
    QFETCH(int, number);
    QFETCH(QString, source);
    QFETCH(QString, description);
    QFETCH(QString, expected);
    QCOMPARE(
        messages::loadError(db::Error(number, source.toStdString(), description.toStdString())),
        expected);
}

QTEST_MAIN(tst_FormLoad)
#include "tst_formload.moc"
