// The account password never shows: not in a box, not in an error, not on the program's
// output, not in the workgroup file; and the program never writes the workgroup file.

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "db/DBEngine.h"
#include "policy/Settings.h"
#include "tests/support/Keyring.h"
#include "tests/support/Process.h"
#include "tests/support/WindowFixtures.h"
#include "window/StatusLabel.h"
#include "window/frmDBClean.h"

namespace {

// Distinctive enough that finding it anywhere can only mean a leak.
const std::string kSecret = "Umber-Quokka-51093-zx";
// A second entry of the same variable, which getenv() never reads.
const std::string kSecondSecret = "Tapir-Lantern-77310-qv";
const std::string kOtherPassword = "Larch-Wicket-27744";
constexpr const char* kChildVariable = "VZ_SECRETS_CHILD";

// How a row makes start-up or the press fail.
enum class Fault {
    None,
    WrongPassword,
    NoSetting,
    TextFileAsDatabase,
    TruncatedDatabase,
    SwappedFiles,
    CostlyHash,
    WorkgroupMissing,
    TableGoneBeforeClean,
    DatabaseLockedAtClean,
};

// Where the window gets the password: handed over directly, or read from the real setting: the
// variable, the settings file, the desktop's keyring.
enum class Source { Direct, Environment, SettingsFile, Keyring };

void makeFolder(const fixtures::AppDir& dir, Fault fault) {
    const auto goodDatabase = [&] {
        fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "orphan"});
    };
    switch (fault) {
    case Fault::WrongPassword:
        goodDatabase();
        fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kOtherPassword);
        return;
    case Fault::TextFileAsDatabase: {
        QFile f(QString::fromStdString(dir.database()));
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("fixture: cannot write");
        f.write("not a database\n");
        break;
    }
    case Fault::TruncatedDatabase:
        fixtures::createCardDatabase(dir.database(), {"A"}, std::vector<fixtures::Name>(500, "A"));
        ::truncate(dir.database().c_str(), 4096);
        break;
    case Fault::SwappedFiles:
        fixtures::createCardDatabase(dir.workgroup(), {"A"}, {"A"});
        fixtures::createWorkgroup(dir.database(), "ZA_ENTITY", kSecret);
        return;
    case Fault::CostlyHash:
        goodDatabase();
        fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kSecret);
        fixtures::runSql(dir.workgroup(),
                         "UPDATE accounts SET password_hash = replace(password_hash, "
                         "substr(password_hash, instr(password_hash, 'm='), "
                         "instr(substr(password_hash, instr(password_hash, 'm=')), ',') - 1), "
                         "'m=8388608')");
        return;
    case Fault::WorkgroupMissing:
        goodDatabase();
        return;
    case Fault::DatabaseLockedAtClean:
        // Under a rollback journal a held write lock stops the deletion at once.
        fixtures::createCardDatabase(dir.database(), {"A"}, {"A", "orphan"},
                                     fixtures::kReferenceSchema, "delete");
        break;
    case Fault::None:
    case Fault::NoSetting:
    case Fault::TableGoneBeforeClean:
        goodDatabase();
        break;
    }
    fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kSecret);
}

// Every form in which a careless program could have let the password out.
bool holdsSecret(const QByteArray& bytes) {
    const QByteArray s = QByteArray::fromStdString(kSecret);
    const QString u = QString::fromStdString(kSecret);
    const QByteArray utf16(reinterpret_cast<const char*>(u.utf16()), u.size() * 2);
    return bytes.contains(s) || bytes.contains(utf16) || bytes.contains(s.toBase64()) ||
           bytes.contains(s.toHex()) || bytes.toLower().contains(s.toLower());
}

// Watches one file for being opened for writing, changed, or given new attributes, and its
// folder for files made beside it, from construction to events().
class Watch {
public:
    Watch(const std::string& file, const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, file.c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~Watch() { ::close(fd_); }
    // "write", "read" or "created NAME" for each event seen.
    QStringList events() const {
        QStringList seen;
        alignas(inotify_event) char buf[64 * 1024];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_CREATE)
                    seen << QStringLiteral("created ") + QString::fromUtf8(e->name);
                else if (e->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE))
                    seen << QStringLiteral("write");
                else if (e->mask & IN_CLOSE_NOWRITE)
                    seen << QStringLiteral("read");
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    }

