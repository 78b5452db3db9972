// The workgroup file: made and changed with the workgroup command, signed in against through
// the engine, and what either refuses.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <any>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/Workgroup.h"
#include "db/Workspace.h"
#include "policy/Messages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace {

using fixtures::Run;

// The expected messages and the text-file fixture below spell this name out as ZA_ENTITY, so a
// change here has to be made there too.
const std::string kUser = "ZA_ENTITY";
const QString kTool = QStringLiteral("VAVEZuzOdudivu-workgroup");

// Runs the workgroup command with this standard input, closed after it, in cwd when given.
Run runTool(const QStringList& args, const QByteArray& input, const QString& cwd = {}) {
    return fixtures::runProgram(fixtures::program(kTool), args, input,
                                QProcessEnvironment::systemEnvironment(), cwd, 60000);
}

// Turns the engine's exception into a value: nullopt means the sign-in was accepted, so
// QVERIFY(!signIn(...)) asserts success and QVERIFY(signIn(...)) asserts a refusal. Only db::Error
// is caught; another exception type would leave the helper.
std::optional<db::Error> signIn(const std::string& file, const std::string& user,
                                const std::string& password) {
    auto engine = std::make_shared<db::DBEngine>();
    // An empty path leaves the engine with no workgroup file at all, which is the case
    // noWorkgroupFileSet needs.
    if (!file.empty())
        engine->setSystemDB(file);
    try {
        // A call that throws nothing but yields no workspace, or one for another user, becomes an
        // error numbered -1, so it cannot pass for a successful sign-in.
        auto ws = engine->CreateWorkspace("Name", user, password);
        if (!ws || ws->UserName() != user)
            return db::Error(-1, "test", "no workspace for the user");
    } catch (const db::Error& e) {
        return e;
    }
    return std::nullopt;
}

// An error as the user is shown it.
std::string shown(const db::Error& error) {
    return messages::description(error).toStdString();
}

// What the workgroup's facts say happened; none when the error carries none.
std::optional<db::workgroup::Facts::What> factsOf(const db::Error& error) {
    // The pointer form of any_cast gives null when the facts are empty or of another type, where
    // the reference form would throw.
    if (const auto* f = std::any_cast<db::workgroup::Facts>(&error.facts()))
        return f->what;
    return std::nullopt;
}

// Files of other kinds, each put at path.
void makeOtherFile(const QString& kind, const std::string& path) {
    // The kinds are matched by their exact text, so the strings in the _data slots must agree with
    // these. QVERIFY and QFAIL in here record a failure but return only from this helper; the
    // calling test goes on.
    if (kind == "card database") {
        fixtures::createCardDatabase(path, {"A"}, {"A"});
    } else if (kind == "text file") {
        fixtures::writeFile(path, "name=ZA_ENTITY\npassword_hash=x\n");
    } else if (kind == "empty file") {
        fixtures::writeFile(path, {});
    } else if (kind == "empty SQLite database") {
        // Setting user_version makes SQLite write its header page, so the result is a real
        // database without tables and not a file of zero bytes.
        fixtures::runSql(path, "PRAGMA user_version = 1");
    } else if (kind == "random bytes") {
        // The seed is fixed and the output of mt19937 is laid down by the standard, so a failure
        // comes back with the same bytes on the next run.
        std::mt19937 rng(11);
        QByteArray bytes(4096, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        fixtures::writeFile(path, bytes);
    } else if (kind == "accounts table, another application id") {
        // The table has the right name, so only the application id tells this file from a
        // workgroup file.
        fixtures::runSql(path, "CREATE TABLE accounts (name TEXT PRIMARY KEY, password_hash TEXT);"
                               "PRAGMA application_id = 1234");
    } else if (kind == "application id, no accounts table") {
        // The reverse of the case above: the application id is the right one, but the table is
        // called users, so a check of the id alone would accept the file.
        fixtures::runSql(
            path, "PRAGMA application_id = " + std::to_string(db::workgroup::kApplicationId) +
                      "; CREATE TABLE users (name TEXT, password_hash TEXT)");
    } else if (kind == "a folder") {
        QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    } else {
        QFAIL("unknown kind of file");
    }
}

} // namespace

