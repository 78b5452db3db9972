/*
 * Turns argv into strings for Qt's parser, answers --help, --version and usage errors, and turns
 * what an executable's work throws into words on standard error and exit status 1. arguments()
 * writes the high bytes of an argument that is not UTF-8 as lone surrogates, and bytes() reads
 * them back. parse() gives -1 when the executable is to go on; another value is the status to exit
 * with. windowArguments() does all the reading for a program with a window, under an application
 * object that lives only as long as the call.
 */
#include "policy/CommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "db/Error.h"
#include "db/Printable.h"
#include "policy/About.h"
#include "policy/Messages.h"

namespace commandline {

namespace {
bool isEscapedByte(char16_t u) {
    return u >= 0xdc80 && u <= 0xdcff;
}

// fwrite() counts bytes, so the size is that of the UTF-8 array, not of the string. Flushing at
// once keeps standard output and standard error in the order of the calls.
void write(std::FILE* to, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), to);
    std::fflush(to);
}
} // namespace

QStringList arguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i], static_cast<qsizetype>(std::strlen(argv[i])));
        const QString decoded = QString::fromUtf8(arg);
        // Bytes that are not UTF-8 decode to replacement characters, which encode to other bytes,
        // so comparing the round trip finds them.
        if (decoded.toUtf8() == arg) {
            list << decoded;
            continue;
        }
        QString escaped;
        for (const char c : arg) {
            const auto b = static_cast<unsigned char>(c);
            // Byte 0xe9 becomes U+DCE9, and bytes() takes 0xdc00 off again to get 0xe9; bytes
            // below 0x80 stay the characters they are.
            escaped += b < 0x80 ? QChar(b) : QChar(static_cast<char16_t>(0xdc00 + b));
        }
        list << escaped;
    }
    return list;
}

std::string bytes(const QString& argument) {
    bool escaped = false;
    for (const QChar c : argument)
        escaped = escaped || isEscapedByte(c.unicode());
    if (!escaped)
        return argument.toStdString();
    std::string out;
    for (const QChar c : argument)
        out += static_cast<char>(isEscapedByte(c.unicode()) ? c.unicode() - 0xdc00 : c.unicode());
    return out;
}

int parse(QCommandLineParser& parser, const QStringList& args, int positionals) {
    // "-help" is one unknown option, not -h -e -l -p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QString name = QCoreApplication::applicationName();
    // parse() only reports, where process() would print and end the program itself. A bad option
    // is answered before --help is looked at.
    if (!parser.parse(args))
        return usageError(parser, parser.errorText());
    if (parser.isSet(help)) {
        print(parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(about::versionLine(name));
        return 0;
    }
    const QStringList given = parser.positionalArguments();
    // Such arguments get here after a bare -- or as a lone -, which the parser does not take for
    // options.
    for (const QString& arg : given)
        if (arg.startsWith(QLatin1Char('-')))
            return usageError(parser,
                              QStringLiteral("'%1' looks like an option, not a name; write ./%1 "
                                             "for a file of that name.")
                                  .arg(QString::fromStdString(db::printable(bytes(arg)))));
    if (positionals >= 0 && given.size() != positionals)
        return usageError(parser,
                          positionals == 0
                              ? QStringLiteral("This command takes no arguments besides options.")
                              : QStringLiteral("Expected %1 arguments, got %2.")
                                    .arg(positionals)
                                    .arg(given.size()));
    return -1;
}

int usageError(const QCommandLineParser&, const QString& error) {
    // One line: the whole help would push the error itself off the screen.
    printError(about::shortHint(QCoreApplication::applicationName(), error));
    return 2;
}

WindowArguments windowArguments(int argc, char** argv, const QString& name,
                                const QString& description) {
    // An application object that needs no display, for the parser's answers; the window's own
    // comes after it.
    QCoreApplication app(argc, argv);
    // Before any answer is written, since usageError() and parse() read the name back from the
    // application object.
    about::nameApplication(name);
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("Look for both files in DIR."),
                                    QStringLiteral("DIR"));
    parser.addOption(folder);
    // Qt's own options, which QApplication reads for itself from the same arguments.
    for (const char* qt : {"platform", "platformpluginpath", "platformtheme", "plugin",
                           "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                           "geometry", "style", "stylesheet", "title", "name", "qmljsdebugger"}) {
        // Each of these takes a value, so that in "-platform offscreen" the second word goes with
        // the option. Left over, it would be a positional argument, and parse() is told below to
        // allow none.
        QCommandLineOption option(QString::fromLatin1(qt), {}, QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* qt : {"reverse", "widgetcount", "sync", "nograb", "dograb"}) {
        // Switches without a value, so the word after one is not swallowed.
        QCommandLineOption option(QString::fromLatin1(qt));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    WindowArguments read;
    read.exitStatus = parse(parser, arguments(argc, argv), 0);
    // As GNU tools do, an option given twice takes its last value.
    if (read.exitStatus < 0 && parser.isSet(folder)) {
        // --folder= gives an empty value, which is refused rather than taken for no folder at all.
        if (parser.value(folder).isEmpty())
            read.exitStatus =
                usageError(parser, QStringLiteral("--folder needs the name of a folder."));
        else
            read.folder = bytes(parser.value(folder));
    }
    return read;
}

// Throws the exception again to sort it by type, so the pointer must not be null. The first
// handler that fits wins: std::bad_alloc has to stand before std::exception, its base.
QString errorText(const std::exception_ptr& error) {
    const auto name = [] { return QCoreApplication::applicationName() + QStringLiteral(": "); };
    try {
        std::rethrow_exception(error);
    } catch (const db::Error& e) {
        return messages::forTerminal(e) + QLatin1Char('\n');
    } catch (const std::bad_alloc&) {
        return name() + QStringLiteral("Out of memory.\n");
    } catch (const std::exception& e) {
        return name() + QString::fromStdString(db::printableText(e.what())) + QLatin1Char('\n');
    } catch (...) {
        return name() + QStringLiteral("An unexpected error ended the program.\n");
    }
}

int guarded(const std::function<int()>& work) {
    try {
        return work();
    } catch (...) {
        printError(errorText(std::current_exception()));
    }
    return 1;
}

void printError(const QString& text) {
    write(stderr, text);
}

void print(const QString& text) {
    write(stdout, text);
}

} // namespace commandline
