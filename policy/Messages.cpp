/*
 * Builds the texts that the window and the command line show: errors, the advice after them,
 * status and progress lines, and help. For an error, words() picks the wording by the type of the
 * facts it carries, description() adds a hint on what to do, and loadError() and clickError() put
 * the number and the source in front; forTerminal() escapes the words first and then goes through
 * clickError(). Advice about a folder is built from FolderFacts, and the overloads without them
 * look at the folder first. Several texts hold CR LF or a lone CR between lines, which
 * forDisplay() turns into plain newlines.
 */
#include "policy/Messages.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <any>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "clean/Steps.h"
#include "clean/Sweep.h"
#include "db/Compact.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/RecoveryFile.h"
#include "policy/Names.h"
#include "policy/Settings.h"
#include "policy/Startup.h"

namespace messages {

namespace {
// The line end inside the message texts. forDisplay() turns it into a plain newline, so a text
// built with it goes through there before it is written to a terminal.
const QString kCrLf = QStringLiteral("\r\n");
// Shared by description() and workgroupWords(), so that the refusal of a stored hash reads the
// same whichever of the two words it.
const QString kHashNotAccepted = QStringLiteral(
    "The stored password of this account is not a hash that the cleaner accepts; set the "
    "password again with VAVEZuzOdudivu-workgroup.");
const QString kPleaseLocate = QStringLiteral(
    "Please locate this database file and move it to the application directory or reinstall the "
    "program.");
// Reads the bytes as UTF-8 and escapes nothing: a control character in them is passed on. Paths
// that come straight from the file system go through shown() instead, or the finished text is
// escaped as a whole, as forTerminal() does.
QString text(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

// Any kind other than DatabaseMissing is worded as the missing workgroup file, so call it only
// when one of the two files is missing.
QString fileMissing(startup::Outcome::Kind kind) {
    const QString file =
        kind == startup::Outcome::Kind::DatabaseMissing
            ? QStringLiteral("The database ") + QLatin1String(names::kDatabaseFile)
            : QStringLiteral("The database file ") + QLatin1String(names::kWorkgroupFile);
    return file + QStringLiteral(" could not be located in the installed application directory.") +
           kCrLf + kPleaseLocate;
}

// For a caller that has the folder but not what chose it. The overloads below take a FolderChoice
// and can also tell which setting to change.
QString folderSearched(const std::string& folder) {
    return QStringLiteral("The cleaner looked in the folder ") + text(db::printable(folder)) +
           QStringLiteral(".") + kCrLf +
           QStringLiteral("To use another folder, set VAVEZUZODUDIVU_FOLDER, or the key "
                          "database/folder in ") +
           settings::fileName() + QStringLiteral(".");
}

namespace {
QString lines(const QStringList& parts) {
    return parts.join(kCrLf);
}

QString shown(const std::string& path) {
    return text(db::printable(path));
}

// A path as a shell takes it, for a command the user may copy.
QString quoted(const std::string& path) {
    // The quoting works on the printable form of the path, the same form that the texts around the
    // command show.
    const QString p = shown(path);
    // An empty path is not plain: it has to come out as '' or the argument would vanish from the
    // command. One character outside letters, digits and the short list, such as a space, a ~ or a
    // $, is enough to put the whole path in quotes.
    bool plain = !p.isEmpty();
    for (const QChar c : p)
        plain = plain && (c.isLetterOrNumber() || QStringLiteral("/._-+,:@%").contains(c));
    if (plain)
        return p;
    QString q = p;
    // Nothing can be escaped inside single quotes, so each quote in the path closes the quoted
    // part, adds an escaped quote and opens the next part: it's becomes 'it'\''s'.
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Asks for the file that holds this very key, where settings::fileName() is asked without one. The
// name goes through the file system's encoding and back, so that it reads as the name on the disk
// does.
QString settingsFile(const QString& key) {
    return QFile::decodeName(QFile::encodeName(settings::fileHolding(key)));
}

// The path is quoted because the user is meant to paste the command: with the folder "/srv/my
// cards" the argument becomes one word in single quotes instead of two.
QString rememberCommand(const std::string& folder) {
    return QStringLiteral("VAVEZuzOdudivu-workgroup --remember ") +
           quoted(folder + "/" + names::kWorkgroupFile) + QLatin1Char(' ') +
           QLatin1String(names::kUserName);
}

// How to point the cleaner elsewhere, for what chose the folder this time.
QString elsewhere(settings::FolderSource source) {
    // The advice depends on what won this time. While the variable is set, a change to the key
    // would have no effect, so the text says to change or unset the variable first. After --folder
    // only the option is named. The sources left to the default, among them a folder chosen in the
    // window, get all three ways.
    switch (source) {
    case settings::FolderSource::Variable:
        return QStringLiteral("To use another folder, change VAVEZUZODUDIVU_FOLDER or unset it: "
                              "it comes before the key database/folder in ") +
               settings::fileName() + QStringLiteral("; or name it with --folder.");
    case settings::FolderSource::Option:
        return QStringLiteral("To use another folder, name it with --folder.");
    default:
        break;
    }
    return QStringLiteral("To use another folder, name it with --folder, or set "
                          "VAVEZUZODUDIVU_FOLDER, or the key database/folder in ") +
           settings::fileName() + QStringLiteral(".");
}
} // namespace

// Looks at the folder now and leaves the wording to the overload below, which takes the facts
// ready made and does not look at the folder itself.
QString folderSearched(const settings::FolderChoice& where, startup::Outcome::Kind kind,
                       bool choosable) {
    return folderSearched(where, kind, choosable, lookAt(where.folder));
}

QString folderSearched(const settings::FolderChoice& where, startup::Outcome::Kind kind,
                       bool choosable, const FolderFacts& facts) {
    // The folder and the way forward come first: the line above them, which the box keeps as it
    // always was, would have the files moved or the program installed again.
    QStringList parts{QStringLiteral("The cleaner looked in the folder ") + shown(where.folder) +
                      QStringLiteral(".")};
    // The error comes before the test for a directory because lookAt() leaves folderIsDirectory at
    // its default of true when the folder cannot be looked at. ENOENT has a sentence of its own;
    // another errno is told in the system's words, as in "That folder cannot be read: Permission
    // denied."
    if (facts.folderError != 0)
        parts << (facts.folderError == ENOENT
                      ? QStringLiteral("That folder does not exist.")
                      : QStringLiteral("That folder cannot be read: ") +
                            QString::fromLocal8Bit(std::strerror(facts.folderError)) +
                            QStringLiteral("."));
    else if (!facts.folderIsDirectory)
        parts << QStringLiteral("That is a file, not a folder.");
    // The sentence names a button, so it is added only when the caller says that the user has it
    // to press.
    if (choosable)
        parts << QStringLiteral("Choose Folder... looks in another folder and stores it in the "
                                "key database/folder; the files need not be moved.");
    // There is no default, so a compiler that warns of unhandled enumerators points here when a
    // source is added. A source without a case would simply leave its line out of the text.
    switch (where.source) {
    case settings::FolderSource::Variable:
        parts << QStringLiteral("The environment variable VAVEZUZODUDIVU_FOLDER chose it.");
        break;
    case settings::FolderSource::Key:
        parts << QStringLiteral("The key database/folder in ") +
                     settingsFile(settings::kFolderKey) + QStringLiteral(" chose it.");
        break;
    case settings::FolderSource::Option:
        parts << QStringLiteral("The option --folder chose it.");
        break;
    case settings::FolderSource::Program:
        parts << QStringLiteral("No setting chose a folder, so it is the program's own folder.");
        break;
    case settings::FolderSource::Chosen:
        parts << QStringLiteral("It is the folder you chose.");
        break;
    }
    // The command both creates the workgroup file and stores the password, so it helps only when
    // that file is the missing one. For a missing database there is nothing the user could make.
    if (kind == startup::Outcome::Kind::WorkgroupMissing)
        parts << QStringLiteral("To make the workgroup file there and store its password: ") +
                     rememberCommand(where.folder);
    // Put last, after the line on what chose the folder, because the advice refers to that same
    // source.
    parts << elsewhere(where.source);
    return lines(parts);
}

// Gives only Variable, Keyring or Key. With no source set at all the answer is Key as well, so a
// caller that got the password by asking for it has to pass Dialog or Terminal to nextStep()
// itself.
PasswordFrom passwordFromSettings() {
    switch (settings::passwordSource().value_or(settings::PasswordSource::Key)) {
    case settings::PasswordSource::Variable:
        return PasswordFrom::Variable;
    case settings::PasswordSource::Keyring:
        return PasswordFrom::Keyring;
    case settings::PasswordSource::Key:
        break;
    }
    return PasswordFrom::Key;
}

namespace {
// Why the file, found by the file test, cannot be opened for reading by this process; empty when
// it can, or is not there.
QString unreadable(const std::string& folder, const FolderFacts::File& file,
                   const FolderFacts& facts) {
    // Without a found file there is no owner or mode to tell. The empty answer lets nextStep() try
    // the other file.
    if (!file.found || file.readable)
        return {};
    // Names the file by its last part, since the folder follows in the same sentence, and gives
    // owner, mode and the user side by side, so that the reader can see which permission is
    // lacking.
    return QStringLiteral("The cleaner may not read ") + shown(db::baseName(file.path)) +
           QStringLiteral(" in ") + shown(folder) + QStringLiteral(": it belongs to ") +
           file.owner + QStringLiteral(" with mode ") +
           QString::fromStdString(db::shownMode(file.mode)) +
           QStringLiteral(", and the cleaner reads it as you, ") + facts.you +
           QStringLiteral(", as any other program of yours would. Have its owner let you read "
                          "it (chmod a+r, or a group of yours with chmod g+r), or start the "
                          "cleaner as the user who may read it.");
}
} // namespace

// The folder is looked at when the advice is built, which is after the error: the facts tell its
// state now, not at the moment of the failure.
QString nextStep(const db::Error& error, const settings::FolderChoice& where,
                 PasswordFrom password) {
    return nextStep(error, where, password, lookAt(where.folder));
}

QString nextStep(const db::Error& error, const settings::FolderChoice& where, PasswordFrom password,
                 const FolderFacts& facts) {
    const QString folder = shown(where.folder);
    // The category is asked before the number, so this advice is given whatever number the error
    // carries. It ends with elsewhere(), because the wrong folder is as likely a cause as a
    // damaged file.
    if (error.category() == db::Error::Category::NotADatabase)
        return QStringLiteral("The file ZA_ZELPH.mdb in the folder ") + folder +
               QStringLiteral(" is no database the cleaner can read: it is damaged, or another "
                              "kind of file under that name. Put a good copy of the card "
                              "database there (a backup, or the file the card application "
                              "uses), or point the cleaner at the folder that holds it.\r\n") +
               elsewhere(where.source);
    switch (error.number()) {
    // SQLite makes its journal as a new file beside the database, so write permission on the
    // database alone is not enough. File and folder are tested apart, and the sentence names the
    // one that is locked, or both, so that the user does not mend the wrong one.
    case db::errc::DatabaseReadOnly: {
        const bool fileLocked = !facts.database.writable;
        const bool folderLocked = !facts.folderWritable;
        const QString name = shown(db::baseName(facts.database.path));
        QString which;
        if (fileLocked && folderLocked)
            which = QStringLiteral("neither the file ") + name +
                    QStringLiteral(" nor its folder ") + folder +
                    QStringLiteral(" may be written by you");
        else if (fileLocked)
            which = QStringLiteral("the file ") + name + QStringLiteral(" in ") + folder +
                    QStringLiteral(" may not be written by you");
        else if (folderLocked)
            which = QStringLiteral("its folder ") + folder +
                    QStringLiteral(" may not be written by you (the journal is made there)");
        else
            which = QStringLiteral("both are writable for you, so the file system that holds "
                                   "them is mounted read-only");
        return QStringLiteral("The cleaner deletes rows, so it must write ") + name +
               QStringLiteral(" and make its journal beside it, but ") + which +
               QStringLiteral(". Give your user write permission (ls -l shows the owner and the "
                              "mode), or run the cleaner as the user who owns the file.");
    }
    case db::errc::SignInRefused:
        // A setting that is wrong is mended in the setting: the workgroup file is the card
        // application's, and a new password there would lock its other users out.
        switch (password) {
        case PasswordFrom::Variable:
            return QStringLiteral("The password came from the environment variable "
                                  "VAVEZUZODUDIVU_PASSWORD, which the workgroup file refused: "
                                  "change it, or unset it to use the stored password or be "
                                  "asked for one.");
        case PasswordFrom::Key:
            return QStringLiteral("The password came from the key account/password in ") +
                   settingsFile(settings::kPasswordKey) +
                   QStringLiteral(", which the workgroup file refused: change the key to the "
                                  "password of ZA_ENTITY, or remove the line; the cleaner window "
                                  "then asks for the password, and \"Remember it\" stores it.");
        // The keyring entry can be mended in two ways, from the window's menu or with a command,
        // so that a user without the window open can still clear it.
        case PasswordFrom::Keyring:
            return QStringLiteral("The password came from the desktop's keyring (service "
                                  "VAVEZuzOdudivu, account ZA_ENTITY), which the workgroup file "
                                  "refused: Change Password... in the cleaner window's menu "
                                  "replaces it, or remove it with: secret-tool clear server "
                                  "VAVEZuzOdudivu user ZA_ENTITY");
        // A typed password is not stored anywhere that the text could point to, so for this case
        // and the terminal the advice is only how to be asked again.
        case PasswordFrom::Dialog:
            return QStringLiteral("The password was typed in the password dialog, and the "
                                  "workgroup file refused it. Starting the cleaner again, or "
                                  "Change Password... in the window's menu, asks again.");
        case PasswordFrom::Terminal:
            return QStringLiteral("The password was typed at the terminal, and the workgroup "
                                  "file refused it. Running the command again asks again.");
        // No place is known that the password came from, so there is no setting to name: the
        // answer is the empty text.
        case PasswordFrom::Nowhere:
            break;
        }
        return {};
    // Listing the names in a folder needs the read bit, and reaching the files in it needs the
    // search bit (x), hence both in u+rx.
    case db::errc::FileTestFailed:
        return QStringLiteral("Give your user the right to read and search the folder ") + folder +
               QStringLiteral(" (chmod u+rx), or point the cleaner at another folder.\r\n") +
               elsewhere(where.source);
    default:
        break;
    }
    // A file the file test found but the engine could not open: often one this user may not read.
    if (error.category() == db::Error::Category::CantOpen)
        for (const FolderFacts::File* file : {&facts.workgroup, &facts.database})
            if (const QString why = unreadable(where.folder, *file, facts); !why.isEmpty())
                return why;
    // Empty means that there is no advice for this error. A CantOpen ends here too when neither
    // file is found unreadable. The workgroup file is tried before the database, so with both
    // unreadable the advice is about the workgroup file.
    return {};
}

// The full path stands in the label because the password asked for belongs to that one workgroup
// file; another folder's file may hold another password for the same account.
QString passwordLabel(const std::string& folder) {
    return QStringLiteral("No password is set for the account ZA_ENTITY. Its password in the "
                          "workgroup file ") +
           shown(folder + "/" + names::kWorkgroupFile) + QStringLiteral(":");
}

QString rememberItHint(const settings::PasswordStore& store) {
    // The reason for having no keyring is in another program's words, so it goes through
    // printableText() before it is shown. When there is no reason, the brackets are left out as
    // well.
    if (store.keyring)
        return QStringLiteral("Stored in the desktop's keyring.");
    return QStringLiteral("No desktop keyring answers here, so it is stored in ") +
           settings::fileName() + QStringLiteral(", readable by you alone.") +
           (store.why.isEmpty()
                ? QString()
                : QStringLiteral(" (") + text(db::printableText(store.why.toStdString())) +
                      QStringLiteral(")"));
}

QString storedPasswordRefused(PasswordFrom from) {
    // Any source but Keyring is worded as the key account/password, so call this only for a
    // password that was stored: Variable, Dialog or Terminal would be told as the key.
    const QString where = from == PasswordFrom::Keyring
                              ? QStringLiteral("in the desktop's keyring")
                              : QStringLiteral("in the key account/password of ") +
                                    settingsFile(settings::kPasswordKey);
    return QStringLiteral("The workgroup file refused the password stored ") + where +
           QStringLiteral(". Type the password; \"Remember it\" replaces the stored one.");
}

// For a keyring that was asked to store the password and refused, where rememberItHint() speaks
// before anything is stored. The reason is put in its brackets without a test for an empty one, so
// notTaken should be filled in.
QString keyringNotTaken(const settings::Remembered& remembered) {
    return QStringLiteral("The desktop's keyring did not take the password (") +
           text(db::printableText(remembered.notTaken.toStdString())) +
           QStringLiteral("), so it is stored in ") + settings::fileName() +
           QStringLiteral(", readable by you alone.");
}

// The number shown is that of the try the user is invited to make, not of the one just refused:
// nextTry = 2 reads "try 2 of" the number allowed.
QString passwordRefused(int nextTry) {
    return QStringLiteral("The workgroup file refused that password. Try again (try %1 of %2).")
        .arg(nextTry)
        .arg(kPasswordTries);
}

namespace {
// The file that an engine error was about, as the advice after it names it.
QString fileInUse(const db::Error& error) {
    using Action = db::Doing::Action;
    // any_cast on a pointer gives null for facts of another type, or for none, and matches the
    // exact type only. Errors that carry other facts, a ForeignKeyRefusal with its engine failure
    // inside among them, therefore fall through to the card database, as do the actions not listed
    // here.
    if (const auto* f = std::any_cast<db::EngineFailure>(&error.facts())) {
        switch (f->doing.action) {
        case Action::OpenWorkgroupFile:
        case Action::ReadWorkgroupFile:
        case Action::WriteWorkgroupFile:
            return QStringLiteral("the workgroup file");
        case Action::MakeRecoveryFile:
        case Action::OpenRecoveryFile:
        case Action::ReadRecoveryFile:
        case Action::WriteRecoveryFile:
        case Action::KeepRowsInRecoveryFile:
            return QStringLiteral("the recovery file");
        default:
            break;
        }
    }
    return QStringLiteral("the card database");
}

// What to do about an engine error whose cause lies outside the cleaner.
QString hint(const db::Error& error) {
    using Category = db::Error::Category;
    // Each hint starts with a space, because description() appends it to the error's words with
    // nothing between them. An empty hint leaves those words as they are.
    switch (error.category()) {
    case Category::ShmRoom:
        return QStringLiteral(
            " SQLite could not give the log's shared memory (the -shm file beside the database) "
            "its room: most likely the disk that holds the database is full. Make room there and "
            "try again.");
    case Category::ChangedUnderRead:
        return QStringLiteral(
            " Another program is using the card database: it changed the database while the "
            "cleaner was reading it, and the cleaner stopped rather than delete on an "
            "out-of-date view. Try again.");
    // Both mean that somebody else holds a lock. The file is named because it need not be the card
    // database: the same engine errors come from the workgroup file and from a recovery file.
    case Category::Busy:
    case Category::Locked:
        return QStringLiteral(" Another program is using ") + fileInUse(error) +
               QStringLiteral("; close it or wait until it has finished, then try again.");
    case Category::Full:
        return QStringLiteral(" The disk is full.");
    case Category::ReadOnly:
        return QStringLiteral(" The file or its folder can only be read.");
    // The text asks for a rename because that swaps the whole file in one step. A copy written
    // over the file in place shows a half-written database to whatever reads it meanwhile.
    case Category::Corrupt:
        return QStringLiteral(
            " The file may be damaged: check it in the sqlite3 shell with PRAGMA "
            "integrity_check, which answers ok for a whole file. If it is damaged, put a good "
            "copy in its place (a backup): copy it beside the file and rename it over the file "
            "while no program has it open.");
    // Listed one by one instead of under a default, so that a compiler can warn when a new
    // category has no decision here. For these the error's own words, or nextStep(), have to do.
    case Category::Own:
    case Category::NotADatabase:
    case Category::CantOpen:
    case Category::Interrupted:
    case Category::KeyTaken:
    case Category::Refused:
    case Category::Other:
        break;
    }
    return {};
}

} // namespace

namespace {
// Only the way on differs between the two uses. In both, work done so far stays done: the next
// press goes on from there, and a second restore skips the rows that are back already.
QString logHeld(const clean::LogHeld& f) {
    return QStringLiteral("Another program has kept a read of ") + text(f.file) +
           QStringLiteral(" open for more than ") + QString::number(f.seconds) +
           QStringLiteral(" s, so that its log cannot be copied back and would grow past its "
                          "bound; the cleaner stopped. ") +
           (f.puttingBack
                ? QStringLiteral("Put the rows back again once that program has finished: the "
                                 "rows put back so far are skipped, and the others go back.")
                : QStringLiteral("Press again once that program has finished: the next press "
                                 "goes on where this one stopped."));
}

// Tells why a recovery file does not belong to this database. The tests run from the strongest
// difference to the weakest, header, table, then cards and rows, and only the first that fails is
// told, since a difference in the header makes the others pointless.
QString keptElsewhere(const clean::KeptElsewhere& f) {
    const QString name = text(f.database);
    // Path, device, inode and time together identify the file the rows came from; the path alone
    // may by now name another file.
    const QString from = text(db::printable(f.then.path)) + QStringLiteral(" (device ") +
                         QString::number(f.then.device) + QStringLiteral(", inode ") +
                         QString::number(f.then.inode) + QStringLiteral(", kept ") + text(f.made) +
                         QStringLiteral(")");
    QString why;
    if (!f.from.sameHeader)
        why = QStringLiteral(" was kept from ") + from + QStringLiteral(", and the header of ") +
              name + QStringLiteral(" differs from that file's (") + text(f.then.header) +
              QStringLiteral(" then, ") + text(f.now.header) +
              QStringLiteral(" now): it is another database");
    else if (!f.from.sameTable)
        why = QStringLiteral(" was kept from ") + from +
              QStringLiteral(", and the table Card_Picture of ") + name +
              QStringLiteral(" has changed since the rows were kept (then: ") +
              text(db::printable(f.then.tableSql)) + QStringLiteral("; now: ") +
              text(db::printable(f.now.tableSql)) + QStringLiteral(")");
    else {
        // Header and table agree, so the evidence is in the contents, and it is given as counts
        // that the user can weigh.
        why = QStringLiteral(" was kept from another database: ") + from +
              QStringLiteral(", and ") + name +
              QStringLiteral(" is neither that file nor a copy of it");
        // With 1 of 5 noted cards here and 3 of 10 rows taken, the ending reads ": 1 of the 5
        // cards the recovery file noted there are in NAME, and 3 of the 10 kept rows looked at
        // have their row id taken by another row". The second part opens with a colon itself when
        // there were no noted cards.
        if (f.from.witnesses > 0)
            why += QStringLiteral(": ") + QString::number(f.from.witnessesHere) +
                   QStringLiteral(" of the ") + QString::number(f.from.witnesses) +
                   QStringLiteral(" cards the recovery file noted there are in ") + name;
        if (f.from.rowsTaken > 0)
            why += (f.from.witnesses > 0 ? QStringLiteral(", and ") : QStringLiteral(": ")) +
                   QString::number(f.from.rowsTaken) + QStringLiteral(" of the ") +
                   QString::number(f.from.rowsLooked) +
                   QStringLiteral(" kept rows looked at have their row id taken by another row");
    }
    // The same facts serve both directions. A restore that is refused has put nothing back; a
    // press that is refused has deleted nothing, and there the user can go on with another
    // recovery file.
    return text(f.file) + why + QStringLiteral(".") +
           (f.restoring ? QStringLiteral(" Nothing was put back.")
                        : QStringLiteral(" Nothing was deleted. Name another recovery file."));
}

// The reasons match those of uncheckableWhy() further down, but the key file's path is left out
// here; restoreNextStep() gives it in the advice. None adds no reason, so the facts should carry
// one of the other three.
QString unchecked(const clean::Unchecked& f) {
    QString why;
    switch (f.why) {
    case db::Uncheckable::OldLayout:
        why = QStringLiteral("it was made by an older version of the cleaner, which kept no "
                             "digests of its rows");
        break;
    case db::Uncheckable::NoKey:
        why = QStringLiteral("the key its digests were made with is not here");
        break;
    case db::Uncheckable::OtherKey:
        why = QStringLiteral("it was kept with another key than the one here");
        break;
    case db::Uncheckable::None:
        break;
    }
    return QStringLiteral("The rows of ") + text(f.file) +
           QStringLiteral(" cannot be checked against their digests, which tell whether a row is "
                          "still the row that was kept: ") +
           why + QStringLiteral(". Nothing was put back.");
}

// The tables are named because the user needs them to judge the choice that the last sentence
// offers: without keeping, the pictures are deleted and the rows of these tables change with them.
QString changedAlong(const clean::ChangedAlong& f) {
    QStringList tables;
    for (const std::string& t : f.tables)
        tables << text(t);
    return QStringLiteral("The orphan pictures of ") + text(f.database) +
           QStringLiteral(" cannot be kept whole: its foreign keys would have SQLite change rows "
                          "of these tables along with the pictures (ON DELETE CASCADE, SET NULL "
                          "or SET DEFAULT), and those could not be put back: ") +
           tables.join(QStringLiteral(", ")) +
           QStringLiteral(". Nothing was deleted. Turn keeping off to clean this file as it is.");
}

QString moved(const db::MovedFacts& f) {
    using What = db::MovedFacts::What;
    // Ends without punctuation: the branches below go on with a semicolon or a colon.
    const QString what = QStringLiteral("The card database ") + text(f.file) +
                         QStringLiteral(" was moved or replaced while the cleaner had it open");
    // Starts with a space, as it is appended to a finished sentence. It insists on renaming
    // because a copy over the file in place is the very thing that these two cases report.
    const QString check = QStringLiteral(
        " Check it with PRAGMA integrity_check in the sqlite3 shell, and put a good copy back by "
        "renaming it over the file, never by copying it over the file in place.");
    switch (f.what) {
    // In both cases the cleaner wrote nothing more, so a new try is enough. Only a file replaced
    // in place gets the added advice to check it, since its pages were overwritten while it was
    // open.
    case What::Moved:
    case What::ReplacedInPlace:
        return what +
               QStringLiteral("; nothing more was written to it. The next try opens the file now "
                              "in its place.") +
               (f.what == What::ReplacedInPlace
                    ? QStringLiteral(" It may be damaged: check it with PRAGMA integrity_check in "
                                     "the sqlite3 shell.")
                    : QString());
    // Here the damage is suspected, not seen, because the check was not made. What held it back
    // depends on the journal mode: with a write-ahead log a long read keeps the log from being
    // copied back, so it grows, while with a rollback journal a read keeps writers waiting.
    case What::MaybeWrittenBeside:
        return what +
               QStringLiteral(": something that is not SQLite may have written it meanwhile, as "
                              "a copy over it in place does, and it could not be looked at while "
                              "other programs wrote to it without ") +
               (f.wal ? QStringLiteral("letting its log grow past its bound.")
                      : QStringLiteral("keeping them waiting.")) +
               check;
    // Worded after the switch, so that the function returns a text on every path without a default
    // that would hide a new case from the compiler.
    case What::WrittenBeside:
        break;
    }
    return what +
           QStringLiteral(": something that is not SQLite wrote it meanwhile, as a copy over it in "
                          "place does, and it is damaged now.") +
           check;
}

// The cause is shown only when the cleaner could not find out whether the file is in use. When
// another program is known to hold it, the advice to close that program takes its place.
QString compactRefused(const db::CompactRefusal& f) {
    return text(f.file) + QStringLiteral(" was not compacted: ") +
           (f.heldElsewhere
                ? QStringLiteral("another program has it open. Compacting rewrites the whole file "
                                 "and holds it meanwhile; close the card application and try "
                                 "again.")
                : QStringLiteral("the cleaner cannot tell whether another program has it open (") +
                      text(f.cause) + QStringLiteral(")."));
}

// Both figures are plain byte counts without grouping or rounding, so that needed and free can be
// compared even when they are close.
QString compactRoom(const db::CompactRoom& f) {
    return QStringLiteral("Not enough room to compact ") + text(f.file) +
           QStringLiteral(": compacting needs about ") + QString::number(f.needed) +
           QStringLiteral(" bytes free in ") + text(f.folder) +
           QStringLiteral(" (a copy of its pages, and a journal or log beside the file), and "
                          "there are ") +
           QString::number(f.free) + QStringLiteral(". Nothing was changed.");
}

// Builds the middle of one sentence: each reason starts with a verb that follows the folder's
// name. The fields of the facts belong to single reasons: target and within to LinkOut, owner and
// mode to NotYours, error to OpenToOthers.
QString folderRefused(const clean::FolderRefused& f) {
    using Why = clean::FolderRefused::Why;
    QString why;
    switch (f.why) {
    case Why::LinkOut:
        why = QStringLiteral("is a link to ") + text(f.target) +
              QStringLiteral(", out of your data folder ") + text(f.within) +
              QStringLiteral(", where others may delete the rows");
        break;
    case Why::NotAFolder:
        why = QStringLiteral("is not a folder");
        break;
    case Why::NotYours:
        why = QStringLiteral("belongs to ") + text(f.owner) + QStringLiteral(", mode ") +
              text(db::shownMode(f.mode)) +
              QStringLiteral(", not to you: it could delete the only copy of the deleted rows");
        break;
    case Why::OpenToOthers:
        why = QStringLiteral("is open to others and could not be closed: ") +
              QString::fromLocal8Bit(std::strerror(f.error));
        break;
    }
    return QStringLiteral("The folder of the recovery files ") + text(f.folder) + QLatin1Char(' ') +
           why +
           QStringLiteral(". Nothing was deleted. Remove it (it is made anew, for you alone), or "
                          "name a recovery file with --keep=FILE.");
}

// The errno comes with the facts instead of being read here, since the global one may have changed
// between the failure and the wording.
QString folderNotMade(const clean::FolderNotMade& f) {
    return QStringLiteral("Could not make the folder ") + text(f.folder) +
           QStringLiteral(" for the recovery files: ") +
           QString::fromLocal8Bit(std::strerror(f.error)) + QStringLiteral(".");
}

QString workgroupWords(const db::workgroup::Facts& f) {
    using What = db::workgroup::Facts::What;
    switch (f.what) {
    case What::EngineNotStarted:
        return QStringLiteral("The engine could not be started: the password library failed.");
    case What::NoPasswordLibrary:
        return QStringLiteral("The password library could not be started.");
    case What::NoWorkgroupFileSet:
        return QStringLiteral("No workgroup file has been set.");
    case What::NotAWorkgroupFile:
        return text(f.file) + QStringLiteral(" is not a workgroup file.");
    case What::NotCreated:
        return QStringLiteral("Could not create the workgroup file ") + shown(f.file) +
               QStringLiteral(" in ") + shown(f.folder) + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(f.error)) + QStringLiteral(".");
    case What::NoAccountName:
        return QStringLiteral("The account name is empty.");
    case What::NoPassword:
        return QStringLiteral("The password is empty.");
    case What::NoMemoryToHash:
        return QStringLiteral("Out of memory while hashing the password.");
    case What::NoMemoryToCheck:
        return QStringLiteral("Out of memory while checking.");
    // The same text that description() gives for the error number HashTooCostly.
    case What::HashTooCostly:
        return kHashNotAccepted;
    // The sentence leaves open whether the name or the password was wrong. It stands after the
    // switch, so it also answers for a value without a case.
    case What::Refused:
        break;
    }
    return QStringLiteral("The sign-in was refused: the account name or the password is wrong.");
}

// An empty column name means that the table itself is missing; otherwise the table is there and
// lacks that column.
QString notACardDatabase(const clean::NotACardDatabase& f) {
    return text(f.file) + QStringLiteral(" is not a card database: ") +
           (f.column.empty() ? QStringLiteral("it has no table ") + text(f.table)
                             : QStringLiteral("its table ") + text(f.table) +
                                   QStringLiteral(" has no column ") + text(f.column)) +
           QStringLiteral(".");
}

QString readOnly(const db::ReadOnlyFacts& f) {
    using What = db::ReadOnlyFacts::What;
    const QString file = text(f.file);
    const QString opener = text(f.opener);
    // Used by the two folder or file cases that list names: the journal left by a change that was
    // cut short, and the files beside the database. The other cases leave the list alone.
    QStringList beside;
    for (const std::string& b : f.beside)
        beside << text(b);
    switch (f.what) {
    case What::File:
        return file + QStringLiteral(" can only be read: ") + opener +
               QStringLiteral(" must be able to delete rows from it.");
    // Differs from FolderRollback below in what the folder is needed for: here a journal still to
    // be made, there one that lies beside the database already and must be played back and
    // removed.
    case What::FolderJournal:
        return QStringLiteral("The folder of ") + file + QStringLiteral(" can only be read: ") +
               opener + QStringLiteral(" must be able to keep its journal beside the database.");
    case What::FolderRollback:
        return QStringLiteral("The folder of ") + file + QStringLiteral(" can only be read: ") +
               opener +
               QStringLiteral(" must be able to roll back the change that was cut short, whose "
                              "journal ") +
               beside.join(QStringLiteral(", ")) + QStringLiteral(" lies beside the database.");
    // Both put the blame on the files beside the database and not on the database, so they share
    // one sentence and differ only in its end: another owner, or no write permission.
    case What::BesideForeign:
    case What::BesideReadOnly:
        break;
    }
    return file + QStringLiteral(" can only be read: the files beside it (") +
           beside.join(QStringLiteral(", ")) +
           (f.what == What::BesideForeign ? QStringLiteral(") belong to another user.")
                                          : QStringLiteral(") can only be read."));
}

QString changedWhileRead(const db::ChangedWhileReadFacts& f) {
    return text(f.file) + QStringLiteral(" was changed by another program while it was read; the "
                                         "count may not be the file's. Run it again.");
}

QString otherColumns(const clean::OtherColumns& f) {
    return text(f.file) + QStringLiteral(" keeps pictures of other columns than those of ") +
           text(f.database) + QStringLiteral("; name a new recovery file.");
}

QString notPictures(const clean::NotPictures& f) {
    return text(f.file) + QStringLiteral(" keeps rows of ") + text(f.table) +
           QStringLiteral(", not pictures.");
}

// Gives a clause, without a capital or a full stop, that recoveryTrouble() and recoveryRefusal()
// set into their own sentences, as in "it is a folder, and a recovery file is an ordinary file".
QString unfit(const db::Unfit& f) {
    using What = db::Unfit::What;
    QString kind;
    switch (f.what) {
    case What::Folder:
        kind = QStringLiteral("a folder");
        break;
    case What::Fifo:
        kind = QStringLiteral("a FIFO (a named pipe)");
        break;
    case What::CharacterDevice:
        kind = QStringLiteral("a character device");
        break;
    case What::BlockDevice:
        kind = QStringLiteral("a block device");
        break;
    case What::Socket:
        kind = QStringLiteral("a socket");
        break;
    case What::NotOrdinary:
        kind = QStringLiteral("not an ordinary file");
        break;
    // Returns at once because the common ending does not fit: the trouble is the permission, not
    // the kind of file. The write flag says whether the file was wanted for adding rows or only
    // for reading.
    case What::NotPermitted:
        return QStringLiteral("it belongs to ") + text(f.owner) + QStringLiteral(", mode ") +
               text(db::shownMode(f.mode)) + QStringLiteral(", and you may not ") +
               (f.write ? QStringLiteral("read and write") : QStringLiteral("read")) +
               QStringLiteral(" it");
    }
    return QStringLiteral("it is ") + kind +
           QStringLiteral(", and a recovery file is an ordinary file");
}

QString folderNotSearched(const db::FolderNotSearched& f) {
    return QStringLiteral("Could not search the folder ") + shown(f.folder) +
           QStringLiteral(" for ") + text(f.name) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(f.error)) + QStringLiteral(".");
}

QString recoveryTrouble(const db::RecoveryTrouble& f) {
    using What = db::RecoveryTrouble::What;
    const QString file = text(f.file);
    // Worked out before the switch although only NotMade and NotOpened use it; the other cases
    // ignore the errno.
    const QString why = QString::fromLocal8Bit(std::strerror(f.error));
    switch (f.what) {
    case What::NoKey:
        return QStringLiteral("Could not make the recovery file ") + file +
               QStringLiteral(": no key for the digests of its rows.");
    case What::NotMade:
        return QStringLiteral("Could not make the recovery file ") + file + QStringLiteral(": ") +
               why + QStringLiteral(".");
    case What::Missing:
        return QStringLiteral("There is no recovery file ") + file + QStringLiteral(".");
    case What::NotOpened:
        return QStringLiteral("Could not open the recovery file ") + file + QStringLiteral(": ") +
               why + QStringLiteral(".");
    case What::Unusable:
        return QStringLiteral("The recovery file ") + file + QStringLiteral(" cannot be used: ") +
               unfit(f.unfit) + QStringLiteral(".");
    case What::ReadOnly:
        return QStringLiteral("The recovery file ") + file + QStringLiteral(" can only be read.");
    // Worded after the switch: the file may be in order, but rows added to it could not be checked
    // later, so none are added.
    case What::Unaddable:
        break;
    }
    return QStringLiteral("No rows are added to the recovery file ") + file +
           QStringLiteral(": its rows could not be checked.");
}

// OldLayout, OtherKey and Damaged return whole sentences of their own. The other reasons only fill
// in the clause that the sentence at the end wraps, together with the target when the name given
// is a link.
QString recoveryRefusal(const db::RecoveryRefusal& f) {
    using Why = db::RecoveryRefusal::Why;
    const QString nameNew = QStringLiteral(" Nothing was deleted. Name a new recovery file.");
    QString reason;
    switch (f.why) {
    case Why::OldLayout:
        return text(f.file) + QStringLiteral(" was made by an older version of ") + text(f.maker) +
               QStringLiteral(", which kept no digests of the rows; no rows are added to it.") +
               nameNew;
    case Why::OtherKey:
        return text(f.file) +
               QStringLiteral(" was kept with another key than yours, so rows added to it could "
                              "not be checked with the rows it holds.") +
               nameNew;
    // Does not end with nameNew: here the file may be the one that rows are to come back from, and
    // then the useful advice is a backup of it and not a new name.
    case Why::Damaged:
        return QStringLiteral("The recovery file ") + text(f.file) +
               QStringLiteral(" is damaged or was changed: what it says of the database its rows "
                              "came from does not match its digest, so none of its rows can be "
                              "trusted. Nothing was changed. Use a good copy of it (a backup).");
    case Why::IsTheDatabase:
        reason = QStringLiteral("that is the database whose rows it would keep");
        break;
    // SQLite finds its side files by name alone: for a database X it takes X-journal, X-wal and
    // X-shm for its own. A recovery file under such a name would be treated as part of X, so the
    // name is refused whatever the file holds.
    case Why::SqliteName: {
        using Beside = db::RecoveryRefusal::Beside;
        const QString beside = f.beside == Beside::Journal ? QStringLiteral("journal")
                               : f.beside == Beside::Log   ? QStringLiteral("write-ahead log")
                                                           : QStringLiteral("log's shared memory");
        reason = QStringLiteral("SQLite keeps the ") + beside +
                 QStringLiteral(" of a database named ") + text(f.stem) +
                 QStringLiteral(" under that name, beside it, and would take the recovery file "
                                "for it and delete it or play it into that database. Name "
                                "another file");
        break;
    }
    case Why::Unusable:
        reason = unfit(f.unfit);
        break;
    }
    return QStringLiteral("The recovery file cannot be ") + text(f.file) +
           (f.linksTo.empty()
                ? QString()
                : QStringLiteral(", a link to ") + text(f.linksTo) + QStringLiteral(",")) +
           QStringLiteral(": ") + reason + QStringLiteral(". Nothing was deleted.");
}

// What the program was doing, as the engine error's words begin.
QString doing(const db::Doing& d) {
    using Action = db::Doing::Action;
    // Gives the start of a sentence without its end; engineFailure() adds the colon, the engine's
    // words and the full stop. Five of the actions do not name the subject: setting up the second
    // read, reading ahead, working data, passing a value and preparing a statement.
    const QString subject = text(d.subject);
    switch (d.action) {
    case Action::OpenWorkgroupFile:
        return QStringLiteral("Could not open the workgroup file ") + subject;
    case Action::ReadWorkgroupFile:
        return QStringLiteral("Could not read the workgroup file ") + subject;
    case Action::WriteWorkgroupFile:
        return QStringLiteral("Could not write the workgroup file ") + subject;
    case Action::MakeRecoveryFile:
        return QStringLiteral("Could not make the recovery file ") + subject;
    case Action::OpenRecoveryFile:
        return QStringLiteral("Could not open the recovery file ") + subject;
    case Action::ReadRecoveryFile:
        return QStringLiteral("Could not read the recovery file ") + subject;
    case Action::WriteRecoveryFile:
        return QStringLiteral("Could not write the recovery file ") + subject;
    case Action::KeepRowsInRecoveryFile:
        return QStringLiteral("Could not keep the rows in the recovery file ") + subject;
    case Action::ReadRowsToKeepFrom:
        return QStringLiteral("Could not read the rows to keep from ") + subject;
    case Action::OpenSecondRead:
        return QStringLiteral("Could not open ") + subject +
               QStringLiteral(" a second time to read it");
    case Action::SetUpSecondRead:
        return QStringLiteral("Could not set up the second read");
    case Action::ReadAhead:
        return QStringLiteral("Could not read ahead");
    case Action::OpenDatabase:
        return QStringLiteral("Could not open ") + subject;
    case Action::SetUpDatabase:
        return QStringLiteral("Could not set up ") + subject;
    case Action::ReadDatabase:
        return QStringLiteral("Could not read ") + subject;
    case Action::ChangeDatabase:
        return QStringLiteral("Could not change ") + subject;
    case Action::CompactDatabase:
        return QStringLiteral("Could not compact ") + subject;
    case Action::ReadTablesOf:
        return QStringLiteral("Could not read the tables of ") + subject;
    case Action::ReadQueryPlanOn:
        return QStringLiteral("Could not read the query plan on ") + subject;
    case Action::KeepWorkingData:
        return QStringLiteral("Could not keep working data in the temporary store");
    case Action::ReadNextRowOf:
        return QStringLiteral("Could not read the next row of ") + subject;
    case Action::CountRowsOf:
        return QStringLiteral("Could not count the rows of ") + subject;
    case Action::PassValue:
        return QStringLiteral("Could not pass a value to the statement");
    case Action::PrepareStatement:
        return QStringLiteral("The engine refused the statement");
    }
    // Reached only by a value that has no case above, so that an action added later still gives a
    // sentence.
    return QStringLiteral("Could not use ") + subject;
}

// For reading cards.mdb with the engine's words "disk I/O error" this gives "Could not read
// cards.mdb: disk I/O error."
QString engineFailure(const db::EngineFailure& f) {
    return doing(f.doing) + QStringLiteral(": ") + text(f.engineWords) + QLatin1Char('.');
}

// The engine's sentence comes first and the referring tables after it, since SQLite's own words
// for a failed foreign key do not say which table refers to the row. refusalWords() leaves the
// second sentence out.
QString foreignKeyRefusal(const db::ForeignKeyRefusal& f) {
    QStringList tables;
    for (const std::string& t : f.referring)
        tables << text(t);
    return engineFailure(f.engine) + QStringLiteral(" The foreign key of a table that refers to ") +
           text(f.table) + QStringLiteral(" keeps these pictures from being deleted: ") +
           tables.join(QStringLiteral(", ")) + QStringLiteral(".");
}

// Each reason brings its own punctuation, because it is appended straight to the maker's name: a
// bare full stop when the file is just not marked, a colon and the finding otherwise.
QString notOurs(const db::NotOurs& f) {
    using Why = db::NotOurs::Why;
    const QString maker = text(f.maker);
    QString why;
    switch (f.why) {
    case Why::NotMarked:
        why = QStringLiteral(".");
        break;
    case Why::Unreadable:
        // The engine's words end as they do.
        why = QStringLiteral(": ") + (f.engine ? engineFailure(*f.engine) : text(f.engineWords));
        break;
    case Why::Holds:
        why = QStringLiteral(": it holds the ") + text(f.type) + QLatin1Char(' ') + text(f.name) +
              QStringLiteral(", which ") + maker + QStringLiteral(" never makes.");
        break;
    case Why::VirtualTable:
        why = QStringLiteral(": its table ") + text(f.name) +
              QStringLiteral(" is a virtual table, which ") + maker +
              QStringLiteral(" never makes.");
        break;
    case Why::NoLayoutTable:
        why = QStringLiteral(": it has no table ") + text(f.name) + QStringLiteral(".");
        break;
    case Why::NamesNoDatabase:
        why = QStringLiteral(": it names no database.");
        break;
    case Why::NamesMore:
        why = QStringLiteral(": it names more than one database.");
        break;
    case Why::NoRowsTable:
        why = QStringLiteral(": it has no table of the rows it names (") + text(f.name) +
              QStringLiteral(").");
        break;
    }
    return text(f.file) + QStringLiteral(" is not a recovery file of ") + maker + why;
}

// Tells the room needed and the room there was when the keeping failed, and that a row that could
// not be kept was not deleted, so the user can make room and press again without loss.
QString recoveryRoom(const db::RecoveryRoom& f) {
    return QStringLiteral("Not enough room to keep the deleted rows in the recovery file ") +
           text(f.file) + QStringLiteral(": the rows to keep needed about ") +
           QString::number(f.needed) + QStringLiteral(" bytes there, and the disk had ") +
           QString::number(f.free) +
           QStringLiteral(" bytes free. None of the rows that could not be kept was deleted. "
                          "Make room there, or keep the rows on another disk.");
}

} // namespace

QString words(const db::Error& error) {
    const std::any& facts = error.facts();
    // A description that is already written wins over the facts. forTerminal() relies on this: it
    // makes an error with escaped words and the original facts, and those words must come back
    // from here unchanged.
    if (!error.description().empty() || !facts.has_value())
        return text(error.description());
    // any_cast matches the exact type that is stored, so at most one of these tests succeeds and
    // their order does not matter. A new kind of facts needs a line here, or the user gets only
    // what() at the end.
    if (const auto* f = std::any_cast<db::EngineFailure>(&facts))
        return engineFailure(*f);
    if (const auto* f = std::any_cast<db::ForeignKeyRefusal>(&facts))
        return foreignKeyRefusal(*f);
    if (const auto* f = std::any_cast<db::MovedFacts>(&facts))
        return moved(*f);
    if (const auto* f = std::any_cast<db::CompactRefusal>(&facts))
        return compactRefused(*f);
    if (const auto* f = std::any_cast<db::CompactRoom>(&facts))
        return compactRoom(*f);
    if (const auto* f = std::any_cast<db::RecoveryRefusal>(&facts))
        return recoveryRefusal(*f);
    if (const auto* f = std::any_cast<db::FolderNotSearched>(&facts))
        return folderNotSearched(*f);
    if (const auto* f = std::any_cast<db::RecoveryTrouble>(&facts))
        return recoveryTrouble(*f);
    if (const auto* f = std::any_cast<db::RecoveryRoom>(&facts))
        return recoveryRoom(*f);
    if (const auto* f = std::any_cast<db::NotOurs>(&facts))
        return notOurs(*f);
    if (const auto* f = std::any_cast<clean::LogHeld>(&facts))
        return logHeld(*f);
    if (const auto* f = std::any_cast<clean::KeptElsewhere>(&facts))
        return keptElsewhere(*f);
    if (const auto* f = std::any_cast<clean::Unchecked>(&facts))
        return unchecked(*f);
    if (const auto* f = std::any_cast<clean::ChangedAlong>(&facts))
        return changedAlong(*f);
    if (const auto* f = std::any_cast<clean::FolderRefused>(&facts))
        return folderRefused(*f);
    if (const auto* f = std::any_cast<clean::FolderNotMade>(&facts))
        return folderNotMade(*f);
    if (const auto* f = std::any_cast<clean::OtherColumns>(&facts))
        return otherColumns(*f);
    if (const auto* f = std::any_cast<clean::NotPictures>(&facts))
        return notPictures(*f);
    if (const auto* f = std::any_cast<db::workgroup::Facts>(&facts))
        return workgroupWords(*f);
    if (const auto* f = std::any_cast<clean::NotACardDatabase>(&facts))
        return notACardDatabase(*f);
    if (const auto* f = std::any_cast<db::ReadOnlyFacts>(&facts))
        return readOnly(*f);
    if (const auto* f = std::any_cast<db::ChangedWhileReadFacts>(&facts))
        return changedWhileRead(*f);
    // Facts of a kind not worded here are a fault of the program; still an error is shown.
    return QString::fromStdString(error.what());
}

namespace {
// The engine's words of a refused change, without the tables a foreign key's refusal names.
QString refusalWords(const db::Error& error) {
    // Used by skippedRow(), which prints a line for a single row, where the list of referring
    // tables would only repeat itself from line to line. Errors with other facts are worded in
    // full.
    if (const auto* f = std::any_cast<db::ForeignKeyRefusal>(&error.facts()))
        return engineFailure(f->engine);
    return words(error);
}
} // namespace

QString description(const db::Error& error) {
    // Whatever the error says, the shown text says how to set the password anew.
    if (error.number() == db::errc::HashTooCostly)
        return kHashNotAccepted;
    return words(error) + hint(error);
}

// Four lines: the number, the place, a fixed 0 and the description. They are joined with CR LF and
// have no line end after the last one.
QString loadError(qint32 number, const QString& source, const QString& description) {
    return QStringLiteral("Error: ") + QString::number(number) + kCrLf +
           QStringLiteral("Location: ") + source + QStringLiteral(" MODULE.Form_Load") + kCrLf +
           QStringLiteral("0") + kCrLf + description;
}

// Takes the description with its hint, so that an error at start carries the same advice as one
// during a clean.
QString loadError(const db::Error& error) {
    return loadError(error.number(), text(error.source()), description(error));
}

// Take the error by reference all the way: copied into a plain db::Error, a SweepFailed loses its
// type and with it the count of deletions, and the last line below would be missing.
QString clickError(const db::Error& error) {
    QString shown = QStringLiteral("Error: ") + QString::number(error.number()) + kCrLf +
                    QStringLiteral("Source: ") + text(error.source()) + kCrLf + description(error);
    // The deletions made before the error stay; the user should know there were some.
    if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&error);
        failed && failed->deletedBefore() > 0)
        shown += kCrLf + QStringLiteral("Orphan picture names deleted before the error: ") +
                 QString::number(failed->deletedBefore());
    return shown;
}

