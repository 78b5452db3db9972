// VAVEZuzOdudivu-workgroup [--remember] FILE USER: adds USER to the workgroup file or replaces its
// password. The password is the first line of standard input, not echoed on a terminal.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <string>

#include "policy/About.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"
#include "policy/Names.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "tools/AddAccount.h"

namespace {

const QString kName = QStringLiteral("VAVEZuzOdudivu-workgroup");

// Reads the command line into o; returns -1 to go on, else the exit status.
int parse(int argc, char* argv[], tools::AccountOptions& o) {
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
    o.file = commandline::bytes(given[0]);
    o.user = commandline::bytes(given[1]);
    o.remember = parser.isSet(remember);
    if (o.remember && o.user != names::kUserName) {
        commandline::printError(kName + QStringLiteral(": ") +
                                messages::rememberOnlyCleanerAccount(o.user) + QLatin1Char('\n'));
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    process::disableCoreDumps();
    QCoreApplication app(argc, argv);
    about::nameApplication(kName);
    return commandline::guarded([&] {
        tools::AccountOptions options;
        const int status = parse(argc, argv, options);
        return status >= 0 ? status : tools::addAccount(options);
    });
}
