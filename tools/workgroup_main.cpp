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
#include "tools/AddAccount.h"

namespace {

const QString kName = QStringLiteral("VAVEZuzOdudivu-workgroup");

// Reads the command line into o; returns -1 to go on, else the exit status.
int parse(int argc, char* argv[], tools::AccountOptions& o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(messages::workgroupHelp());
    const QCommandLineOption remember(QStringLiteral("remember"), messages::rememberHelp());
    parser.addOption(remember);
    parser.addPositionalArgument(QStringLiteral("FILE"), messages::kWorkgroupFileHelp);
    parser.addPositionalArgument(QStringLiteral("USER"), messages::kWorkgroupUserHelp);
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