// The words and the source are escaped before clickError() sets its own line ends around them, and
// forDisplay() turns those into newlines last. The result has no newline at its end;
// commandline::errorText() adds it.
QString forTerminal(const db::Error& error) {
    // Worded first: the facts' names are made safe with the rest. The facts stay for the
    // advice after the words, which names the file they were about.
    const db::Error escaped =
        db::Error::ofFacts(error.number(), db::printableText(error.source()), error.facts(),
                           db::printableText(words(error).toStdString()));
    // The escaped copy is a plain db::Error, so the number of names deleted before the failure is
    // put back around it; otherwise clickError() could not tell it.
    if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&error))
        return forDisplay(clickError(clean::SweepFailed(escaped, failed->deletedBefore())));
    return forDisplay(clickError(escaped));
}

namespace {
// What an exception that is not the engine's is told as.
db::Error toldAs(const std::exception_ptr& error) {
    // Returns by value, so a class derived from db::Error comes back as the plain error.
    // anyError() therefore calls this only for the cause of an interrupted sweep, whose count it
    // adds itself, and for exceptions that are not a db::Error. Out of memory is caught before
    // std::exception, its base.
    try {
        std::rethrow_exception(error);
    } catch (const db::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return db::Error(db::errc::EngineUnavailable, "Database", "Out of memory.");
    } catch (const std::exception& e) {
        return db::Error(db::errc::Unexpected, kApplicationTitle.toStdString(),
                         std::string("Unexpected error: ") + e.what());
    } catch (...) {
        return db::Error(db::errc::Unexpected, kApplicationTitle.toStdString(),
                         "Unexpected error of an unknown kind.");
    }
}

// Turns any exception into a db::Error for the given wording. A db::Error is passed on by
// reference, so that the wording can still see a SweepFailed in it; an interrupted sweep becomes a
// SweepFailed with its cause and count; the rest goes through toldAs(). The pointer must not be
// null, as it is thrown again here.
template <typename Text> QString anyError(const std::exception_ptr& error, Text text) {
    try {
        std::rethrow_exception(error);
    } catch (const db::Error& e) {
        return text(e);
    } catch (const clean::SweepInterrupted& e) {
        // Told as its cause is told anywhere else, with the deletions made before it.
        return text(clean::SweepFailed(toldAs(e.cause()), e.deletedBefore()));
    } catch (...) {
        return text(toldAs(std::current_exception()));
    }
}
} // namespace

