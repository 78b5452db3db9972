// VAVEZuzOdudivu-bench-sweep [--keep RECOVERY_FILE] FILE: runs the sweep that the "Clean" button
// runs on FILE, without a window or a sign-in, and prints one line for bench/run to read:
//   sweep count=N seconds=S close_seconds=C wal_kb=W peak_rss_kb=K hold_ms=H
// S covers the sweep alone: the window opens the file at start, not at the press. W is the
// largest size of the write-ahead log seen between the sweep's steps and at its end, C the
// closing of the file, H the longest step, from asking for the write lock to its commit. With
// --keep the deleted rows go into RECOVERY_FILE first, and the line ends in kept_rows=R.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"

int main(int argc, char** argv) {
    const char* usage = "usage: VAVEZuzOdudivu-bench-sweep [--keep RECOVERY_FILE] FILE\n"
                        "Sweeps FILE as \"Clean\" does, without a sign-in, and prints one line: "
                        "sweep count=N seconds=S close_seconds=C wal_kb=W peak_rss_kb=K hold_ms=H"
                        " [kept_rows=R]\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return std::fputs(usage, stdout), 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs("VAVEZuzOdudivu-bench-sweep 1.00\n", stdout), 0;
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    if (argc == 4 && std::strcmp(argv[1], "--keep") == 0) {
        keeper = std::make_unique<clean::RecoveryKeeper>(clean::KeepTarget{argv[2], {}});
        argv += 2;
        argc -= 2;
    }
    // No other option is known, and a file is never named like one.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        using Clock = std::chrono::steady_clock;
        auto database = db::Database::open(argv[1]);
        // The log's file only grows until the press gives it back at its end, so its size
        // between steps is its peak so far.
        const std::string walPath = std::string(argv[1]) + "-wal";
        long walKb = 0;
        const auto lookAtLog = [&] {
            struct stat wal {};
            if (stat(walPath.c_str(), &wal) == 0)
                walKb = std::max(walKb, static_cast<long>(wal.st_size / 1024));
        };
        clean::SweepHooks hooks;
        hooks.keeper = keeper.get();
        hooks.progress = [&](const clean::Progress&) { lookAtLog(); };
        const auto start = Clock::now();
        const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
        const std::int64_t count = result.deleted;
        const auto swept = Clock::now();
        lookAtLog();
        database.reset();
        const std::chrono::duration<double> sweep = swept - start;
        const std::chrono::duration<double> close = Clock::now() - swept;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("sweep count=%lld seconds=%.6f close_seconds=%.6f wal_kb=%ld peak_rss_kb=%ld "
                    "hold_ms=%.1f",
                    static_cast<long long>(count), sweep.count(), close.count(), walKb,
                    usage.ru_maxrss, result.longestStepSeconds * 1000);
        if (keeper)
            std::printf(" kept_rows=%lld", static_cast<long long>(keeper->rowsKept()));
        std::printf("\n");
        return 0;
    } catch (const db::Error& e) {
        std::fprintf(stderr, "VAVEZuzOdudivu-bench-sweep: error %d (%s): %s\n", e.number(),
                     e.source().c_str(), e.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VAVEZuzOdudivu-bench-sweep: %s\n", e.what());
    }
    return 1;
}
