// The writeback thread of Writeback.h: sync_file_range on SQLite's descriptors, without
// waiting, found by the file's identity.

#include "db/Writeback.h"

#include "db/HeldFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

namespace db {

namespace {
// Often enough that a step's writes are on their way before its commit syncs them, seldom
// enough to cost nothing.
constexpr auto kEvery = std::chrono::milliseconds(10);

bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a descriptor of this process is open on, looked up by its name under /proc rather than
// through the descriptor itself (see held::ownDescriptor).
bool openOn(int fd, struct stat& sb) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::stat(link.c_str(), &sb) == 0;
}
} // namespace

void Writeback::start(std::vector<std::string> paths) {
    stop();
    try {
        thread_ = std::jthread([this, paths = std::move(paths)](std::stop_token stop) mutable {
            run(stop, std::move(paths));
        });
    } catch (const std::system_error&) {
        // No thread to spare: the syncs wait for all of the writes, as they would anyway.
    }
}

void Writeback::stop() noexcept {
    if (!thread_.joinable())
        return;
    // The wait below wakes on the request itself.
    thread_.request_stop();
    thread_.join();
}

void Writeback::run(std::stop_token stop, std::vector<std::string> paths) {
    // The descriptor last found for each path; a descriptor closed and reused meanwhile for
    // another file only has that file's writes started early, which is harmless.
    std::vector<int> fds(paths.size(), -1);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Returns early only on a stop; no other condition wakes it.
        wake_.wait_for(lock, stop, kEvery, [] { return false; });
        if (stop.stop_requested())
            return;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            struct stat file {};
            if (::stat(paths[i].c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
                fds[i] = -1;
                continue;
            }
            struct stat held {};
            if (fds[i] < 0 || !openOn(fds[i], held) || !same(held, file))
                fds[i] = held::ownDescriptor(file.st_dev, file.st_ino);
            if (fds[i] >= 0 && ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
                started_.fetch_add(1);
        }
    }
}

} // namespace db
