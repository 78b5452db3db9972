#pragma once

// A desktop keyring of the suite's own, so that no test reaches the keyring of the person who
// runs it, and so that the suites have one where the machine has no desktop at all (CI).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace fixtures {

// gnome-keyring-daemon, unlocked with a known password, on a D-Bus session bus of its own that
// starts no service by itself, with a home and XDG folders of its own. While it lives, the
// process's DBUS_SESSION_BUS_ADDRESS is that bus: make it before anything in the process uses
// D-Bus (initTestCase), and hand environment() to the programs a test starts.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Whether the bus and the keyring are up; why not, when they are not.
    bool running() const noexcept { return running_; }
    const QString& why() const noexcept { return why_; }

    // Whether the keyring answers: the bus refuses every call to it while it does not, as a
    // desktop without a keyring would have none answer. The keyring keeps what it holds.
    bool answer(bool answering);

    // The cleaner's entry as the desktop's own tool reads it (secret-tool); nothing when there
    // is none.
    std::optional<QByteArray> entry() const;
    bool setEntry(const QByteArray& password) const;
    bool clear() const;

    // The system's environment with this bus in it, for a program a test starts.
    QProcessEnvironment environment() const;

private:
    bool start();
    bool reload();

    QTemporaryDir dir_;
    QString address_;
    QByteArray previous_;
    bool hadPrevious_ = false;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    bool running_ = false;
    QString why_;
};

} // namespace fixtures
