#include "policy/Messages.h"

#include <QFile>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sqlite3.h>

#include <algorithm>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "policy/Names.h"
#include "policy/Settings.h"
#include "policy/Startup.h"

namespace messages {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
const QString kPleaseLocate = QStringLiteral(
    "Please locate this database file and move it to the application directory or reinstall the "
    "program.");
QString text(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

QString fileMissing(startup::Outcome::Kind kind) {
    const QString file =
        kind == startup::Outcome::Kind::DatabaseMissing
            ? QStringLiteral("The database ") + QLatin1String(names::kDatabaseFile)
            : QStringLiteral("The database file ") + QLatin1String(names::kWorkgroupFile);
    return file + QStringLiteral(" could not be located in the installed application directory.") +
           kCrLf + kPleaseLocate;
}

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
    const QString p = shown(path);
    bool plain = !p.isEmpty();
    for (const QChar c : p)
        plain = plain && (c.isLetterOrNumber() || QStringLiteral("/._-+,:@%").contains(c));
    if (plain)
        return p;
    QString q = p;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString settingsFile(const QString& key) {
    return QFile::decodeName(QFile::encodeName(settings::fileHolding(key)));
}

QString rememberCommand(const std::string& folder) {
    return QStringLiteral("VAVEZuzOdudivu-workgroup --remember ") +
           quoted(folder + "/" + names::kWorkgroupFile) + QLatin1Char(' ') +
           QLatin1String(names::kUserName);
}

// How to point the cleaner elsewhere, for what chose the folder this time.
QString elsewhere(settings::FolderSource source) {
    switch (source) {
    case settings::FolderSource::Variable:
        return QStringLiteral("To use another folder, change VAVEZUZODUDIVU_FOLDER or unset it: "
                              "it comes before the key database/folder in ") +
               settings::fileName() + QStringLiteral(".");
    case settings::FolderSource::Option:
        return QStringLiteral("To use another folder, name it with --folder.");
    default:
        break;
    }
    return QStringLiteral("To use another folder, set VAVEZUZODUDIVU_FOLDER, or the key "
                          "database/folder in ") +
           settings::fileName() + QStringLiteral(".");
}
} // namespace

QString folderSearched(const settings::FolderChoice& where, startup::Outcome::Kind kind,
                       bool choosable) {
    QStringList parts{QStringLiteral("The cleaner looked in the folder ") + shown(where.folder) +
                      QStringLiteral(".")};
    struct stat sb {};
    if (::stat(where.folder.c_str(), &sb) != 0)
        parts << (errno == ENOENT
                      ? QStringLiteral("That folder does not exist.")
                      : QStringLiteral("That folder cannot be read: ") +
                            QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("."));
    else if (!S_ISDIR(sb.st_mode))
        parts << QStringLiteral("That is a file, not a folder.");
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
    if (kind == startup::Outcome::Kind::WorkgroupMissing)
        parts << QStringLiteral("To make the workgroup file there and store its password: ") +
                     rememberCommand(where.folder);
    parts << elsewhere(where.source);
    if (choosable)
        parts << QStringLiteral("Choose Folder... looks in another folder and stores it in the "
                                "key database/folder.");
    return lines(parts);
}

PasswordFrom passwordFromSettings() {
    return settings::passwordSource() == settings::PasswordSource::Variable ? PasswordFrom::Variable
                                                                            : PasswordFrom::Key;
}

QString nextStep(const db::Error& error, const settings::FolderChoice& where,
                 PasswordFrom password) {
    const QString folder = shown(where.folder);
    switch (error.number()) {
    case 26: // SQLITE_NOTADB
        return QStringLiteral("The file ZA_ZELPH.mdb in the folder ") + folder +
               QStringLiteral(" is no database the cleaner can read: it is damaged, or another "
                              "kind of file under that name. Put a good copy of the card "
                              "database there (a backup, or the file the card application "
                              "uses), or point the cleaner at the folder that holds it.\r\n") +
               elsewhere(where.source);
    case db::errc::DatabaseReadOnly: {
        std::string file = where.folder + "/" + names::kDatabaseFile;
        try {
            if (const auto found = db::findOrdinaryFile(where.folder, names::kDatabaseFile))
                file = *found;
        } catch (const db::Error&) {
        }
        // As this process may write, which is what SQLite met.
        const bool fileLocked = ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0;
        const bool folderLocked =
            ::faccessat(AT_FDCWD, where.folder.c_str(), W_OK, AT_EACCESS) != 0;
        const QString name = shown(db::baseName(file));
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
    case db::errc::SignInRefused: {
        QString from;
        switch (password) {
        case PasswordFrom::Variable:
            from = QStringLiteral("The password came from the environment variable "
                                  "VAVEZUZODUDIVU_PASSWORD; change it, or unset it and store a new "
                                  "one with: ");
            break;
        case PasswordFrom::Key:
            from = QStringLiteral("The password came from the key account/password in ") +
                   settingsFile(settings::kPasswordKey) + QStringLiteral(". To store a new one: ");
            break;
        case PasswordFrom::Dialog:
            from = QStringLiteral("The password was typed in the password dialog. To store a new "
                                  "one: ");
            break;
        case PasswordFrom::Terminal:
            from = QStringLiteral("The password was typed at the terminal. To store a new one: ");
            break;
        case PasswordFrom::Nowhere:
            return {};
        }
        return from + rememberCommand(where.folder) +
               QStringLiteral(" (it sets the password in the workgroup file and in the settings "
                              "file).");
    }
    case db::errc::FileTestFailed:
        return QStringLiteral("Give your user the right to read and search the folder ") + folder +
               QStringLiteral(" (chmod u+rx), or point the cleaner at another folder.\r\n") +
               elsewhere(where.source);
    default:
        break;
    }
    return {};
}

QString passwordLabel(const std::string& folder) {
    return QStringLiteral("No password is set for the account ZA_ENTITY. Its password in the "
                          "workgroup file ") +
           shown(folder + "/" + names::kWorkgroupFile) + QStringLiteral(":");
}

QString rememberItHint() {
    return QStringLiteral("Stores it in ") + settings::fileName() +
           QStringLiteral(", readable by you alone.");
}

QString passwordRefused(int nextTry) {
    return QStringLiteral("The workgroup file refused that password. Try again (try %1 of %2).")
        .arg(nextTry)
        .arg(kPasswordTries);
}

namespace {
// What to do about an engine error whose cause lies outside the cleaner.
QString hint(qint32 number) {
    // Only the engine's numbers, SQLite's extended result codes, below the cleaner's own.
    if (number <= 0 || number >= db::errc::NoWorkgroupFile)
        return {};
    if (number == SQLITE_IOERR_SHMSIZE || number == SQLITE_IOERR_SHMMAP)
        return QStringLiteral(
            " SQLite could not give the log's shared memory (the -shm file beside the database) "
            "its room: most likely the disk that holds the database is full. Make room there and "
            "try again.");
    if (number == SQLITE_BUSY_SNAPSHOT)
        return QStringLiteral(
            " Another program is using the card database: it changed the database while the "
            "cleaner was reading it, and the cleaner stopped rather than delete on an "
            "out-of-date view. Try again.");
    switch (number & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral(" Another program is using the card database; close it or wait "
                              "until it has finished, then try again.");
    case SQLITE_FULL:
        return QStringLiteral(" The disk is full.");
    case SQLITE_READONLY:
        return QStringLiteral(" The file or its folder can only be read.");
    case SQLITE_CORRUPT:
        return QStringLiteral(
            " The file may be damaged: check it in the sqlite3 shell with PRAGMA "
            "integrity_check, which answers ok for a whole file. If it is damaged, put a good "
            "copy in its place (a backup): copy it beside the file and rename it over the file "
            "while no program has it open.");
    default:
        return {};
    }
}

} // namespace

QString description(const db::Error& error) {
    // The engine knows no program to name; the shown text says how to set the password anew.
    if (error.number() == db::errc::HashTooCostly)
        return QStringLiteral("The stored password of this account is not a hash that the "
                              "cleaner accepts; set the password again with "
                              "VAVEZuzOdudivu-workgroup.");
    return text(error.description()) + hint(error.number());
}

QString loadError(qint32 number, const QString& source, const QString& description) {
    return QStringLiteral("Error: ") + QString::number(number) + kCrLf +
           QStringLiteral("Location: ") + source + QStringLiteral(" MODULE.Form_Load") + kCrLf +
           QStringLiteral("0") + kCrLf + description;
}

QString loadError(const db::Error& error) {
    return loadError(error.number(), text(error.source()), description(error));
}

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

QString forTerminal(const db::Error& error) {
    const db::Error escaped(error.number(), db::printableText(error.source()),
                            db::printableText(error.description()));
    if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&error))
        return forDisplay(clickError(clean::SweepFailed(escaped, failed->deletedBefore())));
    return forDisplay(clickError(escaped));
}

