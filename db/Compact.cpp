#include "db/Compact.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <optional>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"

namespace db {

namespace {
const std::string kSource = "Database";

std::int64_t sizeOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? std::int64_t(sb.st_size) : 0;
}

Error refused(const std::string& name, const std::string& why) {
    return Error(errc::CompactRefused, kSource, name + " was not compacted: " + why);
}

std::string heldElsewhere(const FileKind& kind) {
    return "another program has it open. Compacting rewrites the whole file and holds it "
           "meanwhile; close " +
           kind.writer + " and try again.";
}

// The room VACUUM takes: a copy of the used pages in SQLite's temporary folder, and beside the
// file either the log of the new pages (WAL) or the journal of the old ones.
void checkRoom(Database& database, const std::string& file, const std::string& name) {
    const Room room = database.room();
    const std::string temp = sqliteTempFolder();
    const std::string beside = absoluteFolder(file);
    struct Need {
        std::string folder;
        std::int64_t bytes = 0;
    };
    std::map<dev_t, Need> needs;
    const auto add = [&](const std::string& folder, std::int64_t bytes) {
        struct stat sb {};
        const dev_t dev = ::stat(folder.c_str(), &sb) == 0 ? sb.st_dev : 0;
        Need& need = needs[dev];
        if (need.folder.empty())
            need.folder = folder;
        need.bytes += bytes;
    };
    add(temp, room.usedBytes());
    add(beside, database.wal() ? room.usedBytes() : room.pages * room.pageBytes);
    for (const auto& [dev, need] : needs) {
        struct statvfs vfs {};
        if (::statvfs(need.folder.c_str(), &vfs) != 0)
            continue;
        const std::int64_t free = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
        // A margin for the pages SQLite adds around the copy: a page in a hundred, and a MiB.
        const std::int64_t wanted = need.bytes + need.bytes / 100 + (std::int64_t(1) << 20);
        if (free < wanted)
            throw Error(errc::NoRoomToCompact, kSource,
                        "Not enough room to compact " + name + ": compacting needs about " +
                            std::to_string(wanted) + " bytes free in " + printable(need.folder) +
                            " (a copy of its pages, and a journal or log beside the file), and "
                            "there are " +
                            std::to_string(free) + ". Nothing was changed.");
    }
}
} // namespace

Compacted compact(std::shared_ptr<Database>& database,
                  const std::function<std::shared_ptr<Database>(const std::string&)>& reopen,
                  const std::function<bool()>& stopRequested) {
    const std::string path = database->path();
    const std::string name = printable(baseName(path));
    const FileKind kind = database->kind();
    if (!database->wal()) {
        // Under a rollback journal an idle program holds no lock at all; only the kernel knows
        // who has the file open, and it counts our own descriptor too.
        database.reset();
        std::string why;
        const std::optional<bool> open = openAnywhere(resolvedPath(path), &why);
        database = reopen(path);
        if (!open)
            throw refused(name, kind.opener + " cannot tell whether another program has it open (" +
                                    why + ").");
        if (*open)
            throw refused(name, heldElsewhere(kind));
    } else if (database->othersMayWrite()) {
        throw refused(name, heldElsewhere(kind));
    }
    checkRoom(*database, resolvedPath(path), name);
    Compacted c;
    c.before = sizeOf(path);
    c.stopped = (stopRequested && stopRequested()) || !database->vacuum(stopRequested);
    c.after = sizeOf(path);
    return c;
}

} // namespace db