// Qt Test finds the private slots by name and pairs each test with its _data slot. A data-driven
// test is called afresh for each row, so every row builds its own AppDir and no row sees files
// left by another.
class tst_Workgroup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void madeWithTheCommand();
    void secondRunReplacesThePassword();
    void secondUserAdded();

    void refusedSignIns_data();
    void refusedSignIns();
    void notAWorkgroupFile_data();
    void notAWorkgroupFile();
    void noWorkgroupFileSet();
    void costlyHashRefusedUnchecked_data();
    void costlyHashRefusedUnchecked();

    void commandKeepsOtherFiles_data();
    void commandKeepsOtherFiles();
    void commandRefusesItsArguments_data();
    void commandRefusesItsArguments();
    void commandErrorsNameFileFolderAndReason();
    void commandRestoresTheTerminalOnCtrlC();
    void commandAsksTwiceAtATerminal_data();
    void commandAsksTwiceAtATerminal();
};

// A failure here keeps Qt Test from running the other slots, so a missing tool is reported once
// instead of in test after test.
void tst_Workgroup::initTestCase() {
    const QString tool = fixtures::program(kTool);
    QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool + " was not built"));
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure.
    // It has to come first because costlyHashRefusedUnchecked_data calls libsodium directly.
    QVERIFY(sodium_init() >= 0);
}

void tst_Workgroup::madeWithTheCommand() {
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    const std::string password = "Quill-Marrow-5581";
    const Run r = runTool({QString::fromStdString(file), QString::fromStdString(kUser)},
                          QByteArray::fromStdString(password) + "\n");
    QCOMPARE(r.exitCode, 0);
    // Standard error is compared before standard output, so a warning fails the test even when the
    // exit code is 0.
    QCOMPARE(r.err, QByteArray());
    // It says what it did, naming the file by its whole path.
    QCOMPARE(r.out, QByteArray::fromStdString("Added ZA_ENTITY to " + file + ".\n"));

    QCOMPARE(fixtures::queryInt(file, "PRAGMA application_id"),
             static_cast<long long>(db::workgroup::kApplicationId));
    QCOMPARE(fixtures::queryInt(file, "SELECT count(*) FROM accounts"), 1LL);
    const std::string hash = fixtures::storedHash(file, kUser);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    QVERIFY(hash.rfind("$argon2id$", 0) == 0);
    QVERIFY(hash != password);
    QVERIFY(hash.find(password) == std::string::npos);
    // The raw bytes are searched as well as the column, since a SQLite file can hold text that no
    // query returns, for example in freed space.
    QVERIFY(!fixtures::fileBytes(file).contains(QByteArray::fromStdString(password)));

    // The password goes in without the newline that was sent to the command, which shows that the
    // command stripped it before hashing.
    const auto refused = signIn(file, kUser, password);
    // The conditional keeps the empty optional from being dereferenced on success, as the message
    // may be evaluated whether or not the check fails.
    QVERIFY2(!refused, refused ? shown(*refused).c_str() : "");
    // The line end is not part of the password.
    QVERIFY(signIn(file, kUser, password + "\n"));
}

void tst_Workgroup::secondRunReplacesThePassword() {
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    const QStringList args{QString::fromStdString(file), QString::fromStdString(kUser)};
    QCOMPARE(runTool(args, "Old-Lantern-12\n").exitCode, 0);
    const Run second = runTool(args, "New-Harbour-34\n");
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out,
             QByteArray::fromStdString("Replaced the password of ZA_ENTITY in " + file + ".\n"));

    // Still one row: the second run has to change the account in place and not add a second one of
    // the same name.
    QCOMPARE(fixtures::queryInt(file, "SELECT count(*) FROM accounts"), 1LL);
    const auto old = signIn(file, kUser, "Old-Lantern-12");
    QVERIFY(old);
    // The number is checked so that the old password fails as a wrong password, and not because
    // the second run damaged the file.
    QCOMPARE(old->number(), db::errc::SignInRefused);
    QVERIFY(!signIn(file, kUser, "New-Harbour-34"));
}