// The lambda picks the overload for a db::Error: clickError alone names several functions, and the
// template could not tell which one is meant. It takes the error by reference, so nothing is cut
// off it. The same holds for forTerminal() below.
QString clickError(const std::exception_ptr& error) {
    return anyError(error, [](const db::Error& e) { return clickError(e); });
}

QString forTerminal(const std::exception_ptr& error) {
    return anyError(error, [](const db::Error& e) { return forTerminal(e); });
}

// The two lines are parted by a lone CR, not CR LF. Written to a terminal as it is, the second
// line would start over the first, so it goes through forDisplay() for that.
QString statusText(qint64 discrepancies) {
    return QStringLiteral("Database Cleaned\r") + QString::number(discrepancies) +
           QStringLiteral(" descrepencies found and cleaned.");
}

QString dryRunText(qint64 orphanNames) {
    return QStringLiteral("Dry run, nothing deleted\r") + QString::number(orphanNames) +
           QStringLiteral(" orphan picture names would be deleted.");
}

// The count has another meaning in each case: in a dry run the names found up to the stop,
// otherwise names that are already deleted and stay so.
QString stoppedText(qint64 orphanNames, bool dryRun) {
    return QStringLiteral("Stopped before the end\r") + QString::number(orphanNames) +
           (dryRun ? QStringLiteral(" orphan picture names found so far, nothing deleted.")
                   : QStringLiteral(" orphan picture names deleted before the stop."));
}

