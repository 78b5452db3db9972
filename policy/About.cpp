#include "policy/About.h"

#include <cstdio>
#include <cstring>

namespace about {

QString versionLine(const QString& executable) {
    return executable + QLatin1Char(' ') + kVersion + QLatin1Char('\n');
}

bool answeredAlone(int argc, char** argv) {
    if (argc != 2)
        return false;
    QByteArray answer;
    if (std::strcmp(argv[1], "--version") == 0) {
        answer = versionLine(QStringLiteral("VAVEZuzOdudivu")).toUtf8();
    } else if (std::strcmp(argv[1], "--help") == 0) {
        answer = "Usage: VAVEZuzOdudivu\n"
                 "ZIDUVud Database Cleaner: removes the picture rows of the card database "
                 "ZA_ZELPH.mdb that belong to no card, signed in with the workgroup file "
                 "ZA_ZELPH.mdw beside it.\n\n"
                 "It takes no other arguments. The folder of both files is VAVEZUZODUDIVU_FOLDER "
                 "when set, else the key database/folder of the settings file, else the folder of "
                 "the program. The password of the account ZA_ENTITY is VAVEZUZODUDIVU_PASSWORD "
                 "when set, else the key account/password (VAVEZuzOdudivu-workgroup --remember "
                 "stores it).\n\n"
                 "  --help     Displays this help.\n"
                 "  --version  Displays version information.\n"
                 "VAVEZuzOdudivu-clean does the same with no window.\n";
    } else {
        return false;
    }
    std::fwrite(answer.constData(), 1, static_cast<std::size_t>(answer.size()), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace about
