#include "db/HeldFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace db::held {

namespace {
Identity identityFrom(const struct stat& sb) {
    return {true, sb.st_dev, sb.st_ino};
}

// The part of the log's index that writers change: the header (its first copy) and the
// checkpoint's progress; the readers' marks are left out. Read through SQLite's own mapping:
// opening the file here and closing it again would drop the locks SQLite holds on it.
bool readWalIndex(sqlite3* db, std::array<unsigned char, 56>& out) {
    sqlite3_file* f = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        !f->pMethods || f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
        return false;
    volatile void* region = nullptr;
    if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return false;
    const auto* bytes = static_cast<const volatile unsigned char*>(region);
    for (std::size_t i = 0; i < 48; ++i)
        out[i] = bytes[i];
    for (std::size_t i = 0; i < 4; ++i) {
        out[48 + i] = bytes[96 + i];  // frames copied back into the file
        out[52 + i] = bytes[128 + i]; // frames a checkpoint tried to copy
    }
    return true;
}

Mark markOf(sqlite3* db, const struct stat& sb, bool wal) {
    Mark m;
    m.size = sb.st_size;
    m.mtimeNs = std::int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    m.walIndexKnown = wal && readWalIndex(db, m.walIndex);
    return m;
}
} // namespace

Identity identityOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? identityFrom(sb) : Identity{};
}

File inspect(sqlite3* db, const std::string& path, bool wal) {
    File file;
    file.path = path;
    const char* resolved = sqlite3_db_filename(db, "main");
    file.resolved = resolved && *resolved ? resolved : path;
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0) {
        file.identity = identityFrom(sb);
        file.mark = markOf(db, sb, wal);
    }
    if (wal) {
        file.wal = identityOf(file.resolved + "-wal");
        file.shm = identityOf(file.resolved + "-shm");
    }
    return file;
}

Standing standing(sqlite3* db, File& file, bool wal) {
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return Standing::Moved;
    // SQLite compares the inode of the path it resolved at open; a link pointed elsewhere since,
    // or a file from another file system with the same inode number, shows only here.
    struct stat sb {};
    if (::stat(file.path.c_str(), &sb) != 0 || !(identityFrom(sb) == file.identity))
        return Standing::Moved;
    const Mark now = markOf(db, sb, wal);
    const bool written = now.size != file.mark.size || now.mtimeNs != file.mark.mtimeNs;
    if (written && now.walIndexKnown && file.mark.walIndexKnown &&
        now.walIndex == file.mark.walIndex)
        return Standing::ReplacedInPlace;
    file.mark = now;
    return Standing::AtPath;
}

void removeOwnLogNames(const File& file) {
    for (const auto& [suffix, id] : {std::pair{"-wal", file.wal}, std::pair{"-shm", file.shm}}) {
        const std::string name = file.resolved + suffix;
        if (id.exists && identityOf(name) == id)
            ::unlink(name.c_str());
    }
}

} // namespace db::held
