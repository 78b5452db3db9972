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

#include "app/About.h"
#include "app/Messages.h"
#include "app/Process.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "clean/Sweep.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Printable.h"
#include "db/Value.h"
#include "tools/Arguments.h"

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

// One line per name, so that no name can make two lines or move the terminal.
std::string listed(const db::Value& v) {
    char buf[64];
    switch (v.kind()) {
    case db::Value::Kind::Integer:
        std::snprintf(buf, sizeof buf, "%" PRId64, v.asInteger());
        return buf;
    case db::Value::Kind::Real:
        std::snprintf(buf, sizeof buf, "%.17g", v.asReal());
        return buf;
    case db::Value::Kind::Blob: {
        static const char* hex = "0123456789abcdef";
        std::string out = "x'";
        for (const unsigned char c : v.bytes()) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    case db::Value::Kind::Text:
        return db::printable(v.bytes());
    case db::Value::Kind::Null:
        break;
    }
    return "NULL";
}

void printError(const db::Error& e) {
    // As a plain error: the deletions made before it are told on a line of their own.
    tools::printError(messages::forTerminal(db::Error(e)) + QLatin1Char('\n'));
}

// The progress line on standard error, for a sweep that takes longer than a second; only on a
// terminal, where it is redrawn in place and cleared at the end.
class ProgressLine {
public:
    void show(const clean::Progress& p) {
        const auto now = Clock::now();
        if (!terminal_ || now - start_ < std::chrono::seconds(1) ||
            now - drawn_ < std::chrono::milliseconds(100))
            return;
        drawn_ = now;
        // The same words as the window's status line while it sweeps.
        const std::string text =
            messages::progressText(p.rowsLookedAt, p.rowsEstimate, p.deleted).toStdString();
        std::string out = "\r" + text;
        if (text.size() < width_)
            out.append(width_ - text.size(), ' ');
        width_ = std::max(width_, text.size());
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    }
    void clear() {
        if (width_ == 0)
            return;
        std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), stderr);
        std::fflush(stderr);
        width_ = 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool terminal_ = ::isatty(STDERR_FILENO) == 1;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    std::size_t width_ = 0;
};

QString description() {
    return QStringLiteral(
        "Removes the picture rows of the card database ZA_ZELPH.mdb that belong to no card, as "
        "the cleaner window's \"Clean\" does, signed in with the workgroup file ZA_ZELPH.mdw "
        "beside it. Prints the status text; no display is needed.\n"
        "\n"
        "The folder of both files: --folder, else VAVEZUZODUDIVU_FOLDER, else the key "
        "database/folder of the settings file, else the folder of the program. The password of "
        "ZA_ENTITY: VAVEZUZODUDIVU_PASSWORD, else the key account/password (stored with "
        "VAVEZuzOdudivu-workgroup FILE ZA_ENTITY --remember).\n"
        "\n"
        "--list prints one name per line: text as it is, except \\\\ for a backslash, \\n \\r "
        "\\t, and \\xNN for other control bytes, DEL, C1 controls and bytes that are not valid "
        "UTF-8; integers in decimal, reals as %.17g, blobs as x'hex'.\n"
        "\n"
        "Exit status: 0 done; 1 an error (number, source and description on standard error) or "
        "a missing file; 2 a bad option; 130 or 143 stopped by SIGINT or SIGTERM after the "
        "deletion in progress (a second signal ends it at once).");
}

} // namespace

int main(int argc, char* argv[]) {
    process::disableCoreDumps();
    settings::takePasswordFromEnvironment();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QCoreApplication::setApplicationName(kName);
    QCoreApplication::setApplicationVersion(about::kVersion);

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
    parser.addOptions({folderOption, dryRunOption, listOption});
    if (const int status = tools::parse(parser, tools::arguments(argc, argv), 0); status >= 0)
        return status;
    const bool dryRun = parser.isSet(dryRunOption);
    const bool list = parser.isSet(listOption);

    installStopHandlers();
    std::string folder;
    try {
        folder = parser.isSet(folderOption)
                     ? tools::bytes(parser.value(folderOption))
                     : settings::databaseFolder(settings::applicationFolder());
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }

    startup::Outcome outcome = startup::openCardDatabase(folder, &settings::accountPassword,
                                                         &db::DBEngine::instance, dryRun);
    switch (outcome.kind) {
    case startup::Outcome::Kind::DatabaseMissing:
    case startup::Outcome::Kind::WorkgroupMissing:
        tools::printError(
            messages::forDisplay(messages::fileMissing(outcome.kind)) + QLatin1Char('\n') +
            messages::forDisplay(messages::folderSearched(folder)) + QLatin1Char('\n'));
        return 1;
    case startup::Outcome::Kind::Failed:
        printError(*outcome.error);
        return 1;
    case startup::Outcome::Kind::Opened:
        break;
    }

    ProgressLine progress;
    clean::SweepHooks hooks;
    hooks.dryRun = dryRun;
    hooks.progress = [&](const clean::Progress& p) { progress.show(p); };
    hooks.stopRequested = [] { return stopSignal.load() != 0; };
    if (list)
        hooks.orphan = [&](const db::Value& name) {
            progress.clear();
            std::fputs((listed(name) + "\n").c_str(), stdout);
        };
    clean::SweepResult result;
    try {
        // A signal during the sign-in or the open stops before anything is deleted.
        if (stopSignal.load() == 0)
            result = clean::sweepOrphanPictures(*outcome.handles.database, hooks);
        else
            result.stopped = true;
        if (dryRun)
            outcome.handles.database->checkUnchanged();
    } catch (const db::Error& e) {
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
        printError(e);
        if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&e);
            failed && !dryRun && failed->deletedBefore() > 0)
            tools::printError(messages::deletedBeforeError(failed->deletedBefore()) +
                              QLatin1Char('\n'));
        return 1;
    }
    progress.clear();
    std::fflush(stdout);
    if (result.stopped) {
        tools::print(messages::forDisplay(messages::stoppedText(result.deleted, dryRun)) +
                     QLatin1Char('\n'));
        return 128 + stopSignal.load();
    }
    tools::print(messages::forDisplay(dryRun ? messages::dryRunText(result.deleted)
                                             : messages::statusText(result.deleted)) +
                 QLatin1Char('\n'));
    return 0;
}
