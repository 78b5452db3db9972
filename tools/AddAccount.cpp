#include "tools/AddAccount.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/Workgroup.h"
#include "policy/CommandLine.h"
#include "policy/Messages.h"
#include "policy/Process.h"
#include "policy/Settings.h"
#include "tools/Terminal.h"

namespace tools {

namespace {

// The errors begin with the command's name, as every executable's do.
QString name() {
    return QCoreApplication::applicationName() + QStringLiteral(": ");
}

// Errors name the file, its folder and the reason; the reason is the error's description.
void printError(const db::Error& e, const std::string& file) {
    // The engine's descriptions name the file and folder printable already.
    std::string text = db::printableText(messages::description(e).toStdString());
    const std::string folder = db::printable(db::absoluteFolder(file));
    if (text.find(folder) == std::string::npos)
        text += " (the workgroup file " + db::printable(db::baseName(file)) + " in " + folder + ")";
    commandline::printError(name() + QString::fromStdString(text) + QLatin1Char('\n'));
}

// A password typed at a terminal is asked for twice, since nobody saw it; a mistyped one would
// lock the cleaner out.
bool confirmed(const std::string& password) {
    if (!typedAtTerminal())
        return true;
    std::optional<std::string> again = readPassword("Again: ");
    if (!again) {
        commandline::printError(name() + messages::kNoPasswordOnInput + QLatin1Char('\n'));
        return false;
    }
    const process::Wipe wipe{*again};
    if (*again != password) {
        commandline::printError(name() + messages::passwordsDiffer() + QLatin1Char('\n'));
        return false;
    }
    return true;
}

} // namespace

int addAccount(const AccountOptions& o) {
    std::optional<std::string> password = readPassword();
    if (!password) {
        commandline::printError(name() + messages::kNoPasswordOnInput + QLatin1Char('\n'));
        return 1;
    }
    const process::Wipe wipe{*password};
    if (!confirmed(*password))
        return 1;
    if (password->find('\0') != std::string::npos) {
        commandline::printError(name() + messages::kPasswordHoldsNul + QLatin1Char('\n'));
        return 1;
    }
    try {
        // Refused before anything is written, so that neither file is changed then.
        if (o.remember)
            settings::checkStorable(*password);
        const auto added = db::workgroup::addAccount(o.file, o.user, *password);
        commandline::print(messages::workgroupChanged(added, o.user, db::resolvedPath(o.file)) +
                           QLatin1Char('\n'));
        if (o.remember) {
            const settings::Remembered remembered = settings::rememberAccountPassword(*password);
            if (!remembered.notTaken.isEmpty())
                commandline::printError(name() + messages::keyringNotTaken(remembered) +
                                        QLatin1Char('\n'));
            commandline::print(messages::passwordStored(settings::rememberedIn(remembered)) +
                               QLatin1Char('\n'));
        }
    } catch (const db::Error& e) {
        printError(e, o.file);
        return 1;
    }
    return 0;
}

} // namespace tools
