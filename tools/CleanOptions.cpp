/*
 * Turns the command line into options to run or an exit status to end with. The arguments are
 * first rewritten so that a value attached to --keep gets an option of its own, then parsed, then
 * checked for combinations that do not go together; the result is filled in only once no check has
 * refused. The first check that fails ends the work with a usage error, so their order decides
 * which message a command line with several mistakes gets.
 */
#include "tools/CleanOptions.h"

#include <QCommandLineParser>
#include <QStringList>

#include <utility>

#include "policy/CommandLine.h"
#include "policy/Messages.h"

namespace tools {

namespace {

// --keep=FILE as the parser reads it: Qt's parser knows no option with an optional value, so the
// file moves to an option of its own that the help does not show.
constexpr const char* kKeepFileOption = "keep-file";

// Splits at the first equals sign, so a file name may hold more of them: --keep=a=b.db becomes the
// two arguments --keep-file and a=b.db. Other arguments pass through unchanged and in order.
QStringList withKeepFile(const QStringList& args) {
    QStringList out;
    bool options = true;
    for (const QString& arg : args) {
        // Goes false at a bare -- and stays so: what follows is a name, even one spelt --keep=x.
        options = options && arg != QLatin1String("--");
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // Without an equals sign the index is -1 and left(-1) gives the whole argument, so a bare
        // --keep matches the names below; the test for equals > 0 is what leaves it alone.
        const QString option = arg.left(equals);
        if (options && equals > 0 &&
            (option == QLatin1String("--keep") || option == QLatin1String("-keep")))
            out << QStringLiteral("--") + QLatin1String(kKeepFileOption) << arg.mid(equals + 1);
        else
            out << arg;
    }
    return out;
}

} // namespace

ParsedCleanOptions parseCleanOptions(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(messages::cleanHelp());
    const QCommandLineOption folderOption(QStringLiteral("folder"), messages::kCleanFolderHelp,
                                          QStringLiteral("DIR"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"), messages::kCleanDryRunHelp);
    const QCommandLineOption listOption(QStringLiteral("list"), messages::kCleanListHelp);
    const QCommandLineOption keepOption(QStringLiteral("keep"), messages::kCleanKeepHelp);
    QCommandLineOption keepFileOption(QString::fromLatin1(tools::kKeepFileOption),
                                      messages::kCleanKeepFileHelp, QStringLiteral("FILE"));
    keepFileOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption restoreOption(QStringLiteral("restore"), messages::kCleanRestoreHelp,
                                           QStringLiteral("FILE"));
    const QCommandLineOption forceOption(QStringLiteral("force"), messages::kCleanForceHelp);
    const QCommandLineOption compactOption(QStringLiteral("compact"), messages::kCleanCompactHelp);
    const QCommandLineOption listKeptOption(QStringLiteral("list-kept"),
                                            messages::kCleanListKeptHelp);
    const QCommandLineOption askPasswordOption(QStringLiteral("ask-password"),
                                               messages::kCleanAskPasswordHelp);
    parser.addOptions({folderOption, dryRunOption, listOption, keepOption, keepFileOption,
                       restoreOption, forceOption, compactOption, listKeptOption,
                       askPasswordOption});
    parser.addPositionalArgument(QStringLiteral("NAME"), messages::kCleanNameHelp,
                                 QStringLiteral("[NAME...]"));
    // A status of 0 or more ends here with default options that are not to be run; only a negative
    // one goes on to the checks.
    if (const int status =
            commandline::parse(parser, withKeepFile(commandline::arguments(argc, argv)), -1);
        status >= 0)
        return {status, {}};
    const auto refused = [&](const QString& error) {
        return ParsedCleanOptions{commandline::usageError(parser, error), {}};
    };
    const bool dryRun = parser.isSet(dryRunOption);
    const bool list = parser.isSet(listOption);
    const bool restore = parser.isSet(restoreOption);
    const bool keepFile = parser.isSet(keepFileOption);
    const bool keep = keepFile || parser.isSet(keepOption);
    const bool compact = parser.isSet(compactOption);
    const bool listKept = parser.isSet(listKeptOption);
    // Names go with --restore only. In --keep old.db, written as two words, the parser sees a bare
    // --keep and a stray name, so that name is handed to a message of its own.
    if (!restore && !parser.positionalArguments().isEmpty())
        return refused(parser.isSet(keepOption)
                           ? messages::keepFileInOneWord(parser.positionalArguments().constFirst())
                           : messages::kNoArguments);
    // --folder and --ask-password may still go with --list-kept; --force falls to the next check,
    // as --restore is absent.
    if (listKept && (restore || keep || compact || dryRun || list))
        return refused(messages::kListKeptAlone);
    if (parser.isSet(forceOption) && !restore)
        return refused(messages::kForceWithRestoreOnly);
    if (restore && (keep || compact))
        return refused(messages::kRestoreNeitherKeepNorCompact);
    if (dryRun && (keep || compact))
        return refused(messages::kDryRunNeitherKeepNorCompact);
    // An empty name would be taken for the root folder, not for "here".
    if (parser.isSet(folderOption) && parser.value(folderOption).isEmpty())
        return refused(messages::kFolderNeedsName);
    // An empty keepFile stands for a bare --keep in the result, so --keep= is refused here rather
    // than taken for that.
    if (keepFile && parser.value(keepFileOption).isEmpty())
        return refused(messages::kKeepFileNeedsName);
    if (restore && parser.value(restoreOption).isEmpty())
        return refused(messages::kRestoreNeedsFile);

    CleanOptions o;
    // --list-kept together with --restore was refused above, so the order of these tests hides no
    // command.
    o.command = listKept  ? CleanOptions::Command::ListKept
                : restore ? CleanOptions::Command::Restore
                          : CleanOptions::Command::Clean;
    if (parser.isSet(folderOption))
        o.folder = commandline::bytes(parser.value(folderOption));
    o.askPassword = parser.isSet(askPasswordOption);
    o.dryRun = dryRun;
    o.list = list;
    o.keep = keep;
    if (keepFile)
        o.keepFile = commandline::bytes(parser.value(keepFileOption));
    o.compact = compact;
    if (restore)
        o.restoreFrom = commandline::bytes(parser.value(restoreOption));
    for (const QString& name : parser.positionalArguments())
        o.names.push_back(commandline::bytes(name));
    o.force = parser.isSet(forceOption);
    return {-1, std::move(o)};
}

} // namespace tools
