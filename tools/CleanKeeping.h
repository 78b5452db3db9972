#pragma once

// The headless cleaner's keeping, putting back, room and compacting, beside its sweep.

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/Messages.h"
#include "policy/Settings.h"
#include "policy/Startup.h"

namespace db {
class Database;
class Value;
} // namespace db

namespace tools {

// --keep=FILE as the parser reads it: Qt's parser knows no option with an optional value, so the
// file moves to an option of its own (kKeepFileOption) that the help does not show.
inline constexpr const char* kKeepFileOption = "keep-file";
QStringList withKeepFile(const QStringList& args);

// Tells on standard error why the start did not open the card database of the folder, and the
// next step; false then, true when it did open it.
bool opened(const startup::Outcome& outcome, const settings::FolderChoice& where,
            messages::PasswordFrom password);

struct RestoreRequest {
    settings::FolderChoice where;
    bool askPassword = false; // at a terminal, when no setting holds one
    std::string file;
    std::vector<std::string> names; // as given; none: every row
    bool dryRun = false;
    bool list = false;
    bool force = false;
    std::function<std::string(const db::Value&)> listed; // a name as --list writes it
    std::function<int()> stopSignal;                     // the signal that asked to stop, or 0
};
// Puts kept rows back into the card database of the folder; returns the exit status.
int restore(const RestoreRequest& request);

// Lists the recovery files of the card database of the folder, newest first; returns the exit
// status.
int listKept(const settings::FolderChoice& where, bool askPassword);

// Where the status lines go: standard output, or, beside names on it (--list), standard error.
void statusToStandardError(bool standardError);
// One status line there, its line breaks as line feeds.
void printStatus(const QString& text);

// What a press's report needs of the file before it.
struct PagesBefore {
    std::int64_t pages = 0;
};
PagesBefore roomBefore(db::Database& database);
// What compacting would give back now.
messages::Room roomAfter(db::Database& database, const PagesBefore& before);
// The last line of a press: the room, and the file's size, which stays until the file is
// compacted; of a press that is compacted then, only the room.
void printRoom(messages::Room room, bool compacted);
// Compacts the file (see db::compact): prints the room line, and then the file's size before and
// after, or the error; returns the exit status. A stop (stopSignal() the signal, or 0) before or
// during the rewrite leaves the file as it was: 128 + the signal.
int compact(startup::Handles& handles, const messages::Room& room,
            const std::function<int()>& stopSignal);

} // namespace tools