void tst_Workgroup::secondUserAdded() {
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    QCOMPARE(runTool({QString::fromStdString(file), QString::fromStdString(kUser)}, "First-1\n")
                 .exitCode,
             0);
    QCOMPARE(runTool({QString::fromStdString(file), "KEEPER"}, "Second-2\n").exitCode, 0);

    QCOMPARE(fixtures::queryInt(file, "SELECT count(*) FROM accounts"), 2LL);
    QVERIFY(!signIn(file, kUser, "First-1"));
    QVERIFY(!signIn(file, "KEEPER", "Second-2"));
    // Each account keeps its own password.
    QVERIFY(signIn(file, "KEEPER", "First-1"));
    // Together with the check before it, this crosses the two passwords. A file that kept one
    // password for everybody, or accepted either, would pass the straight sign-ins above and fail
    // here.
    QVERIFY(signIn(file, kUser, "Second-2"));
}

void tst_Workgroup::refusedSignIns_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("wrong password") << QString::fromStdString(kUser) << "Wrong-Ferry-903";
    // This row works only while fixtures::kPassword holds a lower-case letter; otherwise toUpper
    // would give back the right password and the sign-in would succeed.
    QTest::newRow("password in another case")
        << QString::fromStdString(kUser) << QString::fromStdString(fixtures::kPassword).toUpper();
    QTest::newRow("password and a blank")
        << QString::fromStdString(kUser) << QString::fromStdString(fixtures::kPassword + " ");
    QTest::newRow("empty password") << QString::fromStdString(kUser) << "";
    QTest::newRow("unknown account")
        << "ZA_STRANGER" << QString::fromStdString(fixtures::kPassword);
    // Account names are matched exactly: za_entity must be as unknown as ZA_STRANGER, even with
    // the right password.
    QTest::newRow("account in another case")
        << "za_entity" << QString::fromStdString(fixtures::kPassword);
    QTest::newRow("empty account") << "" << QString::fromStdString(fixtures::kPassword);
}

// Compares each refusal with a reference refusal, made in the same file with a known account and a
// wrong password. Number, source, facts and shown text must all agree, or the difference would
// tell the user whether the account exists.
void tst_Workgroup::refusedSignIns() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    fixtures::createWorkgroup(file);
    // Taken after the file is made and before the first sign-in, so that the later comparison
    // covers both refused attempts.
    const QByteArray before = fixtures::fileBytes(file);

    const auto error = signIn(file, user.toStdString(), password.toStdString());
    QVERIFY(error);
    // Nothing tells a wrong password from an unknown account.
    const auto reference = signIn(file, kUser, "Wrong-Ferry-903");
    QVERIFY(reference);
    QCOMPARE(error->number(), db::errc::SignInRefused);
    QCOMPARE(error->number(), reference->number());
    QCOMPARE(error->source(), reference->source());
    QCOMPARE(factsOf(*error), std::optional(db::workgroup::Facts::What::Refused));
    QCOMPARE(factsOf(*error), factsOf(*reference));
    QCOMPARE(shown(*error), shown(*reference));
    QVERIFY(!shown(*error).empty());
    QVERIFY(shown(*error).find(fixtures::kPassword) == std::string::npos);
    // Every string contains the empty string, so the row with the empty password would fail this
    // check for no reason.
    if (!password.isEmpty())
        QVERIFY(!QString::fromStdString(shown(*error)).contains(password));
    QCOMPARE(fixtures::fileBytes(file), before);
    // The account itself is still there.
    QVERIFY(!signIn(file, kUser, fixtures::kPassword));
}

void tst_Workgroup::notAWorkgroupFile_data() {
    // The kind is handed to makeOtherFile unchanged, which is why each row repeats its name as its
    // data.
    QTest::addColumn<QString>("kind");
    QTest::newRow("card database") << "card database";
    QTest::newRow("text file") << "text file";
    QTest::newRow("empty file") << "empty file";
    QTest::newRow("empty SQLite database") << "empty SQLite database";
    QTest::newRow("random bytes") << "random bytes";
    QTest::newRow("accounts table, another application id")
        << "accounts table, another application id";
    QTest::newRow("application id, no accounts table") << "application id, no accounts table";
}