private:
    int fd_;
};

struct Stamp {
    QByteArray sha;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
        return sha == o.sha && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp stamp(const std::string& path) {
    struct stat sb {};
    ::stat(path.c_str(), &sb);
    return {QCryptographicHash::hash(fixtures::fileBytes(path), QCryptographicHash::Sha256),
            sb.st_mtim};
}

// Waits until the file system's clock has moved past the time stamp of a file, so that a write
// from now on would show in its time stamp however coarse that clock is: a file touched in
// another folder of the same file system shows where the clock stands.
bool clockPast(const timespec& was, const std::string& elsewhere) {
    const std::string probe = elsewhere + "/clock";
    const QDeadlineTimer patience(60000);
    for (;;) {
        fixtures::writeFile(probe, QByteArray());
        struct stat sb {};
        if (::stat(probe.c_str(), &sb) == 0 &&
            (sb.st_mtim.tv_sec > was.tv_sec ||
             (sb.st_mtim.tv_sec == was.tv_sec && sb.st_mtim.tv_nsec > was.tv_nsec)))
            return true;
        if (patience.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Source)

class tst_Secrets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void noBoxShowsThePassword_data();
    void noBoxShowsThePassword();
    void programOutputHoldsNoPassword_data();
    void programOutputHoldsNoPassword();
    void workgroupFileHoldsOnlyAHash();
    void workgroupCommandOutputHoldsNoPassword();
    void workgroupFileIsNeverWritten_data();
    void workgroupFileIsNeverWritten();
    void environmentPasswordLeavesNoTrace();

private:
    // The password in the keyring, and none in the settings file, for as long as it lives.
    struct InTheKeyring {
        explicit InTheKeyring(tst_Secrets& suite);
        ~InTheKeyring();
        tst_Secrets& suite;
        bool holds = false;
    };
    void writeSettings(bool withPassword);
    QTemporaryDir config_;
    std::unique_ptr<fixtures::PrivateKeyring> keyring_;
};

void tst_Secrets::writeSettings(bool withPassword) {
    QDir(config_.path()).mkpath(QStringLiteral("VAVEZuzOdudivu"));
    QFile conf(config_.path() + QStringLiteral("/VAVEZuzOdudivu/VAVEZuzOdudivu.conf"));
    if (conf.open(QIODevice::WriteOnly) && withPassword)
        conf.write("[account]\npassword=" + QByteArray::fromStdString(kSecret) + "\n");
}

tst_Secrets::InTheKeyring::InTheKeyring(tst_Secrets& s) : suite(s) {
    suite.writeSettings(false);
    holds = suite.keyring_->setEntry(QByteArray::fromStdString(kSecret));
}

tst_Secrets::InTheKeyring::~InTheKeyring() {
    suite.keyring_->clear();
    suite.writeSettings(true);
}

void tst_Secrets::initTestCase() {
    // A copy of this suite started by environmentPasswordLeavesNoTrace() with the password in
    // its environment from the start; nothing here may touch it before the test does.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return;
    // A keyring of the suite's own, before anything uses D-Bus.
    keyring_ = std::make_unique<fixtures::PrivateKeyring>();
    QVERIFY2(keyring_->running(), qPrintable(keyring_->why()));
    // The settings file the real setting reads, in a folder of the test's own; set before the
    // first QSettings, which keeps the folder it found.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qunsetenv("VAVEZUZODUDIVU_PASSWORD");
    writeSettings(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QCoreApplication::setApplicationName(QStringLiteral("VAVEZuzOdudivu"));
    QCOMPARE(settings::accountPassword(), std::optional<std::string>(kSecret));
}

void tst_Secrets::cleanup() {
    qunsetenv("VAVEZUZODUDIVU_PASSWORD");
    settings::forgetPasswordFromEnvironment();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Secrets::noBoxShowsThePassword_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Source>("source");

    QTest::newRow("wrong password") << Fault::WrongPassword << Source::Direct;
    QTest::newRow("wrong password from the environment")
        << Fault::WrongPassword << Source::Environment;
    QTest::newRow("wrong password from the settings file")
        << Fault::WrongPassword << Source::SettingsFile;
    QTest::newRow("no setting") << Fault::NoSetting << Source::Direct;
    QTest::newRow("text file as the database") << Fault::TextFileAsDatabase << Source::Direct;
    QTest::newRow("truncated database") << Fault::TruncatedDatabase << Source::Environment;
    QTest::newRow("files swapped") << Fault::SwappedFiles << Source::Direct;
    QTest::newRow("hash too costly") << Fault::CostlyHash << Source::SettingsFile;
    QTest::newRow("workgroup file missing") << Fault::WorkgroupMissing << Source::Environment;
    QTest::newRow("table gone before Clean") << Fault::TableGoneBeforeClean << Source::Direct;
    QTest::newRow("database locked at Clean")
        << Fault::DatabaseLockedAtClean << Source::SettingsFile;
    QTest::newRow("wrong password from the keyring") << Fault::WrongPassword << Source::Keyring;
    QTest::newRow("truncated database, password from the keyring")
        << Fault::TruncatedDatabase << Source::Keyring;
    QTest::newRow("table gone before Clean, password from the keyring")
        << Fault::TableGoneBeforeClean << Source::Keyring;
}

void tst_Secrets::noBoxShowsThePassword() {
    QFETCH(Fault, fault);
    QFETCH(Source, source);

    fixtures::AppDir dir;
    makeFolder(dir, fault);
    startup::PasswordSource password = [] { return std::optional<std::string>(kSecret); };
    if (fault == Fault::NoSetting)
        password = [] { return std::optional<std::string>(); };
    else if (source != Source::Direct)
        password = &settings::accountPassword;
    if (source == Source::Environment)
        qputenv("VAVEZUZODUDIVU_PASSWORD", QByteArray::fromStdString(kSecret));
    std::optional<InTheKeyring> inKeyring;
    if (source == Source::Keyring) {
        inKeyring.emplace(*this);
        QVERIFY(inKeyring->holds);
        QCOMPARE(settings::accountPassword(), std::optional<std::string>(kSecret));
    }

    fixtures::RecordingMessageBoxes boxes;
    {
        frmDBClean form(
            {dir.path(), password, [] { return std::make_shared<db::DBEngine>(); }, &boxes});
        if (form.Form_Load() == frmDBClean::LoadResult::Show) {
            if (fault == Fault::TableGoneBeforeClean)
                fixtures::runSql(dir.database(), "DROP TABLE Card_Picture");
            std::unique_ptr<QProcess> holder;
            if (fault == Fault::DatabaseLockedAtClean) {
                holder = std::make_unique<QProcess>();
                holder->start(QStringLiteral("sqlite3"),
                              {QStringLiteral("-batch"), QString::fromStdString(dir.database())});
                holder->write("BEGIN IMMEDIATE;\n.shell touch '" +
                              QFile::encodeName(QString::fromStdString(dir.file("locked"))) +
                              "'\n");
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(dir.file("locked"))),
                                         60000);
            }
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            fixtures::pressClean(form);
            QVERIFY(!holdsSecret(form.lblStatus->status().toUtf8()));
            if (holder) {
                holder->closeWriteChannel();
                QVERIFY(holder->waitForFinished(60000));
            }
        }
    }

    // The row is a failure that reaches the user; what it shows must not hold the password.
    QVERIFY(!boxes.boxes.empty());
    for (const auto& box : boxes.boxes) {
        QVERIFY2(!holdsSecret((box.title + box.text).toUtf8()), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("Error: ")) ||
                     box.title == QStringLiteral("File Not Found"),
                 qPrintable(box.text));
    }
}

