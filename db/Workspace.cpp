// Opening a database from a signed-in workspace.

#include "db/Workspace.h"

#include "db/Database.h"

namespace db {

std::shared_ptr<Database> Workspace::OpenDatabase(const std::string& path, const FileKind& kind,
                                                  bool readOnly) {
    return readOnly ? Database::openReadOnly(path, kind) : Database::open(path, kind);
}

} // namespace db