// The right account name and password are used throughout, so the refusal can come only from what
// the file is.
void tst_Workgroup::notAWorkgroupFile() {
    QFETCH(QString, kind);
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    makeOtherFile(kind, file);
    const QByteArray before = fixtures::fileBytes(file);

    const auto error = signIn(file, kUser, fixtures::kPassword);
    QVERIFY(error);
    QCOMPARE(error->number(), db::errc::NotAWorkgroupFile);
    // The facts are read in full here, where factsOf would give only the kind of event, because
    // the file name they carry is checked too.
    const auto* facts = std::any_cast<db::workgroup::Facts>(&error->facts());
    QVERIFY2(facts, shown(*error).c_str());
    QCOMPARE(facts->what, db::workgroup::Facts::What::NotAWorkgroupFile);
    // The facts hold the bare file name without its folder. The literal must match the name that
    // AppDir::workgroup gives the file.
    QCOMPARE(facts->file, std::string("ZA_ZELPH.mdw"));
    QVERIFY2(shown(*error).find("ZA_ZELPH.mdw") != std::string::npos, shown(*error).c_str());
    // The sign-in only reads.
    QCOMPARE(fixtures::fileBytes(file), before);
}

// Having no file set carries its own error number and facts, apart from a refused sign-in, so the
// two can be explained differently to the user.
void tst_Workgroup::noWorkgroupFileSet() {
    const auto error = signIn("", kUser, fixtures::kPassword);
    QVERIFY(error);
    QCOMPARE(error->number(), db::errc::NoWorkgroupFile);
    QCOMPARE(factsOf(*error), std::optional(db::workgroup::Facts::What::NoWorkgroupFileSet));
    QVERIFY(!shown(*error).empty());
}

// Each row stores a hash that must not be checked at all: a real check of the first rows would
// need gigabytes of memory or hours, and the argon2i and argon2d rows hold the right password.
void tst_Workgroup::costlyHashRefusedUnchecked_data() {
    QTest::addColumn<QString>("hash");

    // crypto_pwhash_STRBYTES counts the closing zero byte, so the buffer can be read as a C string
    // once the call has returned 0.
    char good[crypto_pwhash_STRBYTES];
    QCOMPARE(crypto_pwhash_str(good, fixtures::kPassword.data(), fixtures::kPassword.size(),
                               crypto_pwhash_OPSLIMIT_INTERACTIVE,
                               crypto_pwhash_MEMLIMIT_INTERACTIVE),
             0);
    const QString hash = QString::fromLatin1(good);
    // The replacements below rely on this layout. A pattern that matched nothing would leave the
    // hash as it was, and the row would store a good hash under the name of a bad one.
    QVERIFY(hash.contains(QRegularExpression("\\$m=\\d+,t=\\d+,p=1\\$")));
    // Works on a copy, so each row departs from the good hash in one place only and the rows do
    // not build on each other.
    const auto with = [&](const char* pattern, const char* replacement) {
        QString h = hash;
        return h.replace(QRegularExpression(pattern), replacement);
    };

    // The m parameter counts KiB: 4194304 / 1024 / 1024 = 4 GiB.
    QTest::newRow("m huge (4 GiB)") << with("m=\\d+", "m=4194304");
    // The largest unsigned 64-bit value is about 1.8 × 10^19, so this number cannot be read into
    // one. It must be refused and not wrap round to a small, acceptable cost.
    QTest::newRow("m beyond 64 bits") << with("m=\\d+", "m=99999999999999999999999");
    // 4000000000 still fits an unsigned 32-bit integer, whose limit is 4294967295, so the row
    // tests the bound on the cost and not a failure to read the number.
    QTest::newRow("t huge") << with("t=\\d+", "t=4000000000");
    QTest::newRow("p above 1") << with("p=1", "p=4");
    // Takes out the whole parameter field with its leading dollar sign, so the salt follows
    // directly after the version.
    QTest::newRow("no parameters") << with("\\$m=\\d+,t=\\d+,p=1", "");

    char argon2i[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str makes argon2id hashes, so an argon2i hash needs this separate function
    // with limits of its own.
    QCOMPARE(crypto_pwhash_argon2i_str(argon2i, fixtures::kPassword.data(),
                                       fixtures::kPassword.size(),
                                       crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE),
             0);
    QTest::newRow("argon2i, right password") << QString::fromLatin1(argon2i);
    // A dollar sign is plain text in the replacement, since QString writes captures as \1; in the
    // pattern it has to be escaped.
    QTest::newRow("argon2d, right password") << with("\\$argon2id\\$", "$argon2d$");
    // Catches a fallback that compares the stored text with the password directly: the two are
    // equal here, and the sign-in must still be refused.
    QTest::newRow("the password itself") << QString::fromStdString(fixtures::kPassword);
    QTest::newRow("empty") << QString();
}

void tst_Workgroup::costlyHashRefusedUnchecked() {
    QFETCH(QString, hash);
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    fixtures::createWorkgroup(file);
    // The file is made with a good account first and only the hash is then overwritten, so the
    // account is found and the hash is the one thing wrong.
    fixtures::setStoredHash(file, hash.toStdString(), kUser);

    const auto error = signIn(file, kUser, fixtures::kPassword);
    QVERIFY(error);
    // The password given is the right one, and the number must be HashTooCostly and not
    // SignInRefused, which is what a hash that was checked and did not match would give.
    QCOMPARE(error->number(), db::errc::HashTooCostly);
    QCOMPARE(factsOf(*error), std::optional(db::workgroup::Facts::What::HashTooCostly));
    QVERIFY(!shown(*error).empty());
    QVERIFY(shown(*error).find(fixtures::kPassword) == std::string::npos);
}

void tst_Workgroup::commandKeepsOtherFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("card database") << "card database";
    QTest::newRow("text file") << "text file";
    QTest::newRow("random bytes") << "random bytes";
    QTest::newRow("empty SQLite database") << "empty SQLite database";
    QTest::newRow("accounts table, another application id")
        << "accounts table, another application id";
    QTest::newRow("application id, no accounts table") << "application id, no accounts table";
    QTest::newRow("a folder") << "a folder";
}

