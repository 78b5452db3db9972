// VAVEZuzOdudivu-bench-sweep [--keep RECOVERY_FILE | --restore RECOVERY_FILE] FILE: runs the
// sweep that the "Clean" button runs on FILE (or puts back the rows a recovery file keeps, as
// --restore does), without a window or a sign-in, and prints one line for bench/run to read:
//   sweep count=N seconds=S close_seconds=C wal_kb=W peak_rss_kb=K start_rss_kb=K0 hold_ms=H
//   steps=T lone_steps=L
// S covers the work alone: the window opens the file at start, not at the press. W is the
// largest size of the write-ahead log seen between the steps and at the end, C the closing of
// the file, K0 the memory the process held once the file was open, H the longest step, from
// asking for the write lock to its commit; T steps were made, L of them with nobody else
// holding the file open. With --keep the deleted rows go into RECOVERY_FILE first, and the line
// ends in kept_rows=R; with --restore it begins "restore", and N counts the rows put back.

#include <QCoreApplication>

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Restore.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/RecoveryFile.h"
#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "tests/support/SweepFileArguments.h"

namespace {

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// One press of the file, timed; the line for bench/run on standard output.
int pressTimed(const fixtures::SweepFileArguments& args) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    if (args.keepIn) {
        // Its rows are never put back with their digests checked: a key of this run alone, and
        // no key file is made.
        std::string key(db::kRecoveryKeyBytes, '\0');
        randombytes_buf(key.data(), key.size());
        keeper = std::make_unique<clean::RecoveryKeeper>(
            clean::KeepTarget{*args.keepIn, {}, key, {}});
    }
    std::unique_ptr<db::RecoveryFile> kept;
    // Made by a run of its own with a key of that run: put back unchecked (forced below).
    if (args.restoreFrom)
        kept = db::RecoveryFile::open(*args.restoreFrom, false, "the benchmark", std::nullopt);
    auto database = db::Database::open(args.file, clean::cardDatabase());
    // The log's file only grows until the press gives it back at its end, so its size
    // between steps is its peak so far.
    const std::string walPath = args.file + "-wal";
    long walKb = 0;
    const auto lookAtLog = [&] {
        struct stat wal {};
        if (stat(walPath.c_str(), &wal) == 0)
            walKb = std::max(walKb, static_cast<long>(wal.st_size / 1024));
    };
    const long startKb = residentKb();
    std::int64_t count = 0, steps = 0, lone = 0;
    double longest = 0;
    const auto start = Clock::now();
    if (kept) {
        clean::RestoreHooks hooks;
        hooks.machinery = settings::machinery();
        hooks.force = true;
        hooks.progress = [&](const clean::RestoreProgress&) { lookAtLog(); };
        const clean::RestoreResult result = clean::restoreKept(*database, *kept, hooks);
        count = result.putBack;
        longest = result.longestStepSeconds;
        steps = result.steps;
        lone = result.loneSteps;
    } else {
        clean::SweepHooks hooks;
        hooks.keeper = keeper.get();
        hooks.machinery = settings::machinery();
        hooks.progress = [&](const clean::Progress&) { lookAtLog(); };
        const clean::SweepResult result = clean::sweepOrphanPictures(*database, hooks);
        count = result.deleted;
        longest = result.longestStepSeconds;
        steps = result.steps;
        lone = result.loneSteps;
    }
    const auto swept = Clock::now();
    lookAtLog();
    database.reset();
    const std::chrono::duration<double> sweep = swept - start;
    const std::chrono::duration<double> close = Clock::now() - swept;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s count=%lld seconds=%.6f close_seconds=%.6f wal_kb=%ld peak_rss_kb=%ld "
                "start_rss_kb=%ld hold_ms=%.1f steps=%lld lone_steps=%lld",
                kept ? "restore" : "sweep", static_cast<long long>(count), sweep.count(),
                close.count(), walKb, usage.ru_maxrss, startKb, longest * 1000,
                static_cast<long long>(steps), static_cast<long long>(lone));
    if (keeper)
        std::printf(" kept_rows=%lld", static_cast<long long>(keeper->rowsKept()));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    process::keepHeapForSteps();
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("VAVEZuzOdudivu-bench-sweep"));
    const fixtures::SweepFileArguments args = fixtures::sweepFileArguments(
        argc, argv,
        QStringLiteral("Sweeps FILE as \"Clean\" does, without a sign-in, or puts kept rows back, "
                       "and prints one line: sweep count=N seconds=S close_seconds=C wal_kb=W "
                       "peak_rss_kb=K start_rss_kb=K0 hold_ms=H steps=T lone_steps=L "
                       "[kept_rows=R]"));
    if (args.exitStatus >= 0)
        return args.exitStatus;
    return commandline::guarded([&] { return pressTimed(args); });
}
