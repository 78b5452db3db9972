// vz_writer FILE STOP_FILE: the card application as the tests see it. Until STOP_FILE exists it
// adds, every 50 ms, one card and its picture in one transaction, with SQLite's own busy
// handler and a 5 s timeout, as a program that knows nothing of the cleaner would. Then it
// prints "writes=N failures=F longest_ms=L" and exits 0 when no write failed.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vz_writer FILE STOP_FILE\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "vz_writer: cannot open %s\n", argv[1]);
        return 2;
    }
    sqlite3_busy_timeout(db, 5000);
    using Clock = std::chrono::steady_clock;
    long writes = 0, failures = 0;
    double longestMs = 0;
    while (access(argv[2], F_OK) != 0) {
        char name[32];
        std::snprintf(name, sizeof name, "written%06ld", writes + failures);
        const std::string sql = std::string("BEGIN IMMEDIATE;"
                                            "INSERT INTO Card_Info (Card_Name) VALUES ('") +
                                name + "');INSERT INTO Card_Picture (Card_Name) VALUES ('" + name +
                                "');COMMIT;";
        const auto start = Clock::now();
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
            ++writes;
        } else {
            ++failures;
            std::fprintf(stderr, "vz_writer: %s\n", error ? error : "?");
            sqlite3_free(error);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        longestMs = std::max(longestMs, took.count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_close(db);
    std::printf("writes=%ld failures=%ld longest_ms=%.1f\n", writes, failures, longestMs);
    return failures == 0 ? 0 : 1;
}
