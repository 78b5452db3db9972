// vz_sweep_driver [--keep RECOVERY_FILE | --restore RECOVERY_FILE] FILE: one sweep over FILE
// without a window, for the tests that kill it part-way or hold the file from elsewhere, keeping
// the rows it deletes in RECOVERY_FILE (made, or added to) when asked, with the user's recovery
// key; or the rows that RECOVERY_FILE keeps put back, checked with that key. Prints the number
// of deletions (or rows put back) on success; on an error prints it on standard error and exits
// 1.

#include <QCoreApplication>

#include <iostream>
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
#include "policy/Settings.h"
#include "tests/support/SweepFileArguments.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("vz_sweep_driver"));
    const fixtures::SweepFileArguments args = fixtures::sweepFileArguments(
        argc, argv, QStringLiteral("Sweeps FILE and prints the number of deletions."));
    if (args.exitStatus >= 0)
        return args.exitStatus;
    const std::string& file = args.file;
    const std::optional<std::string>& keepIn = args.keepIn;
    return commandline::guarded([&] {
        if (args.restoreFrom) {
            // Kept from this very file, or a copy of it at another path: as --restore --force.
            const auto kept = db::RecoveryFile::open(*args.restoreFrom, false, "the test",
                                                     settings::recoveryKey(false));
            clean::RestoreHooks hooks;
            hooks.force = true;
            hooks.machinery = settings::machinery();
            std::cout << clean::restoreKept(*db::Database::open(file, clean::cardDatabase()),
                                            *kept, hooks)
                             .putBack
                      << std::endl;
            return 0;
        }
        std::unique_ptr<clean::RecoveryKeeper> keeper;
        if (keepIn)
            keeper = std::make_unique<clean::RecoveryKeeper>(settings::keepTarget(*keepIn));
        clean::SweepHooks hooks;
        hooks.keeper = keeper.get();
        hooks.machinery = settings::machinery();
        std::cout << clean::sweepOrphanPictures(*db::Database::open(file, clean::cardDatabase()),
                                                hooks)
                         .deleted
                  << std::endl;
        return 0;
    });
}
