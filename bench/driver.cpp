// VAVEZuzOdudivu-bench-sweep [--keep RECOVERY_FILE] FILE: runs the sweep that the "Clean" button
// runs on FILE, without a window or a sign-in, and prints one line for bench/run to read:
//   sweep count=N seconds=S close_seconds=C wal_kb=W peak_rss_kb=K hold_ms=H
// S covers the sweep alone: the window opens the file at start, not at the press. W is the
// largest size of the write-ahead log seen between the sweep's steps and at its end, C the
// closing of the file, H the longest step, from asking for the write lock to its commit. With
// --keep the deleted rows go into RECOVERY_FILE first, and the line ends in kept_rows=R.

#include <QCoreApplication>

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/RecoveryFile.h"
#include "policy/About.h"
#include "policy/CommandLine.h"

namespace {

// One sweep of the file, timed; the line for bench/run on standard output.
int sweepTimed(const std::string& file, const std::optional<std::string>& keepIn) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    if (keepIn) {
        // Its rows are never put back: a key of this run alone, and no key file is made.
        std::string key(db::kRecoveryKeyBytes, '\0');
        randombytes_buf(key.data(), key.size());
        keeper = std::make_unique<clean::RecoveryKeeper>(clean::KeepTarget{*keepIn, {}, key, {}});
    }
    auto database = db::Database::open(file, clean::cardDatabase());
    // The log's file only grows until the press gives it back at its end, so its size
    // between steps is its peak so far.
    const std::string walPath = file + "-wal";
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
                static_cast<long long>(count), sweep.count(), close.count(), walKb, usage.ru_maxrss,
                result.longestStepSeconds * 1000);
    if (keeper)
        std::printf(" kept_rows=%lld", static_cast<long long>(keeper->rowsKept()));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("VAVEZuzOdudivu-bench-sweep"));
    const commandline::SweepFileArguments args = commandline::sweepFileArguments(
        argc, argv,
        QStringLiteral("Sweeps FILE as \"Clean\" does, without a sign-in, and prints one line: "
                       "sweep count=N seconds=S close_seconds=C wal_kb=W peak_rss_kb=K hold_ms=H"
                       " [kept_rows=R]"));
    if (args.exitStatus >= 0)
        return args.exitStatus;
    return commandline::guarded([&] { return sweepTimed(args.file, args.keepIn); });
}
