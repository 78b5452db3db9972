// vz_sweep_driver FILE: one sweep over FILE without a window, for the tests that kill it
// part-way or hold the file from elsewhere. Prints the number of deletions on success; on an
// engine error prints its number and description on standard error and exits 1.

#include <cstring>
#include <iostream>

#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"

int main(int argc, char** argv) {
    const char* usage = "usage: vz_sweep_driver FILE\nSweeps FILE and prints the number of "
                        "deletions.\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return std::cout << usage, 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::cout << "vz_sweep_driver 1.00\n", 0;
    // No option is known, and a file is never named like one.
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << usage;
        return 2;
    }
    try {
        std::cout << clean::sweepOrphanPictures(*db::Database::open(argv[1])).deleted << std::endl;
        return 0;
    } catch (const db::Error& e) {
        std::cerr << "Error " << e.number() << " (" << e.source() << "): " << e.description()
                  << std::endl;
        return 1;
    }
}
