#pragma once

// The programs of this build, run as a child to the end.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace fixtures {

// How a child ended and what it wrote.
struct Run {
    int exitCode = -1; // -1 when it did not end by itself
    int signal = 0;    // the signal that ended it
    QByteArray out, err;
};

// An executable of this build, beside the suite's own.
QString program(const QString& name);

// Runs exe with this standard input, closed after it, in cwd when given; killed once it has
// run for timeoutMs, which leaves exitCode at -1 and nothing collected.
Run runProgram(const QString& exe, const QStringList& args, const QByteArray& input,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& cwd = {}, int timeoutMs = 120000);

// A program of this build on a terminal of its own, as a person at it runs it: what it shows is
// collected in seen, and what is typed goes to it through the terminal.
class OnTerminal {
public:
    // The environment holds exactly these NAME=VALUE entries.
    OnTerminal(const QString& exe, const std::vector<QByteArray>& args,
               const std::vector<QByteArray>& env);
    // Kills a program that is still running.
    ~OnTerminal();
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Reads until the terminal has shown text, the program has ended, or the time is up.
    bool waitFor(const QByteArray& text, int timeoutMs = 120000);
    void type(const QByteArray& bytes);
    // Reads all it shows to the end and waits for it; its wait status, -1 when it had to be
    // killed at the limit.
    int finish(int timeoutMs = 120000);
    // How it ended, and all it showed: the message of a check on finish()'s status.
    QByteArray ending(int status) const;

    pid_t pid = -1;
    QByteArray seen;

private:
    int terminal_ = -1;
};

} // namespace fixtures
