// vz_sweep_driver [--keep RECOVERY_FILE] FILE: one sweep over FILE without a window, for the
// tests that kill it part-way or hold the file from elsewhere, keeping the rows it deletes in
// RECOVERY_FILE (made, or added to) when asked. Prints the number of deletions on success; on an
// error prints it on standard error and exits 1.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "policy/About.h"
#include "policy/CommandLine.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("vz_sweep_driver"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sweeps FILE and prints the number of deletions."));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keep the deleted rows in RECOVERY_FILE first."),
                                  QStringLiteral("RECOVERY_FILE"));
    parser.addOption(keep);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The card database."));
    if (const int status = commandline::parse(parser, commandline::arguments(argc, argv), 1);
        status >= 0)
        return status;
    const std::string file = commandline::bytes(parser.positionalArguments().constFirst());
    std::optional<std::string> keepIn;
    if (parser.isSet(keep))
        keepIn = commandline::bytes(parser.value(keep));
    return commandline::guarded([&] {
        std::unique_ptr<clean::RecoveryKeeper> keeper;
        if (keepIn)
            keeper = std::make_unique<clean::RecoveryKeeper>(clean::KeepTarget{*keepIn, {}});
        clean::SweepHooks hooks;
        hooks.keeper = keeper.get();
        std::cout << clean::sweepOrphanPictures(*db::Database::open(file, clean::cardDatabase()),
                                                hooks)
                         .deleted
                  << std::endl;
        return 0;
    });
}
