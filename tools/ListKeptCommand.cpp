/*
 * Lists the recovery files that belong to the card database of the chosen folder, one status line
 * each. The database is opened for reading only, since it serves just to find its files in the
 * kept folder.
 */
#include <string>
#include <vector>

#include "db/Database.h"
#include "db/Error.h"
#include "policy/Kept.h"
#include "policy/Messages.h"
#include "tools/Commands.h"
#include "tools/Report.h"

namespace tools {

int listKept(const settings::FolderChoice& where, const CleanOptions& options) {
    const std::optional<startup::Handles> handles = signIn(where, options.askPassword, true);
    if (!handles)
        return 1;
    const std::string folder = settings::keptFolder();
    try {
        const std::vector<kept::File> files = kept::filesOf(*handles->database, folder);
        // Finding no files is an answer, not a failure: the loop then prints nothing and the
        // status is still 0.
        if (files.empty())
            printStatus(messages::noKeptFiles(handles->database->path(), folder));
        for (const kept::File& f : files)
            printStatus(messages::keptLine(f.path, f.made, f.rows));
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }
    return 0;
}

} // namespace tools
