// VAVEZuzOdudivu-clean: the cleaner without a window, for scripts and timers. The same opening
// sequence (file tests, sign-in, open) and the same sweep as the window's "Clean".

#include <QCommandLineParser>
#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/SqlLiteral.h"
#include "db/Value.h"
#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "policy/Startup.h"
#include "tools/CleanKeeping.h"
#include "tools/ProgressLine.h"
#include "tools/SweepFailure.h"
#include "tools/Terminal.h"

namespace {

const QString kName = QStringLiteral("VAVEZuzOdudivu-clean");

// The signal that asked for a stop, 0 while none has.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStop(int signal) {
    stopSignal.store(signal);
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program at once; a deletion cut short is rolled back.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// One line per name, which gives the name back exactly as SQL: no name can make two lines or
// move the terminal, and no two names share a line.
std::string listed(const db::Value& v) {
    return db::sqlLiteral(v);
}

void printError(const db::Error& e) {
    // As a plain error: the deletions made before it are told on a line of their own.
    commandline::printError(messages::forTerminal(db::Error(e)) + QLatin1Char('\n'));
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

int cleanFolder(int argc, char* argv[]) {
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
            commandline::parse(parser, tools::withKeepFile(commandline::arguments(argc, argv)), -1);
        status >= 0)
        return status;
    const bool dryRun = parser.isSet(dryRunOption);
    const bool list = parser.isSet(listOption);
    const bool restore = parser.isSet(restoreOption);
    const bool keepFile = parser.isSet(keepFileOption);
    const bool keep = keepFile || parser.isSet(keepOption);
    const bool compact = parser.isSet(compactOption);
    const bool listKept = parser.isSet(listKeptOption);
    if (!restore && !parser.positionalArguments().isEmpty())
        return commandline::usageError(
            parser, parser.isSet(keepOption)
                        ? QStringLiteral("--keep takes its file in one word, as --keep=FILE; ") +
                              parser.positionalArguments().constFirst() +
                              QStringLiteral(" is taken for an argument, and this command "
                                             "takes none besides options.")
                        : QStringLiteral("This command takes no arguments besides options."));
    if (listKept && (restore || keep || compact || dryRun || list))
        return commandline::usageError(parser,
                                       QStringLiteral("--list-kept goes with --folder alone."));
    if (parser.isSet(forceOption) && !restore)
        return commandline::usageError(parser, QStringLiteral("--force goes with --restore only."));
    if (restore && (keep || compact))
        return commandline::usageError(
            parser, QStringLiteral("--restore goes with neither --keep nor --compact."));
    if (dryRun && (keep || compact))
        return commandline::usageError(
            parser, QStringLiteral("--dry-run changes nothing: it goes with neither --keep nor "
                                   "--compact."));
    // An empty name would be taken for the root folder, not for "here".
    if (parser.isSet(folderOption) && parser.value(folderOption).isEmpty())
        return commandline::usageError(parser,
                                       QStringLiteral("--folder needs the name of a folder."));
    if (keepFile && parser.value(keepFileOption).isEmpty())
        return commandline::usageError(parser,
                                       QStringLiteral("--keep=FILE needs the name of a file."));
    if (restore && parser.value(restoreOption).isEmpty())
        return commandline::usageError(
            parser, QStringLiteral("--restore needs the name of a recovery file."));

    installStopHandlers();
    settings::FolderChoice where;
    try {
        where = parser.isSet(folderOption)
                    ? settings::givenFolder(commandline::bytes(parser.value(folderOption)))
                    : settings::chooseDatabaseFolder(settings::applicationFolder());
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }
    const std::string& folder = where.folder;
    const bool askPassword = parser.isSet(askPasswordOption);
    // With --list standard output holds the names alone, for a script to read.
    tools::statusToStandardError(list);

    if (listKept)
        return tools::listKept(where, askPassword);

    if (restore) {
        tools::RestoreRequest request;
        request.where = where;
        request.askPassword = askPassword;
        request.file = commandline::bytes(parser.value(restoreOption));
        for (const QString& name : parser.positionalArguments())
            request.names.push_back(commandline::bytes(name));
        request.dryRun = dryRun;
        request.list = list;
        request.force = parser.isSet(forceOption);
        request.listed = listed;
        request.stopSignal = [] { return stopSignal.load(); };
        return tools::restore(request);
    }

    // A dry run deletes nothing, so it has nothing to keep.
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    clean::Machinery machinery;
    try {
        machinery = settings::machinery();
        if (keep || (!dryRun && settings::keepDeleted()))
            keeper = std::make_unique<clean::RecoveryKeeper>(settings::keepTarget(
                keepFile ? commandline::bytes(parser.value(keepFileOption)) : std::string()));
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }

    tools::PasswordAtTerminal password(askPassword);
    startup::Outcome outcome = startup::openCardDatabase(
        folder, [&] { return password.password(); }, &db::DBEngine::instance, dryRun,
        [&](int tries) { return password.retry(tries); });
    if (!tools::opened(outcome, where, password.from()))
        return 1;

    tools::ProgressLine progress(dryRun);
    clean::SweepHooks hooks;
    hooks.dryRun = dryRun;
    hooks.keeper = keeper.get();
    hooks.progress = [&](const clean::Progress& p) { progress.show(p); };
    hooks.stopRequested = [] { return stopSignal.load() != 0; };
    hooks.machinery = machinery;
    if (list)
        hooks.orphan = [&](const db::Value& name) { progress.printAbove(listed(name)); };
    clean::SweepResult result;
    tools::PagesBefore before;
    try {
        if (!dryRun)
            before = tools::roomBefore(*outcome.handles.database);
        // A signal during the sign-in or the open stops before anything is deleted.
        if (stopSignal.load() == 0)
            result = clean::sweepOrphanPictures(*outcome.handles.database, hooks);
        else
            result.stopped = true;
        if (dryRun)
            outcome.handles.database->checkUnchanged();
    } catch (...) {
        // Whatever ended the sweep, the deletions it made before stay and are told.
        const std::exception_ptr error = std::current_exception();
        progress.clear();
        std::fflush(stdout);
        // A file changed under a dry run may read as damaged; the change is the cause to tell.
        if (dryRun) {
            try {
                outcome.handles.database->checkUnchanged();
            } catch (const db::Error& changed) {
                printError(changed);
                return 1;
            }
        }
        commandline::printError(tools::sweepFailureText(error, dryRun, keeper.get()));
        return 1;
    }
    progress.clear();
    std::fflush(stdout);
    tools::printStatus(result.stopped ? messages::stoppedText(result.deleted, dryRun)
                                      : (dryRun ? messages::dryRunText(result.deleted)
                                                : messages::statusText(result.deleted)));
    if (dryRun)
        return result.stopped ? 128 + stopSignal.load() : 0;
    if (keeper && keeper->rowsKept() > 0)
        tools::printStatus(messages::keptText(keeper->rowsKept(), keeper->file()));
    messages::Room room;
    try {
        room = tools::roomAfter(*outcome.handles.database, before);
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }
    if (result.stopped || !compact) {
        tools::printRoom(room, false);
        return result.stopped ? 128 + stopSignal.load() : 0;
    }
    return tools::compact(outcome.handles, room, [] { return stopSignal.load(); });
}

} // namespace

int main(int argc, char* argv[]) {
    process::disableCoreDumps();
    process::keepHeapForSteps();
    settings::takePasswordFromEnvironment();
    QCoreApplication app(argc, argv);
    about::nameApplication(kName);
    return commandline::guarded([&] { return cleanFolder(argc, argv); });
}