QString deletedBeforeError(qint64 orphanNames) {
    return QString::number(orphanNames) +
           QStringLiteral(" orphan picture names were deleted before the error.");
}

namespace {
QString shownBytes(const std::string& bytes) {
    return QString::fromStdString(db::printable(bytes));
}
// Only exactly 1 takes the singular, so nothing reads as "0 picture rows". bytes() below does the
// same.
QString rows(qint64 n) {
    return QString::number(n) +
           (n == 1 ? QStringLiteral(" picture row") : QStringLiteral(" picture rows"));
}
QString bytes(qint64 n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}
// A negative row id is not shown as a number; restoredRow() writes a dash for it.
QString rowLabel(qint64 rowId) {
    return rowId < 0 ? QStringLiteral("a row") : QStringLiteral("row ") + QString::number(rowId);
}
} // namespace

QString keptText(qint64 n, const std::string& file) {
    return QStringLiteral("Kept the ") + rows(n) + QStringLiteral(" deleted in ") +
           shownBytes(file) + QLatin1Char('.');
}

QString roomText(const Room& room) {
    // The text is built up in parts, and this first part has no full stop yet. It says how the
    // figure was found, because an estimate from row sizes may be further off than a count of
    // pages.
    QString text = QStringLiteral("Room freed inside ") + shownBytes(room.name) +
                   QStringLiteral(": compacting would give back about ") + bytes(room.reclaimable) +
                   (room.measured ? QStringLiteral(" (measured page by page with SQLite's dbstat "
                                                   "table)")
                                  : QStringLiteral(" (estimated from the sizes of the rows: this "
                                                   "SQLite has no dbstat table)"));
    // Three endings: a file that has shrunk already tells its new size, one about to be compacted
    // needs only the figure, and one left alone tells its size and the option. With 4096 bytes to
    // gain in a file of 81920 the last reads "compacting would give back about 4096 bytes (...);
    // the file keeps its size, 81920 bytes, until it is compacted (--compact)."
    if (room.shrank)
        return text +
               QStringLiteral("; the file gives its free pages back at once (auto-vacuum) "
                              "and is now ") +
               bytes(room.fileBytes) + QLatin1Char('.');
    if (room.compacting)
        return text + QLatin1Char('.');
    return text + QStringLiteral("; the file keeps its size, ") + bytes(room.fileBytes) +
           QStringLiteral(", until it is compacted (--compact).");
}

