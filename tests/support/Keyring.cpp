/*
 * Starts a D-Bus session bus and a keyring daemon in a temporary folder and points this process at
 * them until the object is destroyed. start() keeps a fixed order: configuration files, bus, its
 * printed address, daemon, password, then a wait for the daemon's name on the bus. address_ links
 * the rest: reload() connects by it, environment() passes it on, and the secret-tool calls reach
 * the keyring through that environment. Failures in start(), answer() and reload() leave their
 * reason in why_.
 */
#include "tests/support/Keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace fixtures {

namespace {
// Known to the tests alone: it unlocks the login keyring the daemon makes on its first start.
const QByteArray kUnlock = "vz-test-keyring-unlock";
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
const QString kProbe = QStringLiteral("vz-test-keyring-probe");
// A daemon that starts takes a moment; one that does not start in this time is broken, not slow.
constexpr int kStartWithinMs = 60000;

// Names and values alternate, as secret-tool takes them: server=VAVEZuzOdudivu, user=ZA_ENTITY.
// Storing, looking up and clearing share this list, so that they mean the same item.
QStringList entryAttributes() {
    return {QStringLiteral("server"), QStringLiteral("VAVEZuzOdudivu"), QStringLiteral("user"),
            QStringLiteral("ZA_ENTITY")};
}
} // namespace

PrivateKeyring::PrivateKeyring() {
    // Read before start() overwrites the variable. The flag is needed because qgetenv() gives an
    // empty array both for an unset variable and for one set to nothing, and the destructor must
    // tell them apart.
    hadPrevious_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    running_ = start();
}

PrivateKeyring::~PrivateKeyring() {
    QDBusConnection::disconnectFromBus(kProbe);
    // The keyring goes first, while the bus it is connected to still runs. Either pointer is null
    // when start() gave up early.
    for (auto* p : {keyring_.get(), bus_.get()})
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished();
        }
    if (hadPrevious_)
        qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool PrivateKeyring::start() {
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no folder for the keyring");
        return false;
    }
    const QString root = dir_.path();
    for (const char* sub : {"home", "home/data", "home/config", "run"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    ::chmod(QFile::encodeName(root + QStringLiteral("/run")).constData(), 0700);
    // No <servicedir>: nothing on this bus is started by a call, so a keyring that is told not
    // to answer is not started again by one.
    QFile conf(root + QStringLiteral("/bus.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return why_ = QStringLiteral("no bus configuration"), false;
    // answer.conf is included so that answer() can change the rules by rewriting that small file
    // alone.
    conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
               QFile::encodeName(root) +
               "/bus</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
               "<include ignore_missing=\"yes\">" +
               QFile::encodeName(root) + "/answer.conf</include></busconfig>\n");
    conf.close();
    // Written before the bus starts, so that its first reading finds a policy that refuses
    // nothing.
    if (!answer(true))
        return false;

    bus_ = std::make_unique<QProcess>();
    // Standard output must carry the address line alone; errors stay apart for the message below.
    bus_->setProcessChannelMode(QProcess::SeparateChannels);
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + conf.fileName(), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!bus_->waitForStarted(kStartWithinMs))
        return why_ = QStringLiteral("dbus-daemon did not start: ") + bus_->errorString(), false;
    // One deadline for both waits below: when the address takes 5 seconds, the daemon has at most
    // 55 left to take its name.
    const QDeadlineTimer deadline(kStartWithinMs);
    // Waits in slices of 100 ms, so that a bus that exits early ends the loop long before the
    // deadline.
    while (!bus_->canReadLine() && !deadline.hasExpired() && bus_->state() == QProcess::Running)
        bus_->waitForReadyRead(100);
    address_ = QString::fromUtf8(bus_->readLine()).trimmed();
    if (address_.isEmpty())
        return why_ = QStringLiteral("dbus-daemon gave no address: ") +
                      QString::fromLocal8Bit(bus_->readAllStandardError()),
               false;
    // Changes this process itself while later steps can still fail; the destructor puts the old
    // value back in either case.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    keyring_ = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.remove(QStringLiteral("DISPLAY"));
    keyring_->setProcessEnvironment(env);
    keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                     QStringLiteral("--components=secrets")});
    if (!keyring_->waitForStarted(kStartWithinMs))
        return why_ =
                   QStringLiteral("gnome-keyring-daemon did not start: ") + keyring_->errorString(),
               false;
    // It reads the password that unlocks its keyring up to the end of its input.
    keyring_->write(kUnlock);
    keyring_->waitForBytesWritten(kStartWithinMs);
    keyring_->closeWriteChannel();

    // A named connection to address_, apart from QDBusConnection::sessionBus(), which Qt opens
    // once and keeps for the process.
    QDBusConnection probe = QDBusConnection::connectToBus(address_, kProbe);
    while (!deadline.hasExpired() && keyring_->state() == QProcess::Running &&
           !probe.interface()->isServiceRegistered(kSecretsName).value())
        QTest::qWait(10);
    // Asked again because the loop also ends when the time is up or the daemon has exited.
    if (!probe.interface()->isServiceRegistered(kSecretsName).value())
        return why_ = QStringLiteral("gnome-keyring-daemon did not take the name ") + kSecretsName,
               false;
    return true;
}

bool PrivateKeyring::answer(bool answering) {
    QFile policy(dir_.path() + QStringLiteral("/answer.conf"));
    if (!policy.open(QIODevice::WriteOnly)) {
        why_ = QStringLiteral("no bus policy");
        return false;
    }
    // Mandatory rules are applied after the default ones, so the deny wins over the allow in
    // bus.conf. It names the secrets service only, so ReloadConfig, which goes to the bus itself,
    // still gets through and answer(true) can lift the refusal.
    policy.write(answering ? "<busconfig/>\n"
                           : "<busconfig><policy context=\"mandatory\"><deny send_destination=\""
                             "org.freedesktop.secrets\"/></policy></busconfig>\n");
    policy.close();
    // No address means that the bus has not started and will read the file when it does; a running
    // one must be told.
    return address_.isEmpty() || reload();
}

// Connecting under a name already in use gives back the existing connection, so the one start()
// opened serves here until the destructor drops it.
bool PrivateKeyring::reload() {
    // Answered once the bus has read its configuration again.
    QDBusConnection probe = QDBusConnection::connectToBus(address_, kProbe);
    const QDBusMessage reply = probe.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    why_ = QStringLiteral("the bus did not read its configuration again: ") + reply.errorMessage();
    return false;
}

QProcessEnvironment PrivateKeyring::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return env;
}

std::optional<QByteArray> PrivateKeyring::entry() const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("lookup")} + entryAttributes());
    if (!tool.waitForFinished(kStartWithinMs) || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool PrivateKeyring::setEntry(const QByteArray& password) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    // The extra type attribute does not hide the item: a lookup matches on the attributes it
    // names, so entryAttributes() still finds it.
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("store"), QStringLiteral("--label=VAVEZuzOdudivu")} +
                   entryAttributes() +
                   QStringList{QStringLiteral("type"), QStringLiteral("plaintext")});
    // secret-tool takes the password from standard input up to its end, so the channel must be
    // closed for the tool to finish.
    tool.write(password);
    tool.closeWriteChannel();
    return tool.waitForFinished(kStartWithinMs) && tool.exitCode() == 0;
}

bool PrivateKeyring::clear() const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("clear")} + entryAttributes());
    // It fails when there was nothing to clear: what counts is that nothing is there now.
    return tool.waitForFinished(kStartWithinMs) && !entry();
}

} // namespace fixtures
