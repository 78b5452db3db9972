// The identity and marks of the file held, the watch of who writes it, the lease and the
// locks that tell who else has it open. Reads SQLite's own file handles; never closes one.

#include "db/HeldFile.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace db::held {

namespace {
// The byte of the shared-memory file that every connection holding the log open keeps a read
// lock on (UNIX_SHM_DMS in SQLite's os_unix.c: after the 120 bytes of index header and the
// eight lock bytes), and the lock byte a checkpoint holds for writing from its first copied
// page to its sync of the file and the record of its progress (WAL_CKPT_LOCK).
constexpr long long kShmDeadManSwitch = 128;
constexpr long long kShmCheckpoint = 121;

// Whether another process holds a lock on that byte of the file (for writing, if asked): the
// kernel's list of every lock. A lock of ours never counts, and a look at another process's
// lock through a descriptor of our own would drop ours when it closes.
bool otherLock(const std::string& path, long long byte, bool writing) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    if (!locks)
        return true; // cannot tell: be careful
    const pid_t self = ::getpid();
    std::string line;
    while (std::getline(locks, line)) {
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128", or "-> ..." for a waiter
        std::istringstream in(line);
        std::string id, kind, mode, access, device, start, end;
        long pid = 0;
        if (!(in >> id) || id == "->" ||
            !(in >> kind >> mode >> access >> pid >> device >> start >> end))
            continue;
        if (pid == self || (writing && access != "WRITE"))
            continue;
        const auto inode = device.rfind(':');
        if (inode == std::string::npos ||
            std::strtoull(device.c_str() + inode + 1, nullptr, 10) != sb.st_ino)
            continue;
        const long long from = std::atoll(start.c_str());
        const long long to = end == "EOF" ? -1 : std::atoll(end.c_str());
        if (from <= byte && (to < 0 || to >= byte))
            return true;
    }
    return false;
}

Identity identityFrom(const struct stat& sb) {
    return {true, sb.st_dev, sb.st_ino};
}

// Read through SQLite's own handles: opening the file here and closing it again would drop the
// locks that SQLite holds on it.
sqlite3_file* fileOf(sqlite3* db) {
    sqlite3_file* f = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        !f->pMethods)
        return nullptr;
    return f;
}

// The part of the log's index that writers change: the header (its first copy) and the
// checkpoint's progress; the readers' marks are left out.
bool readWalIndex(sqlite3* db, std::array<unsigned char, 56>& out) {
    sqlite3_file* f = fileOf(db);
    if (!f || f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
        return false;
    volatile void* region = nullptr;
    if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return false;
    const auto* bytes = static_cast<const volatile unsigned char*>(region);
    for (std::size_t i = 0; i < 48; ++i) // the salt at 32
        out[i] = bytes[i];
    for (std::size_t i = 0; i < 4; ++i) {
        out[48 + i] = bytes[96 + i];  // frames copied back into the file
        out[52 + i] = bytes[128 + i]; // frames a checkpoint tried to copy
    }
    return true;
}

// The change counter, bytes 24 to 27 of the header.
bool readChangeCounter(sqlite3* db, std::array<unsigned char, 56>& out) {
    sqlite3_file* f = fileOf(db);
    return f && f->pMethods->xRead(f, out.data(), 4, 24) == SQLITE_OK;
}

Mark markOf(sqlite3* db, const struct stat& sb, bool wal) {
    Mark m;
    m.size = sb.st_size;
    m.mtimeNs = std::int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    m.stampKnown = wal ? readWalIndex(db, m.stamp) : readChangeCounter(db, m.stamp);
    return m;
}

// The file at the path now, links followed.
Identity identityOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? identityFrom(sb) : Identity{};
}
} // namespace