QString compactedText(const std::string& name, qint64 before, qint64 after) {
    return QStringLiteral("Compacted ") + shownBytes(name) + QStringLiteral(": ") + bytes(before) +
           QStringLiteral(" before, ") + bytes(after) + QStringLiteral(" after.");
}

// One line of --list: row id, tab, name, so that a script can split it at the first tab. The name
// is written as it is passed, without escaping, so the caller gives it in its listed form.
QString restoredRow(qint64 rowId, const std::string& listedName) {
    return (rowId < 0 ? QStringLiteral("-") : QString::number(rowId)) + QLatin1Char('\t') +
           QString::fromStdString(listedName);
}

// The reason decides the whole ending. refusal matters only for Refused and may be null; the
// sentence then stops after its colon, with no reason given.
QString skippedRow(qint64 rowId, const std::string& listedName, Skipped why,
                   const db::Error* refusal) {
    QString text = QStringLiteral("Skipped ") + rowLabel(rowId) + QStringLiteral(" (") +
                   QString::fromStdString(listedName) + QStringLiteral("): ");
    switch (why) {
    case Skipped::AlreadyThere:
        return text + QStringLiteral("a row with its row id and contents is there already.");
    case Skipped::IdTaken:
        return text + QStringLiteral("another row has its row id now.");
    case Skipped::Damaged:
        return text + QStringLiteral("it does not match its digest: the recovery file is damaged "
                                     "there or was changed, so this is not the row that was "
                                     "kept, and it was not put back.");
    case Skipped::Refused:
        break;
    }
    // The engine's words may quote names from the database, so they are escaped before they are
    // shown.
    return text + QStringLiteral("the database refused it: ") +
           (refusal
                ? QString::fromStdString(db::printableText(refusalWords(*refusal).toStdString()))
                : QString());
}

