#include "db/Workspace.h"

#include "db/Database.h"

namespace db {

std::shared_ptr<Database> Workspace::OpenDatabase(const std::string& path) {
    return Database::open(path);
}

} // namespace db