File inspect(sqlite3* db, const std::string& path, bool wal) {
    File file;
    file.path = path;
    const char* resolved = sqlite3_db_filename(db, "main");
    file.resolved = resolved && *resolved ? resolved : path;
    // SQLite knows the file it holds; should another have taken the path while it was being
    // opened, nothing at the path counts as the file.
    int moved = 0;
    struct stat sb {};
    const bool known =
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved;
    if (known && ::stat(path.c_str(), &sb) == 0) {
        file.identity = identityFrom(sb);
        file.mark = markOf(db, sb, wal);
    }
    if (wal) {
        file.wal = identityOf(file.resolved + "-wal");
        file.shm = identityOf(file.resolved + "-shm");
    }
    return file;
}

Standing standing(sqlite3* db, File& file, bool wal, bool journalSeen) {
    // The identity taken at open is the one SQLite holds (see inspect), so one look at the path
    // answers what SQLITE_FCNTL_HAS_MOVED would, and also sees a link pointed elsewhere since
    // or a file of another file system with the same inode number.
    struct stat sb {};
    if (!file.identity.exists || ::stat(file.path.c_str(), &sb) != 0 ||
        !(identityFrom(sb) == file.identity))
        return Standing::Moved;
    Mark now = markOf(db, sb, wal);
    const auto looksCopied = [&](const Mark& m) {
        const bool written = m.size != file.mark.size || m.mtimeNs != file.mark.mtimeNs;
        if (!written || !m.stampKnown || !file.mark.stampKnown)
            return false;
        // Under a rollback journal another program's long change may write pages before it
        // raises the counter; its journal lies beside the file meanwhile.
        if (m.stamp == file.mark.stamp)
            return wal || !journalHoldsChange(file.resolved + "-journal");
        return !wal && !journalSeen;
    };
    if (looksCopied(now)) {
        // Another program's checkpoint writes the file first and moves the stamp only once the
        // pages are on disk, so a file written under a still stamp may be one caught half way.
        // A copy is told from it by waiting: the checkpoint moves the stamp when it ends, a copy
        // leaves it still. Rare, so the wait costs nothing in the common case; in doubt (a file
        // written for a long time under a still stamp) it counts as replaced, which stops the
        // press without writing, where the other answer could write into another file.
        using Clock = std::chrono::steady_clock;
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        auto stableSince = Clock::now();
        while (Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::stat(file.path.c_str(), &sb) != 0 || !(identityFrom(sb) == file.identity))
                return Standing::Moved;
            const Mark next = markOf(db, sb, wal);
            if (!looksCopied(next)) {
                now = next;
                break;
            }
            // A checkpoint holds its lock until it has synced the file and recorded how far
            // it got, which on a busy disk takes a while.
            if (next.size != now.size || next.mtimeNs != now.mtimeNs ||
                (wal && otherLock(file.resolved + "-shm", kShmCheckpoint, true)))
                stableSince = Clock::now();
            now = next;
            if (Clock::now() - stableSince > std::chrono::seconds(1))
                return Standing::ReplacedInPlace;
        }
        if (looksCopied(now))
            return Standing::ReplacedInPlace;
    }
    file.mark = now;
    return Standing::AtPath;
}

bool markOwnChange(sqlite3* db, File& file, bool wal) {
    // A commit in WAL mode writes the log alone; the file itself only when a checkpoint ran,
    // which moves its progress in the index or, when it empties the log, the log's salt.
    if (wal && file.mark.stampKnown) {
        std::array<unsigned char, 56> stamp{};
        const auto same = [&](std::size_t from, std::size_t to) {
            return std::equal(stamp.begin() + from, stamp.begin() + to,
                              file.mark.stamp.begin() + from);
        };
        if (readWalIndex(db, stamp) && same(32, 40) && same(48, 56)) {
            file.mark.stamp = stamp;
            return true;
        }
    }
    struct stat sb {};
    if (::stat(file.path.c_str(), &sb) != 0 || !(identityFrom(sb) == file.identity))
        return true; // moved: the next look tells
    const Mark before = file.mark;
    file.mark = markOf(db, sb, wal);
    if (wal || !before.stampKnown || !file.mark.stampKnown)
        return true;
    // The change counter, big-endian, moved by this commit's one or not at all.
    const auto counter = [](const Mark& m) {
        return std::uint32_t(m.stamp[0]) << 24 | std::uint32_t(m.stamp[1]) << 16 |
               std::uint32_t(m.stamp[2]) << 8 | std::uint32_t(m.stamp[3]);
    };
    const std::uint32_t moved = counter(file.mark) - counter(before);
    return moved <= 1;
}

