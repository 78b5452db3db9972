#include "db/Workspace.h"

#include "db/Database.h"

namespace db {

std::shared_ptr<Database> Workspace::OpenDatabase(const std::string& path, bool readOnly) {
    return readOnly ? Database::openReadOnly(path) : Database::open(path);
}

} // namespace db