void tst_Secrets::programOutputHoldsNoPassword_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Source>("source");

    QTest::newRow("wrong password") << Fault::WrongPassword << Source::Environment;
    QTest::newRow("wrong password from the settings file")
        << Fault::WrongPassword << Source::SettingsFile;
    QTest::newRow("text file as the database") << Fault::TextFileAsDatabase << Source::Environment;
    QTest::newRow("truncated database") << Fault::TruncatedDatabase << Source::Environment;
    QTest::newRow("hash too costly") << Fault::CostlyHash << Source::Environment;
    QTest::newRow("workgroup file missing") << Fault::WorkgroupMissing << Source::Environment;
    QTest::newRow("a good start") << Fault::None << Source::Environment;
    QTest::newRow("wrong password from the keyring") << Fault::WrongPassword << Source::Keyring;
    QTest::newRow("a good start, the password from the keyring") << Fault::None << Source::Keyring;
}

void tst_Secrets::programOutputHoldsNoPassword() {
    QFETCH(Fault, fault);
    QFETCH(Source, source);

    // The real program, copied into a folder that makes it fail: it looks for the files beside
    // its own executable.
    fixtures::AppDir dir;
    makeFolder(dir, fault);
    const QString program = QString::fromStdString(dir.file("VAVEZuzOdudivu"));
    QVERIFY(QFile::copy(fixtures::program(QStringLiteral("VAVEZuzOdudivu")), program));

    std::optional<InTheKeyring> inKeyring;
    if (source == Source::Keyring) {
        inKeyring.emplace(*this);
        QVERIFY(inKeyring->holds);
    }
    QProcessEnvironment env = keyring_->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env.remove(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"));
    if (source == Source::Environment)
        env.insert(QStringLiteral("VAVEZUZODUDIVU_PASSWORD"), QString::fromStdString(kSecret));
    QProcess cleaner;
    cleaner.setProcessEnvironment(env);
    cleaner.start(program, {});
    QVERIFY(cleaner.waitForStarted());

    // Every row ends in a modal box or the open window, where the program waits for a user.
    // It takes a stop signal from just before its start on, and acts on it only once it waits
    // there: ended so, it has printed all it was going to print.
    const QString status = QStringLiteral("/proc/%1/status").arg(cleaner.processId());
    const auto catchesStop = [&] {
        QFile f(status);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(catchesStop() || cleaner.state() == QProcess::NotRunning, 60000);
    QCOMPARE(cleaner.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(cleaner.processId()), SIGTERM);
    QVERIFY(cleaner.waitForFinished(60000));
    QCOMPARE(cleaner.exitStatus(), QProcess::NormalExit);
    const QByteArray out = cleaner.readAllStandardOutput() + cleaner.readAllStandardError();
    QVERIFY2(!holdsSecret(out), out.constData());
}

void tst_Secrets::workgroupFileHoldsOnlyAHash() {
    fixtures::AppDir dir;
    fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kSecret);
    // A second password replaces the first, which must not linger in a free page either.
    fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kOtherPassword);
    fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kSecret);
    const QByteArray bytes = fixtures::fileBytes(dir.workgroup());
    QVERIFY(bytes.contains("$argon2id$"));
    QVERIFY(!holdsSecret(bytes));
    QVERIFY(!bytes.contains(QByteArray::fromStdString(kOtherPassword)));
    QVERIFY(!QFile::exists(QString::fromStdString(dir.workgroup() + "-journal")));
}