bool Watch::start(const std::string& path, bool journal) noexcept {
    stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (::inotify_add_watch(fd_, path.c_str(), IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE) < 0) {
        stop();
        return false;
    }
    if (!journal)
        return true;
    // The journal comes and goes with each change: its folder is watched for it.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    journal_ = path.substr(slash == std::string::npos ? 0 : slash + 1) + "-journal";
    folder_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folder_ >= 0 &&
        ::inotify_add_watch(folder_, folder.c_str(),
                            IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(folder_);
        folder_ = -1;
    }
    return true;
}

void Watch::stop() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    if (folder_ >= 0)
        ::close(folder_);
    fd_ = folder_ = -1;
}

Seen Watch::look() noexcept {
    Seen seen;
    alignas(struct inotify_event) char buf[4096];
    for (const int fd : {fd_, folder_}) {
        if (fd < 0)
            continue;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                at += ssize_t(sizeof(struct inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    (fd == fd_ ? seen.written : seen.journal) = true;
                    seen.opened = seen.opened || fd == fd_;
                    continue;
                }
                if (fd == folder_) {
                    seen.journal = seen.journal || (e->len > 0 && journal_ == e->name);
                    continue;
                }
                if (e->mask & IN_MODIFY)
                    seen.written = true;
                if (e->mask & (IN_OPEN | IN_CLOSE_WRITE))
                    seen.opened = true;
            }
        }
    }
    return seen;
}

bool othersHaveLogOpen(const File& file) {
    return otherLock(file.resolved + "-shm", kShmDeadManSwitch, false);
}

bool otherWaitsToCommit(const File& file) {
    // SQLite's PENDING_BYTE, locked for writing by a writer on its way to the exclusive lock.
    constexpr long long kPendingByte = 0x40000000;
    return otherLock(file.resolved, kPendingByte, true);
}

int ownDescriptor(dev_t dev, ino_t ino) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        struct stat sb {};
        if (end != e->d_name && *end == '\0' && fd != own && ::stat(link.c_str(), &sb) == 0 &&
            S_ISREG(sb.st_mode) && sb.st_dev == dev && sb.st_ino == ino) {
            found = int(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool Lease::take(const File& file) noexcept {
    release();
    if (!file.identity.exists)
        return false;
    const int fd = ownDescriptor(file.identity.dev, file.identity.ino);
    if (fd < 0)
        return false;
    // Taking a lease makes this process the owner of the descriptor, whom the kernel signals when
    // the lease breaks: SIGIO by default, whose default ends the process. The owner is cleared
    // at once; until then the signal is SIGURG, which is ignored unless a program asks for it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ::fcntl(fd, F_SETSIG, 0);
        return false;
    }
    ::fcntl(fd, F_SETOWN, 0);
    fd_ = fd;
    return true;
}

bool Lease::broken() const noexcept {
    // While it breaks, the kernel answers with the kind of lease it is being broken to.
    return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
}

void Lease::release() noexcept {
    if (fd_ < 0)
        return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::fcntl(fd_, F_SETSIG, 0);
    fd_ = -1;
}

// A journal that holds a change starts with its magic number; one kept for reuse is zeroed.
// SQLite never locks a journal, so it may be opened and closed here.
bool journalHoldsChange(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char first = 0;
    const bool inUse = ::pread(fd, &first, 1, 0) == 1 && first != 0;
    ::close(fd);
    return inUse;
}

void removeOwnLogNames(const File& file) {
    for (const auto& [suffix, id] : {std::pair{"-wal", file.wal}, std::pair{"-shm", file.shm}}) {
        const std::string name = file.resolved + suffix;
        if (id.exists && identityOf(name) == id)
            ::unlink(name.c_str());
    }
}

} // namespace db::held
