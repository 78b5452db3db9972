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

QStringList withKeepFile(const QStringList& args) {
    QStringList out;
    bool options = true;
    for (const QString& arg : args) {
        options = options && arg != QLatin1String("--");
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString option = arg.left(equals);
        if (options && equals > 0 &&
            (option == QLatin1String("--keep") || option == QLatin1String("-keep")))
            out << QStringLiteral("--") + QLatin1String(kKeepFileOption) << arg.mid(equals + 1);
        else
            out << arg;
    }
    return out;
}

QString description() {
    return QStringLiteral(
        "Removes the picture rows of the card database ZA_ZELPH.mdb that belong to no card, as "
        "the cleaner window's \"Clean\" does, signed in with the workgroup file ZA_ZELPH.mdw "
        "beside it. Prints the status text; no display is needed.\n"
        "\n"
        "The folder of both files: --folder, else VAVEZUZODUDIVU_FOLDER, else the key "
        "database/folder of the settings file, else the folder of the program. The password of "
        "ZA_ENTITY: VAVEZUZODUDIVU_PASSWORD, else the key account/password, else the desktop's "
        "keyring (stored with VAVEZuzOdudivu-workgroup --remember FILE ZA_ENTITY, or \"Remember "
        "it\" in the window); --ask-password asks at a terminal when none holds one.\n"
        "\n"
        "--keep keeps every row it deletes in a recovery file first, as the setting clean/keep "
        "(true or false) or VAVEZUZODUDIVU_KEEP does: by default a new file in "
        "$XDG_DATA_HOME/VAVEZuzOdudivu/kept (~/.local/share/VAVEZuzOdudivu/kept) named after the "
        "database and the time, or FILE. --restore FILE puts the rows of a recovery file back, "
        "all or those of the picture names given (a file named without a folder is looked for "
        "there too), and --list-kept lists those of this database; --dry-run --list shows "
        "what would come back. "
        "The last line of a clean tells what compacting would give back inside the file, which "
        "keeps its size until --compact.\n"
        "\n"
        "--list prints one name per line as an SQL literal that gives it back exactly: 'text' "
        "with each ' doubled, or CAST(X'hex' AS TEXT) for a text with control bytes or bytes "
        "that are not valid UTF-8; integers in decimal; reals with a point or an exponent "
        "(7.0, 1.5, 1e+20); blobs as X'hex'; NULL. --restore takes NAME in the same form.\n"
        "\n"
        "With --list standard output holds the names (or, putting back, the rows) alone; the "
        "status lines go to standard error.\n"
        "\n"
        "An option given more than once takes its last value, as GNU tools do. An option's "
        "empty value (--folder=, --keep=, --restore '') is a bad option; a variable set to the "
        "empty text (VAVEZUZODUDIVU_KEEP=, VAVEZUZODUDIVU_FOLDER=) counts as not set.\n"
        "\n"
        "Exit status: 0 done; 1 an error (number, source and description on standard error), a "
        "missing file, or, putting back, a kept row damaged in the recovery file or a NAME that "
        "no kept row has; 2 a bad option; 130 or 143 stopped by SIGINT or SIGTERM after the "
        "step in progress, or before compacting ends (a second signal ends it at once).");
}

} // namespace

ParsedCleanOptions parseCleanOptions(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const QCommandLineOption folderOption(
        QStringLiteral("folder"), QStringLiteral("The folder of ZA_ZELPH.mdb and ZA_ZELPH.mdw."),
        QStringLiteral("DIR"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"),
        QStringLiteral("Open the database read-only, delete nothing, and count the orphan names "
                       "that a clean would delete now."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print each orphan name deleted (with --dry-run: found), one per line."));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"),
        QStringLiteral("--keep[=FILE]: keep every row deleted in a recovery file first (FILE, "
                       "or a new file in $XDG_DATA_HOME/VAVEZuzOdudivu/kept), whatever the "
                       "setting clean/keep says."));
    QCommandLineOption keepFileOption(QString::fromLatin1(tools::kKeepFileOption),
                                      QStringLiteral("The recovery file of --keep=FILE."),
                                      QStringLiteral("FILE"));
    keepFileOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption restoreOption(
        QStringLiteral("restore"),
        QStringLiteral("Put the rows kept in FILE back into the card database, each under its "
                       "own row id: all, or those of the picture names given after the options. "
                       "Rows there already or whose row id is taken are skipped and told."),
        QStringLiteral("FILE"));
    const QCommandLineOption forceOption(
        QStringLiteral("force"),
        QStringLiteral("With --restore: put back rows kept from another database all the same."));
    const QCommandLineOption compactOption(
        QStringLiteral("compact"),
        QStringLiteral("After the clean, give the free room inside the file back to the disk "
                       "(VACUUM), when no other program has the file open and the disk has "
                       "room for it."));
    const QCommandLineOption listKeptOption(
        QStringLiteral("list-kept"),
        QStringLiteral("List the recovery files of this card database in "
                       "$XDG_DATA_HOME/VAVEZuzOdudivu/kept, newest first: path, time and rows, "
                       "separated by tabs."));
    const QCommandLineOption askPasswordOption(
        QStringLiteral("ask-password"),
        QStringLiteral("With no password setting, ask for the password on the terminal (not "
                       "echoed); without a terminal the start fails as it does without this."));
    parser.addOptions({folderOption, dryRunOption, listOption, keepOption, keepFileOption,
                       restoreOption, forceOption, compactOption, listKeptOption,
                       askPasswordOption});
    parser.addPositionalArgument(QStringLiteral("NAME"),
                                 QStringLiteral("With --restore: a picture name to put back, as "
                                                "--list writes it."),
                                 QStringLiteral("[NAME...]"));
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
    if (!restore && !parser.positionalArguments().isEmpty())
        return refused(parser.isSet(keepOption)
                           ? messages::keepFileInOneWord(parser.positionalArguments().constFirst())
                           : messages::kNoArguments);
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
    if (keepFile && parser.value(keepFileOption).isEmpty())
        return refused(messages::kKeepFileNeedsName);
    if (restore && parser.value(restoreOption).isEmpty())
        return refused(messages::kRestoreNeedsFile);

    CleanOptions o;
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