void tst_Workgroup::commandKeepsOtherFiles() {
    QFETCH(QString, kind);
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    makeOtherFile(kind, file);
    const QByteArray before = fixtures::fileBytes(file);
    // The listing is compared afterwards to catch a journal, backup or temporary file left beside
    // the refused one, which the byte comparison cannot see.
    const QStringList entries =
        QDir(QString::fromStdString(dir.path())).entryList(QDir::AllEntries);

    const Run r =
        runTool({QString::fromStdString(file), QString::fromStdString(kUser)}, "Any-Password-1\n");
    // Asking for more than 0, and not just for something other than 0, also fails the test on a
    // negative code.
    QVERIFY(r.exitCode > 0);
    QVERIFY(!r.err.trimmed().isEmpty());
    QVERIFY(!r.err.contains("Any-Password-1"));
    QCOMPARE(fixtures::fileBytes(file), before);
    QCOMPARE(QDir(QString::fromStdString(dir.path())).entryList(QDir::AllEntries), entries);
}

void tst_Workgroup::commandRefusesItsArguments_data() {
    // Placeholders are needed because this slot runs before the test has made its folder, so the
    // real path is not known yet.
    QTest::addColumn<QStringList>("arguments"); // %F: the workgroup file, %U: the user
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("no arguments") << QStringList{} << QByteArray("Pw-1\n");
    QTest::newRow("file only") << QStringList{"%F"} << QByteArray("Pw-1\n");
    QTest::newRow("one argument too many")
        << QStringList{"%F", "%U", "extra"} << QByteArray("Pw-1\n");
    QTest::newRow("nothing on standard input") << QStringList{"%F", "%U"} << QByteArray();
    // The second line holds a usable password, so the row fails if the command skips the empty
    // line and reads on.
    QTest::newRow("an empty first line") << QStringList{"%F", "%U"} << QByteArray("\nPw-1\n");
    // The cleaner's setting can never hold such a password.
    QTest::newRow("a NUL byte in the password")
        << QStringList{"%F", "%U"} << QByteArray("Pw-1\0tail\n", 11);
    QTest::newRow("--remember for another account")
        << QStringList{"--remember", "%F", "KEEPER"} << QByteArray("Pw-1\n");
    QTest::newRow("an unknown option")
        << QStringList{"--force", "%F", "%U"} << QByteArray("Pw-1\n");
    // The double dash ends the options, so -x.mdw arrives as a file name. It is a relative one, so
    // a file made by mistake would land in the working folder.
    QTest::newRow("a file named like an option")
        << QStringList{"--", "-x.mdw", "%U"} << QByteArray("Pw-1\n");
}