void tst_Secrets::workgroupCommandOutputHoldsNoPassword() {
    fixtures::AppDir dir;
    for (const std::string& target : {dir.workgroup(), dir.workgroup(), dir.database()}) {
        if (target == dir.database())
            fixtures::createCardDatabase(target, {"A"}, {"A"}); // refused: not a workgroup
        QProcess tool;
        tool.start(fixtures::program(QStringLiteral("VAVEZuzOdudivu-workgroup")),
                   {QString::fromStdString(target), QStringLiteral("ZA_ENTITY")});
        tool.write(QByteArray::fromStdString(kSecret) + "\n");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode() == 0, target == dir.workgroup());
        const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
        QVERIFY2(!holdsSecret(out), out.constData());
    }
}

void tst_Secrets::workgroupFileIsNeverWritten_data() {
    QTest::addColumn<QString>("journal");
    QTest::newRow("as the workgroup command makes it") << "delete";
    // Another tool may have switched it to a log; reading it must still leave it alone.
    QTest::newRow("switched to wal") << "wal";
}

void tst_Secrets::workgroupFileIsNeverWritten() {
    QFETCH(QString, journal);

    fixtures::AppDir dir;
    fixtures::createCardDatabase(dir.database(), {"A", "C"}, {"A", "B", "C"});
    fixtures::createWorkgroup(dir.workgroup(), "ZA_ENTITY", kSecret);
    fixtures::runSql(dir.workgroup(), "PRAGMA journal_mode=" + journal.toStdString());
    const QStringList before = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files);
    const Stamp was = stamp(dir.workgroup());
    const QTemporaryDir elsewhere(QString::fromStdString(dir.path()) +
                                  QStringLiteral("-clock-XXXXXX"));
    QVERIFY(elsewhere.isValid());
    QVERIFY(clockPast(was.mtime, elsewhere.path().toStdString()));

    fixtures::RecordingMessageBoxes boxes;
    QStringList seen;
    {
        const Watch watch(dir.workgroup(), dir.path());
        {
            frmDBClean form({dir.path(), [] { return std::optional<std::string>(kSecret); },
                             [] { return std::make_shared<db::DBEngine>(); }, &boxes});
            QCOMPARE(form.Form_Load(), frmDBClean::LoadResult::Show);
            QVERIFY(form.handles().database);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            fixtures::pressClean(form);
            QCOMPARE(form.lblStatus->status(),
                     QStringLiteral("Database Cleaned\r1 descrepencies found and cleaned."));
        }
        seen = watch.events();
    }
    QVERIFY(boxes.boxes.empty());
    QCOMPARE(fixtures::pictureNames(dir.database()), (std::vector<std::string>{"A", "C"}));

    QVERIFY(stamp(dir.workgroup()) == was);
    // It was read, never opened for writing, and nothing was made beside it.
    QVERIFY2(seen.contains(QStringLiteral("read")), qPrintable(seen.join(", ")));
    QVERIFY2(!seen.contains(QStringLiteral("write")), qPrintable(seen.join(", ")));
    for (const QString& e : seen)
        QVERIFY2(!e.startsWith(QStringLiteral("created ZA_ZELPH.mdw")), qPrintable(e));
    QCOMPARE(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files), before);
}

