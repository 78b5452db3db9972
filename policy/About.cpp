#include "policy/About.h"

#include "db/Printable.h"

#include <cstdio>
#include <cstring>

namespace about {

QString versionLine(const QString& executable) {
    return executable + QLatin1Char(' ') + kVersion + QLatin1Char('\n');
}

QString shortHint(const QString& executable, const QString& error) {
    return executable + QStringLiteral(": ") + error + QStringLiteral(" Try '") + executable +
           QStringLiteral(" --help'.\n");
}

namespace {
void write(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

const char* const kWindowHelp =
    "Usage: VAVEZuzOdudivu [--folder DIR]\n"
    "ZIDUVud Database Cleaner: removes the picture rows of the card database "
    "ZA_ZELPH.mdb that belong to no card, signed in with the workgroup file "
    "ZA_ZELPH.mdw beside it.\n\n"
    "The folder of both files is DIR when given, else VAVEZUZODUDIVU_FOLDER when set, else the "
    "key database/folder of the settings file, else the folder of the program; when a file is "
    "missing there, \"Choose Folder...\" picks another and stores it in the key. The password "
    "of the account ZA_ENTITY is VAVEZUZODUDIVU_PASSWORD when set, else the key "
    "account/password (VAVEZuzOdudivu-workgroup --remember stores it), else the cleaner asks "
    "for it.\n\n"
    "  --folder DIR  Look for both files in DIR.\n"
    "  --help        Displays this help.\n"
    "  --version     Displays version information.\n\n"
    "Exit status: 0 the window was closed; 1 a file missing at start, settings that could not "
    "be read, or a press stopped by a close that failed; 2 a bad option.\n"
    "VAVEZuzOdudivu-clean does the same with no window.\n";
} // namespace

namespace {
// Qt's own options, which every Qt program takes and QApplication reads for itself, with one
// dash or two: those followed by a value, and those standing alone.
bool qtOption(const std::string& arg, bool* takesValue) {
    static const char* const withValue[] = {
        "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
        "style",       "stylesheet",         "title",         "name",    "qmljsdebugger"};
    static const char* const alone[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};
    std::string name = arg.substr(arg.starts_with("--") ? 2 : 1);
    const auto equals = name.find('=');
    const bool inline_ = equals != std::string::npos;
    name = name.substr(0, equals);
    for (const char* w : withValue)
        if (name == w) {
            *takesValue = !inline_;
            return true;
        }
    for (const char* a : alone)
        if (name == a && !inline_) {
            *takesValue = false;
            return true;
        }
    return false;
}
} // namespace

WindowArguments readWindowArguments(int argc, char** argv) {
    const QString name = QStringLiteral("VAVEZuzOdudivu");
    WindowArguments read;
    const auto refuse = [&](const QString& error) {
        write(stderr, shortHint(name, error));
        read.exitStatus = 2;
        return read;
    };
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Shown as the terminal can take it, whatever bytes it holds.
        const QString shown = QString::fromStdString(db::printable(arg));
        if (arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--folder" || arg.starts_with("--folder=")) {
            if (read.folder)
                return refuse(QStringLiteral("--folder is given twice."));
            if (arg == "--folder" && i + 1 >= argc)
                return refuse(QStringLiteral("--folder needs the name of a folder."));
            read.folder = arg == "--folder" ? std::string(argv[++i]) : arg.substr(9);
            if (read.folder->empty())
                return refuse(QStringLiteral("--folder needs the name of a folder."));
        } else if (bool takesValue = false; arg.starts_with("-") && qtOption(arg, &takesValue)) {
            // Left to QApplication, which reads them from the same arguments.
            if (takesValue && ++i >= argc)
                return refuse(QStringLiteral("Missing value after '%1'.").arg(shown));
        } else if (arg.starts_with("-")) {
            return refuse(QStringLiteral("Unknown option '%1'.").arg(shown));
        } else {
            return refuse(QStringLiteral("The window takes no argument such as '%1'; give a "
                                         "folder with --folder.")
                              .arg(shown));
        }
    }
    if (help || version) {
        write(stdout, help ? QString::fromUtf8(kWindowHelp) : versionLine(name));
        read.exitStatus = 0;
    }
    return read;
}

} // namespace about
