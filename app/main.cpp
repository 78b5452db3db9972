#include <QApplication>

#include "app/MessageBoxes.h"
#include "app/Settings.h"
#include "app/WindowIcon.h"
#include "app/frmDBClean.h"
#include "db/DBEngine.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setDesktopFileName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setWindowIcon(cleanerIcon());

    QtMessageBoxes boxes;
    frmDBClean window({QCoreApplication::applicationDirPath(), &settings::accountPassword,
                       &db::DBEngine::instance, &boxes});
    if (window.Form_Load() == frmDBClean::LoadResult::EndProgram)
        return 1;
    window.show();
    return QApplication::exec();
}