void tst_Secrets::environmentPasswordLeavesNoTrace() {
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        // /proc/PID/environ shows the environment the process started with, which only a
        // process started with the password can show; this suite is started again so, with
        // the variable given twice (an environment block may hold a name more than once).
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VAVEZUZODUDIVU_PASSWORD=", 24) != 0)
                entries.emplace_back(*e);
        entries.push_back(std::string(kChildVariable) + "=1");
        entries.push_back("VAVEZUZODUDIVU_PASSWORD=" + kSecret);
        entries.push_back("VAVEZUZODUDIVU_PASSWORD=" + kSecondSecret);
        std::vector<char*> envp;
        for (std::string& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        QTemporaryDir outDir;
        QVERIFY(outDir.isValid());
        const QByteArray outFile = QFile::encodeName(outDir.filePath(QStringLiteral("out")));
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        std::string testName = "environmentPasswordLeavesNoTrace";
        char* argv[] = {const_cast<char*>(self.constData()), testName.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        const int spawned =
            ::posix_spawn(&pid, self.constData(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        QCOMPARE(spawned, 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        const QByteArray out = fixtures::fileBytes(outFile.toStdString());
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, out.constData());
        QVERIFY2(out.contains("PASS   : tst_Secrets::environmentPasswordLeavesNoTrace()"),
                 out.constData());
        return;
    }
    const auto environ = [] { return fixtures::fileBytes("/proc/self/environ"); };
    const QByteArray second = QByteArray::fromStdString(kSecondSecret);
    QVERIFY(holdsSecret(environ())); // else this test shows nothing
    QVERIFY(environ().contains(second));
    QCOMPARE(settings::accountPassword(), std::optional<std::string>(kSecret));
    QVERIFY(!holdsSecret(environ()));
    QVERIFY(!environ().contains(second));
    QVERIFY(!qEnvironmentVariableIsSet("VAVEZUZODUDIVU_PASSWORD"));
    // Still the password for a second sign-in, and no child gets it.
    QCOMPARE(settings::accountPassword(), std::optional<std::string>(kSecret));
    QProcess env;
    env.start(QStringLiteral("env"), {});
    QVERIFY(env.waitForFinished(10000));
    const QByteArray childEnvironment = env.readAllStandardOutput();
    QVERIFY(!holdsSecret(childEnvironment));
    QVERIFY(!childEnvironment.contains(second));
}

QTEST_MAIN(tst_Secrets)
#include "tst_secrets.moc"
