// VAVEZuzOdudivu-clean: the cleaner without a window, for scripts and timers. The same opening
// sequence (file tests, sign-in, open) and the same sweep as the window's "Clean".

#include <QCoreApplication>

#include "db/Error.h"
#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "tools/CleanOptions.h"
#include "tools/Commands.h"
#include "tools/Report.h"
#include "tools/StopSignal.h"

namespace {

int run(const tools::CleanOptions& options) {
    tools::installStopHandlers();
    settings::FolderChoice where;
    try {
        where = options.folder ? settings::givenFolder(*options.folder)
                               : settings::chooseDatabaseFolder(settings::applicationFolder());
    } catch (const db::Error& e) {
        tools::printError(e);
        return 1;
    }
    // With --list standard output holds the names alone, for a script to read.
    tools::statusToStandardError(options.list);
    switch (options.command) {
    case tools::CleanOptions::Command::ListKept:
        return tools::listKept(where, options);
    case tools::CleanOptions::Command::Restore:
        return tools::restore(where, options);
    case tools::CleanOptions::Command::Clean:
        break;
    }
    return tools::clean(where, options);
}

} // namespace

int main(int argc, char* argv[]) {
    process::disableCoreDumps();
    process::keepHeapForSteps();
    settings::takePasswordFromEnvironment();
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("VAVEZuzOdudivu-clean"));
    return commandline::guarded([&] {
        const tools::ParsedCleanOptions parsed = tools::parseCleanOptions(argc, argv);
        return parsed.exitStatus >= 0 ? parsed.exitStatus : run(parsed.options);
    });
}
