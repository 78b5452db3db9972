/*
 * Goes from a folder name to an open card database and reports how far it got in the outcome
 * instead of throwing. The password and engine callbacks run after both files are found, and the
 * sign-in loop asks the retry callback for another password while the engine refuses the last one.
 * Database errors and lack of memory become Failed; other exceptions pass through to the caller.
 */
#include "policy/Startup.h"

#include "clean/CardSchema.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Files.h"
#include "db/Workspace.h"
#include "policy/Names.h"
#include "policy/Process.h"
#include "policy/Settings.h"

namespace startup {

Outcome openCardDatabase(const std::string& folder, const PasswordSource& password,
                         const EngineSource& engine, bool readOnly, const RetrySource& retry) {
    Outcome outcome;
    try {
        const auto database = db::findOrdinaryFile(folder, names::kDatabaseFile);
        if (!database) {
            outcome.kind = Outcome::Kind::DatabaseMissing;
            return outcome;
        }
        // The engine gets the workgroup file the test found, whatever the case of its name.
        const auto workgroup = db::findOrdinaryFile(folder, names::kWorkgroupFile);
        if (!workgroup) {
            outcome.kind = Outcome::Kind::WorkgroupMissing;
            return outcome;
        }
        outcome.filesFound = true;

        const std::shared_ptr<db::DBEngine> dbEngine = engine();
        dbEngine->setSystemDB(*workgroup);

        std::optional<std::string> secret = password();
        // Caught below like an engine error, so a missing password gives Failed with filesFound
        // set.
        if (!secret)
            throw settings::passwordNotSet();
        const process::Wipe wipe{*secret};
        for (int tries = 1;; ++tries) {
            try {
                outcome.handles.workspace =
                    dbEngine->CreateWorkspace(names::kWorkspaceName, names::kUserName, *secret);
                break;
            } catch (const db::Error& e) {
                // Only a refused sign-in can be cured by another password; other errors, or a
                // refusal without a retry callback, end the loop.
                if (e.number() != db::errc::SignInRefused || !retry)
                    throw;
                std::optional<std::string> next = retry(tries);
                if (!next)
                    throw;
                // The refused one ends up in next, and is wiped with it.
                const process::Wipe refused{*next};
                // The two strings trade contents, so wipe still covers the password in use on the
                // next try.
                secret->swap(*next);
            }
        }
        outcome.handles.database =
            outcome.handles.workspace->OpenDatabase(*database, clean::cardDatabase(), readOnly);
    } catch (const db::Error& e) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = e;
    } catch (const std::bad_alloc&) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = db::Error(db::errc::EngineUnavailable, "DBEngine", "Out of memory.");
    }
    return outcome;
}

} // namespace startup
