/*
 * Opens the card database step by step and turns the first failure into an outcome. A missing file
 * ends it before the engine or the password is asked for. Errors raised later, the missing
 * password's included, are caught here and returned as Failed.
 */
#include "OpeningSequence.h"

#include <sodium.h>

#include "FileTest.h"

namespace db {

OpeningOutcome openCardDatabase(const std::string& appDir, Handles& handles,
                                const PasswordSource& password, const EngineSource& engine) {
    try {
        const auto database = findOrdinaryFile(appDir, kDatabaseFile);
        if (!database)
            return {OpeningOutcome::Kind::DatabaseMissing, std::nullopt};
        // The engine gets the workgroup file the test found, whatever the case of its name.
        const auto workgroup = findOrdinaryFile(appDir, kWorkgroupFile);
        if (!workgroup)
            return {OpeningOutcome::Kind::WorkgroupMissing, std::nullopt};

        const std::shared_ptr<DBEngine> dbEngine = engine();
        dbEngine->setSystemDB(*workgroup);

        std::optional<std::string> secret = password();
        if (!secret)
            throw Error(errc::PasswordNotSet, "Settings",
                        std::string("No password is set for the account ") + kUserName +
                            ": set VAVEZUZODUDIVU_PASSWORD or the key account/password in "
                            "~/.config/VAVEZuzOdudivu/VAVEZuzOdudivu.conf.");
        // Declared after the secret, so it clears the bytes before the string is freed, whether
        // the function returns or an error leaves the block.
        struct Wipe {
            std::string& s;
            ~Wipe() { sodium_memzero(s.data(), s.size()); }
        } wipe{*secret};
        // Stored before the database is opened: when OpenDatabase raises, the outcome is Failed
        // but handles.workspace stays set.
        handles.workspace = dbEngine->CreateWorkspace(kWorkspaceName, kUserName, *secret);
        handles.database = handles.workspace->OpenDatabase(*database);
        return {OpeningOutcome::Kind::Opened, std::nullopt};
    } catch (const Error& e) {
        return {OpeningOutcome::Kind::Failed, e};
    } catch (const std::bad_alloc&) {
        return {OpeningOutcome::Kind::Failed,
                Error(errc::EngineUnavailable, "DBEngine", "Out of memory.")};
    }
}

} // namespace db
