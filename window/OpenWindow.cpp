#include "window/OpenWindow.h"

#include <QApplication>

#include "db/DBEngine.h"
#include "db/Error.h"
#include "policy/About.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "window/FolderChooser.h"
#include "window/KeptChooser.h"
#include "window/MessageBoxes.h"
#include "window/PasswordPrompt.h"
#include "window/SignalStop.h"
#include "window/WindowIcon.h"
#include "window/frmDBClean.h"

int openWindow(int argc, char* argv[], const std::optional<std::string>& folder) {
    // Before QApplication starts any thread: the environment is changed in place.
    settings::takePasswordFromEnvironment();
    QApplication app(argc, argv);
    about::nameApplication(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setDesktopFileName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setWindowIcon(cleanerIcon());

    QtMessageBoxes boxes;
    settings::FolderChoice where;
    try {
        where = folder ? settings::givenFolder(*folder)
                       : settings::chooseDatabaseFolder(settings::applicationFolder());
    } catch (const db::Error& e) {
        boxes.show(messages::loadError(e), MessageBoxes::Icon::None);
        return 1;
    }
    QtFolderChooser chooser;
    QtPasswordPrompt prompt;
    QtKeptChooser keptChooser;
    frmDBClean window({.folder = where.folder,
                       .password = &settings::accountPassword,
                       .engine = &db::DBEngine::instance,
                       .boxes = &boxes,
                       .folderSource = where.source,
                       .passwordFrom = &messages::passwordFromSettings,
                       .chooser = &chooser,
                       .prompt = &prompt,
                       .keptChooser = &keptChooser});
    // A stop signal is taken as a close of the window: a running sweep stops after the
    // step in progress and the window then closes itself. Any box open at that moment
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