void tst_Workgroup::commandRefusesItsArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    fixtures::AppDir dir;

    // Only an argument that is exactly %F or %U is replaced; the rest, such as KEEPER or --force,
    // pass through as they are.
    QStringList args;
    for (const QString& a : arguments)
        args << (a == "%F"   ? QString::fromStdString(dir.workgroup())
                 : a == "%U" ? QString::fromStdString(kUser)
                             : a);
    // The working folder is the test's own folder too, so the emptiness check at the end also
    // covers files made under a relative name.
    const Run r = runTool(args, input, QString::fromStdString(dir.path()));
    QVERIFY(r.exitCode > 0);
    QVERIFY(!r.err.trimmed().isEmpty());
    // Pw-1 is also the part before the NUL byte, so this catches a message that quotes the
    // password cut short there.
    QVERIFY(!r.err.contains("Pw-1"));
    if (input.contains('\0'))
        QVERIFY2(r.err.contains("NUL"), r.err.constData());
    // Nothing was made, in the named folder or the working one.
    QVERIFY(QDir(QString::fromStdString(dir.path())).isEmpty());
}

void tst_Workgroup::commandErrorsNameFileFolderAndReason() {
    fixtures::AppDir dir;
    // A folder that does not exist, named once and escaped once however it is spelt.
    const std::pair<std::string, std::string> folders[] = {{"gone", "gone"},
                                                           {"back\\slash", "back\\\\slash"}};
    Run r;
    // Each pair is the folder's real name and its form in the message: one backslash on disk has
    // to come out as two. Inside the loop, shown is this second string and hides the function of
    // that name.
    for (const auto& [name, shown] : folders) {
        r = runTool(
            {QString::fromStdString(dir.file(name) + "/a.mdw"), QString::fromStdString(kUser)},
            "Pw-1\n");
        QCOMPARE(r.exitCode, 1);
        // The whole text is compared, so a folder named twice or a backslash escaped twice, giving
        // four, would fail.
        QCOMPARE(r.err, QByteArray::fromStdString("VAVEZuzOdudivu-workgroup: Could not create the "
                                                  "workgroup file a.mdw in " +
                                                  dir.path() + "/" + shown +
                                                  ": No such file or directory.\n"));
    }

    // Refused for what the file holds: the folder is named beside the file.
    fixtures::writeFile(dir.workgroup(), "not a workgroup\n");
    // The file exists this time and its folder can be opened, so the message comes from the check
    // of the contents and not from a failed open.
    r = runTool({QString::fromStdString(dir.workgroup()), QString::fromStdString(kUser)}, "Pw-1\n");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("ZA_ZELPH.mdw is not a workgroup file"), r.err.constData());
    QVERIFY2(r.err.contains(QByteArray::fromStdString(" in " + dir.path())), r.err.constData());
}

void tst_Workgroup::commandRestoresTheTerminalOnCtrlC() {
    // Made before the fork: the child only calls exec.
    const QByteArray path = QFile::encodeName(fixtures::program(kTool));
    int terminal = -1;
    // The child gets a new terminal as its controlling terminal and standard streams, and the
    // parent holds the other end in terminal. A pipe would not do, as it has no echo setting to
    // restore.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::execl(path.constData(), path.constData(), "/nonexistent/a.mdw", kUser.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The prompt is out once echo is off; the terminal then shows no typing.
    QByteArray seen;
    // The settings belong to the terminal and not to a process, so the parent can read through its
    // own end what the child has set. They stay readable after the child is gone, as long as this
    // end is open.
    const auto echoing = [&] {
        termios t{};
        return ::tcgetattr(terminal, &t) == 0 && (t.c_lflag & ECHO);
    };
    QElapsedTimer timer;
    timer.start();
    // The prompt may arrive in several pieces, so the output is gathered and searched as a whole.
    while (!seen.contains("Password:") && timer.elapsed() < 60000) {
        char buf[256];
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n > 0)
            seen.append(buf, n);
    }
    QVERIFY2(seen.contains("Password:"), seen.constData());
    // The signal must arrive while echo is off. Sent earlier, it would find nothing to restore,
    // and the last check would pass without proving anything.
    QTRY_VERIFY_WITH_TIMEOUT(!echoing(), 60000);

    ::kill(pid, SIGINT);
    int status = 0;
    // Waiting for the end of the child comes before the echo check, so whatever it does on the
    // signal is finished by then.
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    // The command must die of SIGINT itself and not catch it and exit with a code, so that a
    // calling shell can tell it was interrupted.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGINT);
    QVERIFY(echoing());
    ::close(terminal);
}

