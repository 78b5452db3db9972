#include <QApplication>

#include "DBEngine.h"
#include "MessageBoxes.h"
#include "PasswordSetting.h"
#include "WindowIcon.h"
#include "frmDBClean.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setDesktopFileName(QStringLiteral("VAVEZuzOdudivu"));
    QApplication::setWindowIcon(cleanerIcon());

    QtMessageBoxes boxes;
    frmDBClean window({QCoreApplication::applicationDirPath(), &accountPassword,
                       &db::DBEngine::instance, &boxes});
    if (window.Form_Load() == frmDBClean::LoadResult::EndProgram)
        return 1;
    window.show();
    return QApplication::exec();
}
