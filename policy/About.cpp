/*
 * Builds the version, help and bad-option texts as plain strings and gives Qt the application's
 * identity. The executable's name comes in as an argument, so several programs can share the
 * wording, and one version constant feeds both the version line and Qt.
 */
#include "policy/About.h"

#include <QCoreApplication>

namespace about {

QString versionLine(const QString& executable) {
    return executable + QLatin1Char(' ') + kVersion + QLatin1Char('\n');
}

void nameApplication(const QString& executable) {
    // QSettings objects made without arguments find their store by these organization and
    // application names, so changing either makes them look elsewhere.
    QCoreApplication::setOrganizationName(QStringLiteral("VAVEZuzOdudivu"));
    QCoreApplication::setApplicationName(executable);
    QCoreApplication::setApplicationVersion(kVersion);
}

QString windowDescription() {
    // The adjacent literals join into one string, so each piece must keep its trailing space or
    // line breaks.
    return QStringLiteral(
        "ZIDUVud Database Cleaner: removes the picture rows of the card database ZA_ZELPH.mdb "
        "that belong to no card, signed in with the workgroup file ZA_ZELPH.mdw beside it.\n\n"
        "The folder of both files is DIR when given, else VAVEZUZODUDIVU_FOLDER when set, else "
        "the key database/folder of the settings file, else the folder of the program; when a "
        "file is missing there, \"Choose Folder...\" picks another and stores it in the key. The "
        "password of the account ZA_ENTITY is VAVEZUZODUDIVU_PASSWORD when set, else the key "
        "account/password, else the desktop's keyring (\"Remember it\" and "
        "VAVEZuzOdudivu-workgroup --remember store it), else the cleaner asks for it. A right "
        "click, the Menu key or Shift+F10 opens the window's menu: Keep Deleted Rows, Put Back "
        "Rows..., Show Kept Files, Choose Folder..., Change Password.... Qt's own options "
        "(-platform, -style, ...) are taken too.\n\n"
        "Exit status: 0 the window was closed; 1 a file missing at start, settings that could "
        "not be read, or a press stopped by a close that failed; 2 a bad option.\n\n"
        "VAVEZuzOdudivu-clean does the same with no window.");
}

// The error brings its own full stop: "tool" with "Bad option." gives "tool: Bad option. Try 'tool
// --help'." and a newline.
QString shortHint(const QString& executable, const QString& error) {
    return executable + QStringLiteral(": ") + error + QStringLiteral(" Try '") + executable +
           QStringLiteral(" --help'.\n");
}

} // namespace about
