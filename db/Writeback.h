// Starts the kernel writing out what SQLite has written, on SQLite's own descriptors, while a
// run works. Changes neither what reaches the disk nor the order of SQLite's syncs.

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace db {

// While a run of deletions works, has the kernel start writing out what SQLite has already
// written to the file, its log and its journal, so that the syncs of each commit and checkpoint
// find little left to wait for: the disk works while the press does. It only starts writeback
// (sync_file_range without waiting), which changes neither what reaches the disk nor the order
// in which SQLite's own syncs make it durable. It uses SQLite's own descriptors, found by the
// file's identity: opening a file here and closing it again would drop SQLite's locks on it.
class Writeback {
public:
    Writeback() = default;
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    ~Writeback() { stop(); }

    // Starts on these paths (those missing now are looked for again later); stops any earlier.
    void start(std::vector<std::string> paths);
    // Returns once the thread has ended; before SQLite closes the files.
    void stop() noexcept;
    // How many times it has started the writeback of a file so far.
    std::uint64_t started() const noexcept { return started_.load(); }

private:
    void run(std::stop_token stop, std::vector<std::string> paths);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::atomic<std::uint64_t> started_{0};
    std::jthread thread_;
};

} // namespace db