namespace {
// What an exception that is not the engine's is told as.
db::Error toldAs(const std::exception_ptr& error) {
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

QString clickError(const std::exception_ptr& error) {
    return anyError(error, [](const db::Error& e) { return clickError(e); });
}

QString forTerminal(const std::exception_ptr& error) {
    return anyError(error, [](const db::Error& e) { return forTerminal(e); });
}

QString statusText(qint64 discrepancies) {
    return QStringLiteral("Database Cleaned\r") + QString::number(discrepancies) +
           QStringLiteral(" descrepencies found and cleaned.");
}

QString dryRunText(qint64 orphanNames) {
    return QStringLiteral("Dry run, nothing deleted\r") + QString::number(orphanNames) +
           QStringLiteral(" orphan picture names would be deleted.");
}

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
QString rows(qint64 n) {
    return QString::number(n) +
           (n == 1 ? QStringLiteral(" picture row") : QStringLiteral(" picture rows"));
}
QString bytes(qint64 n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}
QString rowLabel(qint64 rowId) {
    return rowId < 0 ? QStringLiteral("a row") : QStringLiteral("row ") + QString::number(rowId);
}
} // namespace

QString keptText(qint64 n, const std::string& file) {
    return QStringLiteral("Kept the ") + rows(n) + QStringLiteral(" deleted in ") +
           shownBytes(file) + QLatin1Char('.');
}

QString roomText(const std::string& name, qint64 freeBefore, qint64 freeAfter, qint64 fileBytes,
                 bool shrank) {
    const QString head = QStringLiteral("Room freed inside ") + shownBytes(name) +
                         QStringLiteral(": ") + bytes(std::max<qint64>(0, freeAfter - freeBefore)) +
                         QStringLiteral(" (free pages times page size: ") + bytes(freeBefore) +
                         QStringLiteral(" before, ") + bytes(freeAfter) + QStringLiteral(" after)");
    if (shrank)
        return head +
               QStringLiteral("; the file gives its free pages back at once (auto-vacuum) "
                              "and is now ") +
               bytes(fileBytes) + QLatin1Char('.');
    return head + QStringLiteral("; the file keeps its size, ") + bytes(fileBytes) +
           QStringLiteral(", until it is compacted (--compact).");
}

QString compactedText(const std::string& name, qint64 before, qint64 after) {
    return QStringLiteral("Compacted ") + shownBytes(name) + QStringLiteral(": ") + bytes(before) +
           QStringLiteral(" before, ") + bytes(after) + QStringLiteral(" after.");
}

QString restoredRow(qint64 rowId, const std::string& listedName) {
    return (rowId < 0 ? QStringLiteral("-") : QString::number(rowId)) + QLatin1Char('\t') +
           QString::fromStdString(listedName);
}

QString skippedRow(qint64 rowId, const std::string& listedName, Skipped why,
                   const std::string& reason) {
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
    return text + QStringLiteral("the database refused it: ") +
           QString::fromStdString(db::printableText(reason));
}

QString restoreText(qint64 putBack, qint64 alreadyThere, qint64 idTaken, qint64 refused,
                    bool dryRun, qint64 damaged) {
    QString text = dryRun ? QStringLiteral("Dry run, nothing put back\r") + rows(putBack) +
                                QStringLiteral(" would be put back")
                          : rows(putBack) + QStringLiteral(" put back");
    if (alreadyThere + idTaken + refused + damaged == 0)
        return text + QLatin1Char('.');
    text += QStringLiteral("; skipped: ") + QString::number(alreadyThere) +
            QStringLiteral(" there already, ") + QString::number(idTaken) +
            QStringLiteral(" whose row id is taken");
    if (!dryRun)
        text += QStringLiteral(", ") + QString::number(refused) +
                QStringLiteral(" refused by the database");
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
    if (why.isEmpty())
        why << (from.sameFile ? QStringLiteral("it is the same file")
                              : QStringLiteral("its oldest cards are the same"));
    return text + QStringLiteral(": the header and the table Card_Picture are the same, ") +
           why.join(QStringLiteral(", and ")) + QLatin1Char('.');
}

namespace {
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

QString uncheckedRows(const db::RecoveryFile& file) {
    return QStringLiteral("The rows of ") + shownBytes(db::baseName(file.path())) +
           QStringLiteral(" are put back unchecked (--force): ") +
           uncheckableWhy(file.uncheckable()) +
           QStringLiteral(", so a row damaged or changed in it is put back as it is now.");
}

QString restoreNextStep(const db::Error& error, const db::RecoveryFile* file) {
    if (error.number() == db::errc::KeptFromAnotherDatabase)
        return QStringLiteral("If the rows belong in this database all the same, give --force to "
                              "put them back.");
    if (error.number() != db::errc::RowsNotCheckable || !file)
        return {};
    QString text = QStringLiteral("The cleaner cannot check them because ") +
                   uncheckableWhy(file->uncheckable()) + QStringLiteral(". ");
    if (file->uncheckable() != db::Uncheckable::OldLayout)
        text += QStringLiteral("If they were kept on another machine or by another user, put that "
                               "user's key file in its place (from there, or from a backup) and "
                               "try again; or ");
    return text + QStringLiteral("give --force to put them back unchecked.");
}

QString compactStoppedText(const std::string& name, qint64 size) {
    return QStringLiteral("Stopped before compacting ended: ") + shownBytes(name) +
           QStringLiteral(" was not compacted and is as it was, ") + bytes(size) +
           QLatin1Char('.');
}

QString progressText(qint64 rowsLookedAt, qint64 rowsEstimate, qint64 deleted,
                     const ProgressWords& words) {
    const QLocale locale;
    const qint64 rows = rowsEstimate > 0 ? rowsEstimate : rowsLookedAt;
    // The wait is the news: first, where a line cut to the terminal's width still shows it.
    QString text = words.waitingForReader
                       ? QStringLiteral("Waiting for another program's read to end; looked at ")
                       : QStringLiteral("Looked at ");
    text += locale.toString(rowsLookedAt);
    if (rowsEstimate > 0)
        text += QStringLiteral(" of about ") + locale.toString(rowsEstimate);
    text += rows == 1 ? QStringLiteral(" picture row") : QStringLiteral(" picture rows");
    if (rowsEstimate > 0) {
        // An estimate may fall short: the share stays below 100 until the count replaces it.
        const qint64 share = std::min<qint64>(99, rowsLookedAt * 100 / rowsEstimate);
        text += QStringLiteral(" (") + locale.toString(share) + QStringLiteral("%)");
    }
    text += QStringLiteral("; ");
    return text + locale.toString(deleted) +
           (deleted == 1 ? QStringLiteral(" orphan name ") : QStringLiteral(" orphan names ")) +
           (words.dryRun ? QStringLiteral("found") : QStringLiteral("deleted")) +
           QStringLiteral(" so far");
}

QString briefProgress(const QString& words) {
    QString brief = words;
    return brief.replace(QStringLiteral(" so far"), QString());
}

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

db::Error noDatabaseOpen() {
    return db::Error(db::errc::NoDatabaseOpen, "Database",
                     "No card database is open: the cleaner could not open it at start.");
}

QString forDisplay(const QString& text) {
    QString shown = text;
    shown.replace(kCrLf, QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace messages
