// The identity and the state of the file a connection holds: moved, replaced in place, or
// written by something that is not SQLite, and who else has it or its log open. Internal to db/;
// relies on SQLite's own descriptors and locks, and never opens and closes the file itself.

#pragma once

// Whether the file a connection holds is still the file at the path it was opened by. Another
// program may rename a file over it, delete it, or copy another file over it in place; SQLite
// goes on using the file it holds, and its log beside the path would then be taken by the next
// program to open the new file as that file's own. Internal to db/.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

struct sqlite3;

namespace db::held {

struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

// What any writer of the file changes besides its size and time: in WAL mode the index of its
// log, which every commit and every checkpoint moves on; else the change counter in its header,
// which every commit raises. A file that changed while that stamp stood still was written by
// something that is not SQLite: a copy over it.
struct Mark {
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool stampKnown = false;
    std::array<unsigned char, 56> stamp{};
};

enum class Standing { AtPath, Moved, ReplacedInPlace };

struct File {
    std::string path;     // as the caller named it
    std::string resolved; // where SQLite keeps it and its log: links resolved
    Identity identity;    // of the file held
    Identity wal, shm;    // the log's files as they were once the file was read
    Mark mark;
};

// Takes the measure of the file just opened on the connection.
File inspect(sqlite3* db, const std::string& path, bool wal);

// Where the held file stands; while it is still the file at the path, its mark is brought up
// to date, so that only changes since the latest look count. A write of the file since then is
// a SQLite writer's when its stamp moved (a commit raises the change counter, a checkpoint moves
// the log's index) and, under a rollback journal, `journalSeen`: a SQLite writer writes its
// journal before the file, so a write with none beside it was something else, as a copy over
// the file in place with another counter is. Unknown (no watch): the stamp alone tells.
Standing standing(sqlite3* db, File& file, bool wal, bool journalSeen = true);

// Brings the mark up to date after the connection's own write or checkpoint, which moves the
// stamp as well: a copy over the file just after it must not pass for that write. False when the
// file is not as that write alone leaves it: under a rollback journal, a commit raises the
// change counter by one, and a copy over the file in place meanwhile brings another one.
bool markOwnChange(sqlite3* db, File& file, bool wal);

// What touched the file while a press watched it (inotify): a copy over it in place opens it and
// writes it; SQLite's own writers keep it open and write it only in a commit (rollback journal)
// or a checkpoint (WAL); a reader opens and closes it, never writes.
struct Seen {
    bool opened = false;  // someone opened the file or closed it after opening it for writing
    bool written = false; // someone wrote it, or events were lost
    bool journal = false; // its rollback journal was made, written or deleted, or events lost
    Seen& operator|=(const Seen& o) {
        opened |= o.opened;
        written |= o.written;
        journal |= o.journal;
        return *this;
    }
};

class Watch {
public:
    Watch() = default;
    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Watches the file at the path and, for a rollback journal, the journal beside it; false
    // when it cannot (then nothing is ever seen).
    bool start(const std::string& path, bool journal) noexcept;
    void stop() noexcept;
    bool watching() const noexcept { return fd_ >= 0; }
    // Whether the journal beside the file is watched too.
    bool watchingJournal() const noexcept { return folder_ >= 0; }
    // What happened since the last look.
    Seen look() noexcept;

private:
    // The file's events and its folder's on queues of their own: the folder also tells of
    // every write of the file, and events of two watches taking turns are never merged, so one
    // queue would run over in a long write.
    int fd_ = -1, folder_ = -1;
    std::string journal_; // the journal's name in the folder
};

// Whether a process other than this one has the file's log open: each connection in WAL mode
// holds a read lock on one byte of the shared-memory file for as long as it has the file open
// (the "dead man switch", byte 128 in SQLite's unix build).
bool othersHaveLogOpen(const File& file);

// A descriptor of this process open on the file, found by its name under /proc rather than by
// asking the descriptor itself, or -1. The descriptors are SQLite's, which may close one and
// open another file under the same number meanwhile: a caller acts on it only in ways that are
// harmless on another file.
int ownDescriptor(dev_t dev, ino_t ino);

// Whether this process alone has the file open, found out by a write lease, which the kernel
// grants only while no other descriptor of the file is open anywhere (this process's own second
// ones too): taken on SQLite's own descriptor, since opening one here to ask would make a second.
// While it is held, another process opening the file waits in open() until it is given up; the
// lease tells at once that such an open has come (broken()). Never held where a hook could open
// the file from this process, which would wait for itself.
class Lease {
public:
    Lease() = default;
    ~Lease() { release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // True once held: no other descriptor of the file is open. False when one is, or when the
    // kernel cannot tell (no leases on the file system, a file of another user).
    bool take(const File& file) noexcept;
    bool held() const noexcept { return fd_ >= 0; }
    // Another process asked to open the file since the lease was taken.
    bool broken() const noexcept;
    void release() noexcept;

private:
    int fd_ = -1;
};

// Whether another process waits to commit to the file under a rollback journal: it holds the
// lock byte that keeps new readers out until the readers there have finished (PENDING_BYTE).
bool otherWaitsToCommit(const File& file);

// Whether the rollback journal at the path holds a change: one cut short, or one under way.
bool journalHoldsChange(const std::string& path);

// Removes the log's files beside the path when they are still the ones the connection opened,
// so that no other file at the path ever takes them for its own; files of the same names made
// since by someone else stay.
void removeOwnLogNames(const File& file);

} // namespace db::held
