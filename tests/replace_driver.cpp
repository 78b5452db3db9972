// vz_replace_driver FILE: one sweep over FILE that waits, at its first deletion, until a line
// arrives on standard input, so that a test can replace the file under it at that moment. It
// prints "deleting" when it waits, then, when the sweep has ended, "deleted N" or "error N",
// a tab, the error's source, a tab and its description as the cleaner words it (each made
// printable, so that the line stays one line), and keeps the database open until its input
// ends, so that the test can kill it while it does.

#include <iostream>
#include <memory>
#include <string>

#include "clean/CardSchema.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Printable.h"
#include "policy/Messages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vz_replace_driver FILE\n";
        return 2;
    }
    std::shared_ptr<db::Database> database;
    int rc = 0;
    try {
        database = db::Database::open(argv[1], clean::cardDatabase());
        bool waited = false;
        clean::SweepHooks hooks;
        hooks.orphan = [&](const db::Value&) {
            if (waited)
                return;
            waited = true;
            std::cout << "deleting" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        };
        const std::int64_t deleted = clean::sweepOrphanPictures(*database, hooks).deleted;
        std::cout << "deleted " << deleted << std::endl;
    } catch (const db::Error& e) {
        std::cout << "error " << e.number() << '\t' << db::printableText(e.source()) << '\t'
                  << db::printableText(messages::description(e).toStdString()) << std::endl;
        rc = 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    return rc;
}
