#include <QApplication>

#include "app/About.h"
#include "app/MessageBoxes.h"
#include "app/Messages.h"
#include "app/Settings.h"
#include "app/WindowIcon.h"
#include "app/frmDBClean.h"
#include "db/DBEngine.h"
#include "db/Error.h"

int main(int argc, char* argv[]) {
    if (about::answeredAlone(argc, argv))
        return 0;
    // Before QApplication starts any thread: the environment is changed in place.
    settings::takePasswordFromEnvironment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationVersion(about::kVersion);
    QApplication::setDesktopFileName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setWindowIcon(cleanerIcon());

    QtMessageBoxes boxes;
    std::string folder;
    try {
        folder = settings::databaseFolder(settings::applicationFolder());
    } catch (const db::Error& e) {
        boxes.show(messages::loadError(e), MessageBoxes::Icon::None);
        return 1;
    }
    frmDBClean window({folder, &settings::accountPassword, &db::DBEngine::instance, &boxes});
    if (window.Form_Load() == frmDBClean::LoadResult::EndProgram)
        return 1;
    window.show();
    return QApplication::exec();
}