// For 5 rows put back, 2 there already and 1 with its id taken, the text is "5 picture rows put
// back; skipped: 2 there already, 1 whose row id is taken, 0 refused by the database."
QString restoreText(qint64 putBack, qint64 alreadyThere, qint64 idTaken, qint64 refused,
                    bool dryRun, qint64 damaged) {
    QString text = dryRun ? QStringLiteral("Dry run, nothing put back\r") + rows(putBack) +
                                QStringLiteral(" would be put back")
                          : rows(putBack) + QStringLiteral(" put back");
    // With nothing skipped for any reason the sentence ends here, so a plain success is not
    // followed by a row of zeros.
    if (alreadyThere + idTaken + refused + damaged == 0)
        return text + QLatin1Char('.');
    text += QStringLiteral("; skipped: ") + QString::number(alreadyThere) +
            QStringLiteral(" there already, ") + QString::number(idTaken) +
            QStringLiteral(" whose row id is taken");
    // A dry run tries no insert, so the database has refused nothing, and a count of 0 would
    // promise more than is known.
    if (!dryRun)
        text += QStringLiteral(", ") + QString::number(refused) +
                QStringLiteral(" refused by the database");
    // Named only when there are some, unlike the counts before it, which appear together as soon
    // as a single row was skipped.
    if (damaged > 0)
        text += QStringLiteral(", ") + QString::number(damaged) +
                QStringLiteral(" damaged or changed in the recovery file");
    return text + QLatin1Char('.');
}

QString restoreStoppedText(qint64 putBack, bool dryRun) {
    return QStringLiteral("Stopped before the end\r") + rows(putBack) +
           (dryRun ? QStringLiteral(" found so far that would be put back, nothing put back.")
                   : QStringLiteral(" put back before the stop."));
}

QString restoredBeforeError(qint64 putBack) {
    return rows(putBack) + QStringLiteral(" were put back before the error.");
}

QString noKeptRowNamed(const std::string& name) {
    return QStringLiteral("No kept row has the picture name ") + shownBytes(name) +
           QStringLiteral(": nothing was put back for it.");
}

