// VAVEZuzOdudivu-workgroup [--remember] FILE USER: adds USER to the workgroup file or replaces its
// password. The password is the first line of standard input, not echoed on a terminal.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>
#include <string>

#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/Workgroup.h"
#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"
#include "policy/Names.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "tools/Terminal.h"

namespace {

const QString kName = QStringLiteral("VAVEZuzOdudivu-workgroup");

// Errors name the file, its folder and the reason; the reason is the error's description.
void printError(const db::Error& e, const std::string& file) {
    // The engine's descriptions name the file and folder printable already.
    std::string text = db::printableText(messages::description(e).toStdString());
    const std::string folder = db::printable(db::absoluteFolder(file));
    if (text.find(folder) == std::string::npos)
        text += " (the workgroup file " + db::printable(db::baseName(file)) + " in " + folder + ")";
    commandline::printError(kName + QStringLiteral(": ") + QString::fromStdString(text) +
                            QLatin1Char('\n'));
}

// A password typed at a terminal is asked for twice, since nobody saw it; a mistyped one would
// lock the cleaner out.
bool confirmed(const std::string& password) {
    if (!tools::typedAtTerminal())
        return true;
    std::optional<std::string> again = tools::readPassword("Again: ");
    if (!again) {
        commandline::printError(kName + QStringLiteral(": no password on standard input\n"));
        return false;
    }
    const process::Wipe wipe{*again};
    if (*again != password) {
        commandline::printError(kName + QStringLiteral(": ") + messages::passwordsDiffer() +
                                QLatin1Char('\n'));
        return false;
    }
    return true;
}

int addAccount(int argc, char* argv[]) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Creates the workgroup file FILE if it does not exist and adds the account USER, or "
        "replaces USER's password. The password is the first line of standard input, not echoed "
        "on a terminal; only its argon2id hash is kept. A file that is not a workgroup file is "
        "never touched.\n\nExit status: 0 done; 1 an error; 2 a bad option or argument."));
    const QCommandLineOption remember(
        QStringLiteral("remember"),
        QStringLiteral("Also store the password for the cleaner: in the desktop's keyring where "
                       "one answers, else in the key account/password of ") +
            settings::fileName() +
            QStringLiteral(" (readable by you alone). Only for the account ") +
            QLatin1String(names::kUserName) + QStringLiteral("."));
    parser.addOption(remember);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The workgroup file."));
    parser.addPositionalArgument(QStringLiteral("USER"), QStringLiteral("The account."));
    if (const int status = commandline::parse(parser, commandline::arguments(argc, argv), 2);
        status >= 0)
        return status;
    const QStringList given = parser.positionalArguments();
    const std::string file = commandline::bytes(given[0]);
    const std::string user = commandline::bytes(given[1]);
    if (parser.isSet(remember) && user != names::kUserName) {
        commandline::printError(kName + QStringLiteral(": --remember stores the password of ") +
                                QLatin1String(names::kUserName) +
                                QStringLiteral(", the account the cleaner signs in as, not of ") +
                                QString::fromStdString(db::printable(user)) +
                                QStringLiteral(".\n"));
        return 2;
    }

    std::optional<std::string> password = tools::readPassword();
    if (!password) {
        commandline::printError(kName + QStringLiteral(": no password on standard input\n"));
        return 1;
    }
    const process::Wipe wipe{*password};
    if (!confirmed(*password))
        return 1;
    if (password->find('\0') != std::string::npos) {
        commandline::printError(kName + QStringLiteral(": The password holds a NUL byte, which the "
                                                       "cleaner can never be given; nothing was "
                                                       "written.\n"));
        return 1;
    }
    try {
        // Refused before anything is written, so that neither file is changed then.
        if (parser.isSet(remember))
            settings::checkStorable(*password);
        const auto added = db::workgroup::addAccount(file, user, *password);
        commandline::print(messages::workgroupChanged(added, user, db::resolvedPath(file)) +
                           QLatin1Char('\n'));
        if (parser.isSet(remember)) {
            const settings::Remembered remembered = settings::rememberAccountPassword(*password);
            if (!remembered.notTaken.isEmpty())
                commandline::printError(kName + QStringLiteral(": ") +
                                        messages::keyringNotTaken(remembered) + QLatin1Char('\n'));
            commandline::print(messages::passwordStored(settings::rememberedIn(remembered)) +
                               QLatin1Char('\n'));
        }
    } catch (const db::Error& e) {
        printError(e, file);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    process::disableCoreDumps();
    QCoreApplication app(argc, argv);
    about::nameApplication(kName);
    return commandline::guarded([&] { return addAccount(argc, argv); });
}
