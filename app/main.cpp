#include <QApplication>

#include <sys/prctl.h>
#include <sys/resource.h>

#include "app/MessageBoxes.h"
#include "app/Settings.h"
#include "app/SignalStop.h"
#include "app/WindowIcon.h"
#include "app/frmDBClean.h"
#include "db/DBEngine.h"

namespace {
// The process holds the account password in its memory: a crash must not write it to a core
// file, and no other process of the user may read it through /proc or a debugger.
void noCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
} // namespace

int main(int argc, char* argv[]) {
    noCoreDumps();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setDesktopFileName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setWindowIcon(cleanerIcon());

    QtMessageBoxes boxes;
    frmDBClean window({QCoreApplication::applicationDirPath(), &settings::accountPassword,
                       &db::DBEngine::instance, &boxes});
    // A stop signal is taken as a close of the window: a running sweep stops after the
    // deletion in progress and the window then closes itself. Any box open at that moment
    // (one of start-up, or the error of a press) goes with it.
    SignalStop stop;
    QObject::connect(&stop, &SignalStop::stopRequested, &window, [&window] {
        if (window.close())
            QCoreApplication::exit(0);
    });
    if (window.Form_Load() == frmDBClean::LoadResult::EndProgram)
        return 1;
    if (stop.received())
        return 0;
    window.show();
    const int status = QApplication::exec();
    return window.failedWhileClosing() ? 1 : status;
}