// Tells on what evidence a file at another path or inode was accepted. The end of the text states
// that the header and the table are the same without testing it, so call this only after the
// comparison has said that the databases match.
QString takenAsThisDatabase(const db::RecoveryFile& file, const clean::KeptFrom& from,
                            const std::string& database) {
    const db::Origin& then = file.origin();
    QString text = shownBytes(db::baseName(file.path())) + QStringLiteral(" was kept from ") +
                   shownBytes(then.path) + QStringLiteral(" (device ") +
                   QString::number(then.device) + QStringLiteral(", inode ") +
                   QString::number(then.inode) + QStringLiteral(", kept ") +
                   QString::fromStdString(file.made()) + QStringLiteral(") and is taken as ") +
                   shownBytes(database) + QStringLiteral(", ") +
                   (from.sameFile ? QStringLiteral("the same file under another name")
                                  : QStringLiteral("a copy of it"));
    // The evidence that was really looked at, joined with ", and ". With 5 of 5 cards here and 8
    // of 10 rows unchanged it gives both counts; a count whose total is 0 is left out, as "0 of
    // the 0" would say nothing.
    QStringList why;
    if (from.witnesses > 0)
        why << QString::number(from.witnessesHere) + QStringLiteral(" of the ") +
                   QString::number(from.witnesses) +
                   QStringLiteral(" cards it noted there are here");
    if (from.rowsLooked > 0)
        why << QString::number(from.rowsHere) + QStringLiteral(" of the ") +
                   QString::number(from.rowsLooked) +
                   QStringLiteral(" kept rows looked at are here as they were kept, ") +
                   QString::number(from.rowsTaken) +
                   QStringLiteral(" have their row id taken by another row");
    // No cards were noted and no kept rows were looked at, so the text falls back to what else
    // made the match: the file itself or its oldest cards.
    if (why.isEmpty())
        why << (from.sameFile ? QStringLiteral("it is the same file")
                              : QStringLiteral("its oldest cards are the same"));
    return text + QStringLiteral(": the header and the table Card_Picture are the same, ") +
           why.join(QStringLiteral(", and ")) + QLatin1Char('.');
}

namespace {
// A clause without a full stop, shared by uncheckedRows() and restoreNextStep(). Unlike
// unchecked() above, it gives the path of the key file, since that is the file the user may have
// to replace.
QString uncheckableWhy(db::Uncheckable why) {
    switch (why) {
    case db::Uncheckable::OldLayout:
        return QStringLiteral("it was made by an older version of the cleaner, which kept no "
                              "digests of its rows");
    case db::Uncheckable::NoKey:
        return QStringLiteral("there is no recovery key in ") + settings::recoveryKeyFile();
    case db::Uncheckable::OtherKey:
        return QStringLiteral("it was kept with another key than the one in ") +
               settings::recoveryKeyFile();
    case db::Uncheckable::None:
        break;
    }
    return {};
}
} // namespace

// The warning that goes with --force. It expects a file whose rows cannot be checked; for one that
// can be, uncheckableWhy() is empty and the sentence would lack its reason.
QString uncheckedRows(const db::RecoveryFile& file) {
    return QStringLiteral("The rows of ") + shownBytes(db::baseName(file.path())) +
           QStringLiteral(" are put back unchecked (--force): ") +
           uncheckableWhy(file.uncheckable()) +
           QStringLiteral(", so a row damaged or changed in it is put back as it is now.");
}

// Empty when there is no advice. The advice about another database needs no file, while the one
// about the digests reads its reason from the file, so without one it is left out.
QString restoreNextStep(const db::Error& error, const db::RecoveryFile* file) {
    if (error.number() == db::errc::KeptFromAnotherDatabase)
        return QStringLiteral("If the rows belong in this database all the same, give --force to "
                              "put them back.");
    if (error.number() != db::errc::RowsNotCheckable || !file)
        return {};
    QString text = QStringLiteral("The cleaner cannot check them because ") +
                   uncheckableWhy(file->uncheckable()) + QStringLiteral(". ");
    // Only rows with digests can be helped by finding the right key. The old layout kept no
    // digests at all, so there --force is the one way on.
    if (file->uncheckable() != db::Uncheckable::OldLayout)
        text += QStringLiteral("If they were kept on another machine or by another user, put that "
                               "user's key file in its place (from there, or from a backup) and "
                               "try again; or ");
    return text + QStringLiteral("give --force to put them back unchecked.");
}

// Gives the size along with the promise that nothing changed, so that the user can compare it with
// the file on the disk.
QString compactStoppedText(const std::string& name, qint64 size) {
    return QStringLiteral("Stopped before compacting ended: ") + shownBytes(name) +
           QStringLiteral(" was not compacted and is as it was, ") + bytes(size) + QLatin1Char('.');
}

QString progressText(qint64 rowsLookedAt, qint64 rowsEstimate, qint64 deleted,
                     const ProgressWords& words) {
    // The locale groups the digits, which makes large counts readable in a line that keeps
    // changing. QString::number(), used in the final texts, does not group them.
    const QLocale locale;
    // The number that stands next to the noun decides singular or plural: the estimate when there
    // is one, else the rows looked at. So 1 row looked at of about 2000 still reads "picture
    // rows".
    const qint64 rows = rowsEstimate > 0 ? rowsEstimate : rowsLookedAt;
    // The wait is the news: first, where a line cut to the terminal's width still shows it.
    QString text = words.waitingForReader
                       ? QStringLiteral("Waiting for another program's read to end; looked at ")
                       : QStringLiteral("Looked at ");
    text += locale.toString(rowsLookedAt);
    if (rowsEstimate > 0)
        text += QStringLiteral(" of about ") + locale.toString(rowsEstimate);
    text += rows == 1 ? QStringLiteral(" picture row") : QStringLiteral(" picture rows");
    // Also keeps the division away from an estimate of 0.
    if (rowsEstimate > 0) {
        // An estimate may fall short: the share stays below 100 until the count replaces it.
        const qint64 share = std::min<qint64>(99, rowsLookedAt * 100 / rowsEstimate);
        // Whole percent, rounded down: 500 of about 2000 is 25%. When the estimate was too low,
        // 2100 looked at of 2000 would be 105%, and the cap shows 99%.
        text += QStringLiteral(" (") + locale.toString(share) + QStringLiteral("%)");
    }
    text += QStringLiteral("; ");
    // The closing " so far" is what briefProgress() searches for, so change both together.
    return text + locale.toString(deleted) +
           (deleted == 1 ? QStringLiteral(" orphan name ") : QStringLiteral(" orphan names ")) +
           (words.dryRun ? QStringLiteral("found") : QStringLiteral("deleted")) +
           QStringLiteral(" so far");
}

// Shortens a line from progressText() by cutting " so far". replace() changes the copy in place,
// so the caller's text stays as it was, and a text without those words comes back unchanged.
QString briefProgress(const QString& words) {
    QString brief = words;
    return brief.replace(QStringLiteral(" so far"), QString());
}

// Account means that a new account was added; another value is worded as a replaced password. User
// and file come from outside the program, so both are shown in their printable form.
QString workgroupChanged(db::workgroup::Added added, const std::string& user,
                         const std::string& file) {
    return added == db::workgroup::Added::Account
               ? QStringLiteral("Added ") + shown(user) + QStringLiteral(" to ") + shown(file) +
                     QLatin1Char('.')
               : QStringLiteral("Replaced the password of ") + shown(user) +
                     QStringLiteral(" in ") + shown(file) + QLatin1Char('.');
}

QString passwordStored(const QString& settingsFile) {
    return QStringLiteral("Stored the password in ") + settingsFile + QLatin1Char('.');
}

QString passwordsDiffer() {
    return QStringLiteral("The two passwords differ; nothing was written.");
}

// Makes an ordinary db::Error for a press without an open database, so that it is shown the way
// other errors are. The error from the start, when known, is set in brackets with its number and
// full description, because it holds the real cause and its message may be long gone.
db::Error noDatabaseOpen(const std::optional<db::Error>& atStart) {
    std::string why = "No card database is open: the cleaner could not open it at start";
    if (atStart)
        why += " (error " + std::to_string(atStart->number()) + ", " +
               description(*atStart).toStdString() + ")";
    return db::Error(db::errc::NoDatabaseOpen, "Database", why + ". " + kTryAgain.toStdString());
}

// The variable comes before the stored setting. While it is set, the text about the key clean/keep
// would describe something that has no effect in this run, so it is replaced as a whole.
QString keepDeletedHint(bool setByVariable) {
    if (setByVariable)
        return QStringLiteral("VAVEZUZODUDIVU_KEEP decides it for this run.");
    return QStringLiteral("Each press of Clean keeps the rows it deletes in a recovery file in ") +
           shown(settings::keptFolder()) +
           QStringLiteral(" first; stored in the key clean/keep of ") + settings::fileName() +
           QStringLiteral(".");
}

QString putBackHint(bool databaseOpen) {
    return databaseOpen ? QStringLiteral("Puts the rows of a recovery file of this database back.")
                        : QStringLiteral("No card database is open.");
}

// The folder of recovery files is named only while keeping is on; otherwise keptFolder is not
// looked at.
QString worksOn(const std::string& database, bool keeping, const std::string& keptFolder) {
    QString help =
        QStringLiteral("Clean works on the card database ") + shown(database) + QStringLiteral(".");
    if (keeping)
        help += QStringLiteral(" Keep Deleted Rows is on: the rows it deletes are kept in ") +
                shown(keptFolder) + QStringLiteral(" first.");
    return help;
}

// Taken from the error that a press would give, so that the help and the error cannot drift apart.
QString noDatabaseHelp(const std::optional<db::Error>& atStart) {
    return text(noDatabaseOpen(atStart).description());
}

// Tells the way back right after a press, while the rows it deleted are still on the user's mind,
// with both ways to open the menu for those who use no mouse.
QString keptHelp(qint64 n, const std::string& file) {
    return QStringLiteral("The ") + rows(n) +
           QStringLiteral(" the last press deleted are kept in ") + shownBytes(file) +
           QStringLiteral(". Put Back Rows... in the window's menu (right-click, or the Menu "
                          "key) puts them back.");
}

// States that the folder does not exist without looking, so the caller has to have tested it.
QString nothingKept(const std::string& folder) {
    return QStringLiteral("Nothing has been kept yet: ") + shown(folder) +
           QStringLiteral(" does not exist. Keep Deleted Rows in the window's menu turns "
                          "keeping on.");
}

QString notOpened(const std::string& folder) {
    return QStringLiteral("The desktop could not open the folder ") + shown(folder) +
           QStringLiteral(" with a file manager.");
}

// clickError() tells the exception without its type, so it is thrown a second time to find out
// whether a restore had already put rows back. Those rows stay, and their number is added as a
// last line; a count of 0 adds nothing.
QString putBackError(const std::exception_ptr& error) {
    QString text = clickError(error);
    try {
        std::rethrow_exception(error);
    } catch (const clean::RestoreFailed& e) {
        if (e.before().putBack > 0)
            text += kCrLf + restoredBeforeError(e.before().putBack);
    } catch (...) {
    }
    return text;
}

