#include "tests/support/LockWaits.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fixtures {

namespace {
std::atomic<long long> sleeps{0};
sqlite3_vfs* wrapped = nullptr;
sqlite3_vfs watching;

int countedSleep(sqlite3_vfs*, int microseconds) {
    sleeps.fetch_add(1);
    return wrapped->xSleep(wrapped, microseconds);
}
} // namespace

void watchLockWaits() {
    static std::once_flag once;
    std::call_once(once, [] {
        wrapped = sqlite3_vfs_find(nullptr);
        if (!wrapped)
            throw std::runtime_error("fixture: SQLite has no default file system layer");
        // Every other function is the wrapped layer's own: they use the layer they are given
        // only for its data and limits, which the copy keeps.
        watching = *wrapped;
        watching.zName = "vz-lock-waits";
        watching.xSleep = countedSleep;
        if (sqlite3_vfs_register(&watching, 1) != SQLITE_OK)
            throw std::runtime_error("fixture: could not register the watching layer");
    });
}

long long lockWaits() { return sleeps.load(); }

bool waitForLockWait(long long since, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (sleeps.load() <= since) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace fixtures
