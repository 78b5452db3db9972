// VAVEZuzOdudivu: the cleaner's window. Reads the command line, then runs the window.

#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Process.h"
#include "window/OpenWindow.h"

int main(int argc, char* argv[]) {
    // The process holds the account password in its memory: a crash must not write it to a
    // core file, and no other process of the user may read it through /proc or a debugger.
    process::disableCoreDumps();
    process::keepHeapForSteps();
    // Before any window: a bad argument needs no display to be refused.
    commandline::WindowArguments arguments;
    if (const int status = commandline::guarded([&] {
            arguments = commandline::windowArguments(argc, argv, QStringLiteral("VAVEZuzOdudivu"),
                                                     about::windowDescription());
            return arguments.exitStatus;
        });
        status >= 0)
        return status;
    return commandline::guarded([&] { return openWindow(argc, argv, arguments.folder); });
}
