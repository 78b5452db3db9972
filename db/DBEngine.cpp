// The engine singleton and the sign-in: the workgroup file is asked, and a Workspace made
// only when it accepts the account.

#include "db/DBEngine.h"

#include <sodium.h>

#include "db/Error.h"
#include "db/Workgroup.h"

namespace db {

std::shared_ptr<DBEngine> DBEngine::instance() {
    // If the constructor throws, the static stays unset and the next call tries again.
    static const std::shared_ptr<DBEngine> engine = std::make_shared<DBEngine>();
    return engine;
}

DBEngine::DBEngine() {
    if (sodium_init() < 0)
        throw Error::ofFacts(errc::EngineUnavailable, "DBEngine",
                             workgroup::Facts{.what = workgroup::Facts::What::EngineNotStarted});
}

std::shared_ptr<Workspace> DBEngine::CreateWorkspace(const std::string& /*name*/,
                                                     const std::string& user,
                                                     const std::string& password) {
    if (systemDB_.empty())
        throw Error::ofFacts(errc::NoWorkgroupFile, "DBEngine",
                             workgroup::Facts{.what = workgroup::Facts::What::NoWorkgroupFileSet});
    workgroup::verifyAccount(systemDB_, user, password);
    return std::shared_ptr<Workspace>(new Workspace(user));
}

} // namespace db
