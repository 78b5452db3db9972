/*
 * Runs child programs in two ways: through QProcess with pipes, and on a pseudo-terminal made by
 * forkpty(). On a terminal, waitFor() is the only reader and appends what it reads to seen;
 * finish() drains through it and then collects the wait status, which ending() turns into words. A
 * positive pid means there is a child still to be waited for.
 */
#include "tests/support/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace fixtures {

QString program(const QString& name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

Run runProgram(const QString& exe, const QStringList& args, const QByteArray& input,
               const QProcessEnvironment& env, const QString& cwd, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(exe, args);
    Run r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // For a crash QProcess gives the signal number as the exit code on Unix: a SIGSEGV leaves
    // exitCode at -1 and sets signal to 11.
    if (p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    else
        r.signal = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

OnTerminal::OnTerminal(const QString& exe, const std::vector<QByteArray>& args,
                       const std::vector<QByteArray>& env) {
    // Made before the fork: the child only calls exec.
    const QByteArray path = QFile::encodeName(exe);
    std::vector<char*> argv{const_cast<char*>(path.constData())};
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& e : env)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    // The child sees 0 here, and an exec that fails shows up as exit status 127.
    pid = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
}

OnTerminal::~OnTerminal() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (terminal_ >= 0)
        ::close(terminal_);
}

bool OnTerminal::waitFor(const QByteArray& text, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
        // A program that waits shows nothing: the limit holds for it too.
        pollfd ready{terminal_, POLLIN, 0};
        // At least 1 ms, because a negative limit makes poll() wait for ever: 103 ms gone of 100
        // gives -3, raised to 1.
        if (::poll(&ready, 1, static_cast<int>(std::max<qint64>(1, timeoutMs - timer.elapsed()))) <=
            0)
            break;
        char buf[512];
        const ssize_t n = ::read(terminal_, buf, sizeof buf);
        // On Linux the read fails once the program's side is closed, so an error ends the reading
        // too.
        if (n <= 0)
            break;
        seen.append(buf, n);
    }
    return seen.contains(text);
}

void OnTerminal::type(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only a part: when 4 of 10 bytes go, the next turn sends the 6 from
        // offset 4.
        const ssize_t n = ::write(terminal_, bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

int OnTerminal::finish(int timeoutMs) {
    // Up to the end of what it shows; one that never ends is killed at the limit.
    QElapsedTimer timer;
    timer.start();
    // The length is given because the text begins with a zero byte; as a C string it would be
    // empty, which any array contains, and nothing would be read.
    waitFor(QByteArray("\0never shown", 12), timeoutMs);
    int status = -1;
    if (pid <= 0)
        return status;
    // Its terminal closes a moment before it can be waited for.
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && timer.elapsed() < timeoutMs)
        ::usleep(10000);
    if (ended != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        status = -1;
    }
    // Already reaped, so the destructor must not signal this number, which the system may give to
    // another process.
    pid = -1;
    return status;
}

QByteArray OnTerminal::ending(int status) const {
    QByteArray how;
    // Tested before the macros, since -1 is no real wait status. On Linux 256 reads as exit 1, and
    // 9 as signal 9.
    if (status == -1)
        how = "killed at the limit";
    else if (WIFEXITED(status))
        how = "exit " + QByteArray::number(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        how = "signal " + QByteArray::number(WTERMSIG(status)) + " (" +
              ::strsignal(WTERMSIG(status)) + ")";
    else
        how = "wait status " + QByteArray::number(status);
    return how + "; it showed:\n" + seen;
}

} // namespace fixtures
