#pragma once

// The programs of this build, run as a child to the end.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

} // namespace fixtures