void tst_Workgroup::commandAsksTwiceAtATerminal_data() {
    QTest::addColumn<bool>("existing"); // the file holds the account already
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QByteArray>("again"); // the second line typed
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said"); // what the terminal shows after the prompts
    // The @ stands for the path of the workgroup file, which the test puts in once it knows it.
    QTest::newRow("the same twice: added")
        << false << false << QByteArray("Pw-1") << 0 << QByteArray("Added ZA_ENTITY to @.");
    QTest::newRow("the same twice: replaced")
        << true << false << QByteArray("Pw-1") << 0
        << QByteArray("Replaced the password of ZA_ENTITY in @.");
    QTest::newRow("the same twice, remembered")
        << false << true << QByteArray("Pw-1") << 0 << QByteArray("Stored the password in ");
    QTest::newRow("a mismatch: nothing written")
        << false << true << QByteArray("Pw-2") << 1
        << QByteArray("The two passwords differ; nothing was written.");
    // The second entry differs only by a blank at its end, so this row also shows that typed
    // passwords are not trimmed before they are compared.
    QTest::newRow("a mismatch leaves the account as it was")
        << true << false << QByteArray("Pw-1 ") << 1
        << QByteArray("The two passwords differ; nothing was written.");
}

// A person at a terminal sees no typing, so the command asks twice and refuses a mismatch.
void tst_Workgroup::commandAsksTwiceAtATerminal() {
    QFETCH(bool, existing);
    QFETCH(bool, remember);
    QFETCH(QByteArray, again);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    fixtures::AppDir dir;
    const std::string file = dir.workgroup();
    if (existing)
        fixtures::createWorkgroup(file, kUser, "Old-0");
    const QByteArray before = existing ? fixtures::fileBytes(file) : QByteArray();
    // The command gets this folder as XDG_CONFIG_HOME, so --remember writes here and leaves the
    // settings of whoever runs the tests alone.
    QTemporaryDir config;
    QVERIFY(config.isValid());

    const QByteArray workgroup = QByteArray::fromStdString(file);
    std::vector<QByteArray> args;
    if (remember)
        args.push_back("--remember");
    args.push_back(workgroup);
    args.push_back(QByteArray::fromStdString(kUser));
    fixtures::OnTerminal tool(fixtures::program(kTool), args,
                              {"XDG_CONFIG_HOME=" + QFile::encodeName(config.path())});
    QVERIFY(tool.pid > 0);
    QVERIFY2(tool.waitFor("Password:"), tool.seen.constData());
    tool.type("Pw-1\n");
    // The second line is typed only once its prompt is out, so it answers that prompt and is not
    // sent ahead of it.
    QVERIFY2(tool.waitFor("Again:"), tool.seen.constData());
    tool.type(again + "\n");
    // This is a raw wait status, not an exit code: WEXITSTATUS means something only after
    // WIFEXITED has shown a normal end.
    const int wstatus = tool.finish();
    const QByteArray& seen = tool.seen;
    QVERIFY2(WIFEXITED(wstatus), tool.ending(wstatus).constData());
    QCOMPARE(WEXITSTATUS(wstatus), status);
    said.replace("@", workgroup);
    QVERIFY2(seen.contains(said), seen.constData());
    // Not echoed, neither the first time nor the second.
    QVERIFY2(!seen.contains("Pw-"), seen.constData());
    const QString settings = config.path() + QStringLiteral("/VAVEZuzOdudivu/VAVEZuzOdudivu.conf");
    if (status == 0) {
        QVERIFY(!signIn(file, kUser, "Pw-1"));
        // The settings file must exist exactly when --remember was given; a plain run that stored
        // the password would fail here.
        QCOMPARE(QFile::exists(settings), remember);
    } else {
        // With no account beforehand, a mismatch must not even leave an empty workgroup file
        // behind.
        QCOMPARE(QFile::exists(QString::fromStdString(file)), existing);
        if (existing)
            QCOMPARE(fixtures::fileBytes(file), before);
        // One mismatch row asks for --remember, so this also shows that nothing is stored before
        // the two entries have been compared.
        QVERIFY(!QFile::exists(settings));
    }
}

// The guiless form runs the tests on a QCoreApplication, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Workgroup)
#include "tst_workgroup.moc"
