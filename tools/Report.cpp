/*
 * Gives the commands one way to open the card database and to tell what happened. signIn runs the
 * start with a password source, and opened turns an outcome that is not a success into messages on
 * standard error; printStatus and printError word the rest, with one flag for the whole program
 * choosing the stream of the status lines.
 */
#include "tools/Report.h"

#include "db/DBEngine.h"
#include "db/Error.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"
#include "tools/Terminal.h"

namespace tools {

namespace {
// Read at each printStatus call, so it has to be set before the first status line that should go
// to standard error.
bool statusOnStandardError = false;

// Why the start did not open the card database of the folder, and the next step; false then.
bool opened(const startup::Outcome& outcome, const settings::FolderChoice& where,
            messages::PasswordFrom password) {
    switch (outcome.kind) {
    case startup::Outcome::Kind::DatabaseMissing:
    case startup::Outcome::Kind::WorkgroupMissing:
        commandline::printError(
            messages::forDisplay(messages::fileMissing(outcome.kind)) + QLatin1Char('\n') +
            messages::forDisplay(messages::folderSearched(where, outcome.kind, false)) +
            QLatin1Char('\n'));
        return false;
    case startup::Outcome::Kind::Failed: {
        printError(*outcome.error);
        // Not every error has a next step; an empty text prints no second line.
        const QString next = messages::nextStep(*outcome.error, where, password);
        if (!next.isEmpty())
            commandline::printError(messages::forDisplay(next) + QLatin1Char('\n'));
        return false;
    }
    case startup::Outcome::Kind::Opened:
        break;
    }
    return true;
}
} // namespace

void statusToStandardError(bool standardError) {
    statusOnStandardError = standardError;
}

void printStatus(const QString& text) {
    const QString line = messages::forDisplay(text) + QLatin1Char('\n');
    statusOnStandardError ? commandline::printError(line) : commandline::print(line);
}

void printError(const db::Error& e) {
    // The copy is a plain db::Error, so whatever a derived error adds is cut off before the
    // wording.
    commandline::printError(messages::forTerminal(db::Error(e)) + QLatin1Char('\n'));
}

std::optional<startup::Handles> signIn(const settings::FolderChoice& where, bool askPassword,
                                       bool readOnly) {
    PasswordAtTerminal password(askPassword);
    // Both callbacks refer to the local password object, which outlives the call; where the
    // password came from is asked only afterwards, for the next step's wording.
    startup::Outcome outcome = startup::openCardDatabase(
        where.folder, [&] { return password.password(); }, &db::DBEngine::instance, readOnly,
        [&](int tries) { return password.retry(tries); });
    if (!opened(outcome, where, password.from()))
        return std::nullopt;
    return std::move(outcome.handles);
}

} // namespace tools
