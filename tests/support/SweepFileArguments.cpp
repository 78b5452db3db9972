/*
 * Parses a command line into a file and at most one of two recovery files. The caller goes on only
 * when exitStatus is negative; otherwise the other fields are left unset.
 */
#include "tests/support/SweepFileArguments.h"

#include <QCommandLineParser>

#include "policy/CommandLine.h"

namespace fixtures {

SweepFileArguments sweepFileArguments(int argc, char** argv, const QString& description) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keep the deleted rows in RECOVERY_FILE first."),
                                  QStringLiteral("RECOVERY_FILE"));
    const QCommandLineOption restore(
        QStringLiteral("restore"),
        QStringLiteral("Put back the rows kept in RECOVERY_FILE instead of sweeping."),
        QStringLiteral("RECOVERY_FILE"));
    parser.addOptions({keep, restore});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The card database."));
    SweepFileArguments a;
    a.exitStatus = commandline::parse(parser, commandline::arguments(argc, argv), 1);
    if (a.exitStatus >= 0)
        return a;
    // QCommandLineParser has no notion of options that exclude each other, so the pair is refused
    // here, before any path is stored.
    if (parser.isSet(keep) && parser.isSet(restore)) {
        a.exitStatus = commandline::usageError(
            parser, QStringLiteral("--keep and --restore do not go together."));
        return a;
    }
    a.file = commandline::bytes(parser.positionalArguments().constFirst());
    // isSet() rather than a test for an empty value: without the option the field stays nullopt,
    // while an empty value still counts as given.
    if (parser.isSet(keep))
        a.keepIn = commandline::bytes(parser.value(keep));
    if (parser.isSet(restore))
        a.restoreFrom = commandline::bytes(parser.value(restore));
    return a;
}

} // namespace fixtures
