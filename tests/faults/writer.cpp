// vz_writer FILE STOP_FILE [ADOPT_FILE]: the card application as the tests see it. Until
// STOP_FILE exists it writes every 10 to 50 ms, in one transaction each, with SQLite's own busy
// handler and a 5 s timeout, as a program that knows nothing of the cleaner would: a new card
// with its picture, or, every other time while ADOPT_FILE has names left (one a line), a card
// for the next of them, adopting the pictures of that name. For each adoption it prints
// "adopted NAME NS", NS being CLOCK_MONOTONIC in nanoseconds once the commit returned; at the
// end "writes=N failures=F longest_ms=L largest_log_kb=K" (K: the largest its log was after a
// commit), and it exits 0 when no write failed. VZ_WRITER_AUTOCHECKPOINT=N sets SQLite's
// automatic checkpoint to N pages, so that it copies the log back into the file itself.

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool run(sqlite3* db, const std::string& name, bool withPicture) {
    sqlite3_stmt* card = nullptr;
    sqlite3_stmt* picture = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Card_Info (Card_Name) VALUES (?1)", -1, &card,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_bind_text(card, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(card) == SQLITE_DONE;
    if (withPicture) {
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Card_Picture (Card_Name) VALUES (?1)", -1,
                                      &picture, nullptr) == SQLITE_OK;
        ok = ok && sqlite3_bind_text(picture, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(picture) == SQLITE_DONE;
    }
    sqlite3_finalize(card);
    sqlite3_finalize(picture);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "vz_writer: %s\n", sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return ok;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: vz_writer FILE STOP_FILE [ADOPT_FILE]\n");
        return 2;
    }
    std::vector<std::string> adopt;
    if (argc == 4) {
        std::ifstream in(argv[3]);
        for (std::string line; std::getline(in, line);)
            adopt.push_back(line);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "vz_writer: cannot open %s\n", argv[1]);
        return 2;
    }
    sqlite3_busy_timeout(db, 5000);
    if (const char* pages = std::getenv("VZ_WRITER_AUTOCHECKPOINT"))
        sqlite3_wal_autocheckpoint(db, std::atoi(pages));
    const std::string log = std::string(argv[1]) + "-wal";
    long long largestLog = 0;
    using Clock = std::chrono::steady_clock;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(10, 50);
    long writes = 0, failures = 0;
    std::size_t adopted = 0;
    double longestMs = 0;
    while (access(argv[2], F_OK) != 0) {
        const bool adopting = adopted < adopt.size() && (writes + failures) % 2 == 1;
        char fresh[32];
        std::snprintf(fresh, sizeof fresh, "written%06ld", writes + failures);
        const std::string name = adopting ? adopt[adopted++] : fresh;
        const auto start = Clock::now();
        if (run(db, name, !adopting)) {
            ++writes;
            if (adopting)
                std::printf("adopted %s %lld\n", name.c_str(), monotonicNs());
        } else {
            ++failures;
        }
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        longestMs = std::max(longestMs, took.count());
        struct stat sb {};
        if (::stat(log.c_str(), &sb) == 0)
            largestLog = std::max<long long>(largestLog, sb.st_size);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    sqlite3_close(db);
    std::printf("writes=%ld failures=%ld longest_ms=%.1f largest_log_kb=%lld\n", writes, failures,
                longestMs, largestLog / 1024);
    return failures == 0 ? 0 : 1;
}
