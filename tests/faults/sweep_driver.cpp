// vz_sweep_driver FILE: one sweep over FILE without a window, for the tests that kill it
// part-way or hold the file from elsewhere. Prints the number of deletions on success; on an
// engine error prints its number and description on standard error and exits 1.

#include <iostream>

#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vz_sweep_driver FILE\n";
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
