/*
 * Supplies the version line, the application object's names and the cleaner window's help text;
 * the first two take the executable's name from the caller and the version from kVersion.
 */
#include "policy/About.h"

#include <QCoreApplication>

namespace about {

QString versionLine(const QString& executable) {
    return executable + QLatin1Char(' ') + kVersion + QLatin1Char('\n');
}

void nameApplication(const QString& executable) {
    // The setters are static, so the names set here still hold after the application object of
    // windowArguments() is gone, and later messages can carry them.
    QCoreApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QCoreApplication::setApplicationName(executable);
    QCoreApplication::setApplicationVersion(kVersion);
}

QString windowDescription() {
    return QStringLiteral(
        "ZIDUVud Database Cleaner: removes the picture rows of the card database ZA_ZELPH.mdb "
        "that belong to no card, signed in with the workgroup file ZA_ZELPH.mdw beside it.\n\n"
        "It takes no other arguments. The folder of both files is VAVEZUZODUDIVU_FOLDER when "
        "set, else the key database/folder of the settings file, else the folder of the "
        "program. The password of the account ZA_ENTITY is VAVEZUZODUDIVU_PASSWORD when set, "
        "else the key account/password (VAVEZuzOdudivu-workgroup --remember stores it).\n\n"
        "VAVEZuzOdudivu-clean does the same with no window.");
}

} // namespace about