// Explains the skipping before the choice is made, so that a user who picks the wrong file knows
// that rows there now are not overwritten.
QString putBackLabel(const std::string& database, const std::string& folder) {
    return QStringLiteral("The recovery files of ") + shown(database) + QStringLiteral(" in ") +
           shown(folder) +
           QStringLiteral(", newest first. The rows of the one you choose are put back, each "
                          "under its own row id; rows there already, or whose row id another "
                          "row has now, are skipped.");
}

QString noKeptFiles(const std::string& database, const std::string& folder) {
    return QStringLiteral("There is no recovery file of ") + shown(database) +
           QStringLiteral(" in ") + shown(folder) + QStringLiteral(".");
}

QString keptEntry(const std::string& made, qint64 n, const std::string& file) {
    // 2026-12-19T01:36:13Z as the recovery file records it, shown as a date and a time.
    QString when = QString::fromStdString(made);
    // Has to come before " UTC" is added, because it replaces every T in the text and would
    // otherwise turn UTC into "U C". A time without the closing Z gets no zone.
    when.replace(QLatin1Char('T'), QLatin1Char(' '));
    if (when.endsWith(QLatin1Char('Z')))
        when = when.chopped(1) + QStringLiteral(" UTC");
    return when + QStringLiteral(", ") + rows(n) + QStringLiteral(": ") +
           shownBytes(db::baseName(file));
}

// A line for scripts: the whole path, the time as recorded and the count, parted by tabs.
// keptEntry() above shows the same facts to a person, with a readable time and only the file's
// last name.
QString keptLine(const std::string& file, const std::string& made, qint64 n) {
    return shownBytes(file) + QLatin1Char('\t') + QString::fromStdString(made) + QLatin1Char('\t') +
           rows(n);
}

// Counts the rows looked at, skipped ones included, so the number can reach n even when few rows
// were really put back.
QString putBackProgress(qint64 done, qint64 n, const std::string& file) {
    const QLocale locale;
    return QStringLiteral("Putting back the rows of ") + shownBytes(db::baseName(file)) +
           QStringLiteral(": ") + locale.toString(done) + QStringLiteral(" of ") +
           locale.toString(n) + QStringLiteral(" looked at");
}

// One line for each of these reasons that has rows, and an empty list when there are none. The
// first two can be foreseen in a dry run and change to "would be skipped"; a refusal comes only
// from a real try, so its line has one wording.
QStringList skippedSummary(const clean::RestoreResult& r, bool dryRun) {
    QStringList lines;
    const QString skipped = dryRun ? QStringLiteral("would be skipped") : QStringLiteral("skipped");
    if (r.alreadyThere > 0)
        lines << QStringLiteral("There already, under the same row id with the same contents, ") +
                     skipped + QStringLiteral(": ") + rows(r.alreadyThere) +
                     QStringLiteral(" (--list names each).");
    if (r.idTaken > 0)
        lines << QStringLiteral("Their row id taken by another row, ") + skipped +
                     QStringLiteral(": ") + rows(r.idTaken) +
                     QStringLiteral(" (--list names each).");
    if (r.refused > 0)
        lines << QStringLiteral("Refused by the database, skipped: ") + rows(r.refused) +
                     QStringLiteral(" (--list names each, with the reason).");
    return lines;
}

QString everythingBack(const std::string& file) {
    return QStringLiteral("Every row of ") + shownBytes(file) +
           QStringLiteral(" is in the database again; the recovery file may now be deleted.");
}

// A stop is told first and alone, because the other counts then cover only the rows reached before
// it and say nothing about the whole file.
QString putBackResult(const clean::RestoreResult& r, const std::string& file) {
    if (r.stopped)
        return forDisplay(restoreStoppedText(r.putBack, false));
    QStringList lines;
    // Rows that were there already do not count against the claim: they are in the database,
    // whoever put them there. A single row with its id taken, refused or damaged does, because the
    // recovery file then still holds the only copy, and the text must not say that it may be
    // deleted.
    if (r.idTaken == 0 && r.refused == 0 && r.damaged == 0)
        lines << everythingBack(file);
    lines << restoreText(r.putBack, r.alreadyThere, r.idTaken, r.refused, false, r.damaged);
    return lines.join(kCrLf);
}

QString forDisplay(const QString& text) {
    QString shown = text;
    // The pair goes first. With the lone CR replaced first, "a\r\nb" would become "a\n\nb", with
    // an empty line between; in this order it becomes "a\nb".
    shown.replace(kCrLf, QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// The file after --keep is optional, so it has to be joined with =. In "--keep FILE" the second
// word is left over as an argument of its own, and this text explains that instead of only
// counting arguments.
QString keepFileInOneWord(const QString& argument) {
    return QStringLiteral("--keep takes its file in one word, as --keep=FILE; ") + argument +
           QStringLiteral(" is taken for an argument, and this command takes none besides "
                          "options.");
}

// The cleaner signs in with one fixed account, so a stored password of another account would never
// be used. The name typed by the user is shown in its printable form.
QString rememberOnlyCleanerAccount(const std::string& user) {
    return QStringLiteral("--remember stores the password of ") + QLatin1String(names::kUserName) +
           QStringLiteral(", the account the cleaner signs in as, not of ") +
           QString::fromStdString(db::printable(user)) + QLatin1Char('.');
}

// The option is passed without its dashes. Both texts go into one arg() call, which fills the two
// places in a single pass, so a %1 or %2 inside what the user typed stays as it was typed.
QString notACount(const QString& option, const QString& value) {
    return QStringLiteral("--%1 takes a number of 0 or more, not '%2'.").arg(option, value);
}

// One fixed text that repeats rules decided elsewhere: the order in which folder and password are
// looked for, the form of listed names, and the exit statuses, such as the 1 of
// commandline::guarded() and the 2 of usageError(). Change it together with them. 130 and 143
// follow the shell's custom of 128 plus the signal's number: SIGINT is 2 and SIGTERM is 15.
QString cleanHelp() {
    return QStringLiteral(
        "Removes the picture rows of the card database ZA_ZELPH.mdb that belong to no card, as "
        "the cleaner window's \"Clean\" does, signed in with the workgroup file ZA_ZELPH.mdw "
        "beside it. Prints the status text; no display is needed.\n"
        "\n"
        "The folder of both files: --folder, else VAVEZUZODUDIVU_FOLDER, else the key "
        "database/folder of the settings file, else the folder of the program. The password of "
        "ZA_ENTITY: VAVEZUZODUDIVU_PASSWORD, else the key account/password, else the desktop's "
        "keyring (stored with VAVEZuzOdudivu-workgroup --remember FILE ZA_ENTITY, or \"Remember "
        "it\" in the window); --ask-password asks at a terminal when none holds one.\n"
        "\n"
        "--keep keeps every row it deletes in a recovery file first, as the setting clean/keep "
        "(true or false) or VAVEZUZODUDIVU_KEEP does: by default a new file in "
        "$XDG_DATA_HOME/VAVEZuzOdudivu/kept (~/.local/share/VAVEZuzOdudivu/kept) named after the "
        "database and the time, or FILE. --restore FILE puts the rows of a recovery file back, "
        "all or those of the picture names given (a file named without a folder is looked for "
        "there too), and --list-kept lists those of this database; --dry-run --list shows "
        "what would come back. "
        "The last line of a clean tells what compacting would give back inside the file, which "
        "keeps its size until --compact.\n"
        "\n"
        "--list prints one name per line as an SQL literal that gives it back exactly: 'text' "
        "with each ' doubled, or CAST(X'hex' AS TEXT) for a text with control bytes or bytes "
        "that are not valid UTF-8; integers in decimal; reals with a point or an exponent "
        "(7.0, 1.5, 1e+20); blobs as X'hex'; NULL. --restore takes NAME in the same form.\n"
        "\n"
        "With --list standard output holds the names (or, putting back, the rows) alone; the "
        "status lines go to standard error.\n"
        "\n"
        "An option given more than once takes its last value, as GNU tools do. An option's "
        "empty value (--folder=, --keep=, --restore '') is a bad option; a variable set to the "
        "empty text (VAVEZUZODUDIVU_KEEP=, VAVEZUZODUDIVU_FOLDER=) counts as not set.\n"
        "\n"
        "Exit status: 0 done; 1 an error (number, source and description on standard error), a "
        "missing file, or, putting back, a kept row damaged in the recovery file or a NAME that "
        "no kept row has; 2 a bad option; 130 or 143 stopped by SIGINT or SIGTERM after the "
        "step in progress, or before compacting ends (a second signal ends it at once).");
}

// The schemas differ in just the things that decide how orphans are found: whether names compare
// without regard to case, and which of the two tables has an index to look a name up in.
QString sampleHelp() {
    return QStringLiteral(
        "Writes a new card database FILE, which must not exist: N cards named card0000000.. with "
        "one picture each, and orphan pictures interleaved among them in name order (or "
        "clustered together, --clustered).\n"
        "\n"
        "--schema: reference (Card_Info keyed on Card_Name, Card_Picture indexed on it); nocase "
        "(Card_Name is case-blind, COLLATE NOCASE, in both tables); noindex (no index on "
        "Card_Picture.Card_Name); nocase-noindex (case-blind, no key on Card_Info, no index on "
        "Card_Picture); half-indexed (case-blind, no key on Card_Info, Card_Picture indexed).\n"
        "--order: shuffled (pictures stored in no particular order) or name (rows stored in name "
        "order, the orphan pictures after the others).");
}

// Says that the password is read from standard input and not from an argument, where other users
// could see it in the list of processes. The statuses are those of guarded() and usageError().
QString workgroupHelp() {
    return QStringLiteral(
        "Creates the workgroup file FILE if it does not exist and adds the account USER, or "
        "replaces USER's password. The password is the first line of standard input, not echoed "
        "on a terminal; only its argon2id hash is kept. A file that is not a workgroup file is "
        "never touched.\n\nExit status: 0 done; 1 an error; 2 a bad option or argument.");
}

// The settings file's name is asked for when the text is built, so build it after
// about::nameApplication(), which sets the names that the settings file's folder comes from.
QString rememberHelp() {
    return QStringLiteral("Also store the password for the cleaner: in the desktop's keyring where "
                          "one answers, else in the key account/password of ") +
           settings::fileName() +
           QStringLiteral(" (readable by you alone). Only for the account ") +
           QLatin1String(names::kUserName) + QStringLiteral(".");
}

} // namespace messages
