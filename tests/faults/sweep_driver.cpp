// vz_sweep_driver [--keep RECOVERY_FILE] FILE: one sweep over FILE without a window, for the
// tests that kill it part-way or hold the file from elsewhere, keeping the rows it deletes in
// RECOVERY_FILE (made, or added to) when asked. Prints the number of deletions on success; on an
// engine error prints its number and description on standard error and exits 1.

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"

int main(int argc, char** argv) {
    const char* usage = "usage: vz_sweep_driver [--keep RECOVERY_FILE] FILE\nSweeps FILE and "
                        "prints the number of deletions.\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return std::cout << usage, 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::cout << "vz_sweep_driver 1.00\n", 0;
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    if (argc == 4 && std::strcmp(argv[1], "--keep") == 0) {
        keeper = std::make_unique<clean::RecoveryKeeper>(clean::KeepTarget{argv[2], {}});
        argv += 2;
        argc -= 2;
    }
    // No other option is known, and a file is never named like one.
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << usage;
        return 2;
    }
    try {
        clean::SweepHooks hooks;
        hooks.keeper = keeper.get();
        std::cout << clean::sweepOrphanPictures(*db::Database::open(argv[1]), hooks).deleted
                  << std::endl;
        return 0;
    } catch (const db::Error& e) {
        std::cerr << "Error " << e.number() << " (" << e.source() << "): " << e.description()
                  << std::endl;
        return 1;
    }
}
