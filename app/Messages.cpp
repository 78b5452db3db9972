/*
 * Builds the texts for message boxes, the status label and a terminal out of counts, paths and
 * engine errors. Each function returns a new value and keeps no state. Line ends are written as a
 * lone carriage return or as CR LF, and forDisplay() turns both into line feeds as the last step.
 * Engine strings enter through text(), while forTerminal() first escapes an error's strings and
 * then lets clickError() lay them out.
 */
#include "app/Messages.h"

#include "app/Settings.h"
#include "app/Startup.h"
#include "clean/Sweep.h"
#include "db/Error.h"
#include "db/Printable.h"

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

// Any kind other than DatabaseMissing gets the workgroup file's wording, so callers must pass one
// of the two missing-file kinds.
QString fileMissing(startup::Outcome::Kind kind) {
    const QString file =
        kind == startup::Outcome::Kind::DatabaseMissing
            ? QStringLiteral("The database ") + QLatin1String(startup::kDatabaseFile)
            : QStringLiteral("The database file ") + QLatin1String(startup::kWorkgroupFile);
    return file + QStringLiteral(" could not be located in the installed application directory.") +
           kCrLf + kPleaseLocate;
}

QString folderSearched(const std::string& folder) {
    // The folder is held as file-system bytes, so it goes through db::printable() before text()
    // reads it as UTF-8.
    return QStringLiteral("The cleaner looked in the folder ") + text(db::printable(folder)) +
           QStringLiteral(".") + kCrLf +
           QStringLiteral("To use another folder, set VAVEZUZODUDIVU_FOLDER, or the key "
                          "database/folder in ") +
           settings::fileName() + QStringLiteral(".");
}

QString loadError(qint32 number, const QString& source, const QString& description) {
    // Number 7, source "Database" and description "Disk full" give four lines: "Error: 7",
    // "Location: Database MODULE.Form_Load", "0" and "Disk full".
    return QStringLiteral("Error: ") + QString::number(number) + kCrLf +
           QStringLiteral("Location: ") + source + QStringLiteral(" MODULE.Form_Load") + kCrLf +
           QStringLiteral("0") + kCrLf + description;
}

QString loadError(const db::Error& error) {
    return loadError(error.number(), text(error.source()), text(error.description()));
}

QString clickError(const db::Error& error) {
    QString shown = QStringLiteral("Error: ") + QString::number(error.number()) + kCrLf +
                    QStringLiteral("Source: ") + text(error.source()) + kCrLf +
                    text(error.description());
    // The deletions made before the error stay; the user should know there were some.
    if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&error);
        failed && failed->deletedBefore() > 0)
        shown += kCrLf + QStringLiteral("Orphan picture names deleted before the error: ") +
                 QString::number(failed->deletedBefore());
    return shown;
}

QString forTerminal(const db::Error& error) {
    // Escaping comes before the layout; done afterwards, it would also meet the line breaks that
    // clickError() puts in.
    const db::Error escaped(error.number(), db::printableText(error.source()),
                            db::printableText(error.description()));
    // The escaped copy is a plain db::Error, so the count is carried over in a new SweepFailed;
    // without it clickError() would leave out its line about deletions.
    if (const auto* failed = dynamic_cast<const clean::SweepFailed*>(&error))
        return forDisplay(clickError(clean::SweepFailed(escaped, failed->deletedBefore())));
    return forDisplay(clickError(escaped));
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
    // The same count means names found in a dry run and names deleted otherwise.
    return QStringLiteral("Stopped before the end\r") + QString::number(orphanNames) +
           (dryRun ? QStringLiteral(" orphan picture names found so far, nothing deleted.")
                   : QStringLiteral(" orphan picture names deleted before the stop."));
}

QString deletedBeforeError(qint64 orphanNames) {
    return QString::number(orphanNames) +
           QStringLiteral(" orphan picture names were deleted before the error.");
}

QString progressText(qint64 rowsLookedAt, qint64 rowsEstimate, qint64 deleted) {
    // The noun follows the number printed just before it: 1 row looked at of about 200 gives
    // "rows", while 1 with no estimate gives "row".
    const qint64 rows = rowsEstimate > 0 ? rowsEstimate : rowsLookedAt;
    QString text = QStringLiteral("Looked at ") + QString::number(rowsLookedAt);
    if (rowsEstimate > 0)
        text += QStringLiteral(" of about ") + QString::number(rowsEstimate);
    text += rows == 1 ? QStringLiteral(" picture row; ") : QStringLiteral(" picture rows; ");
    return text + QString::number(deleted) +
           (deleted == 1 ? QStringLiteral(" orphan name deleted so far")
                         : QStringLiteral(" orphan names deleted so far"));
}

db::Error noDatabaseOpen() {
    return db::Error(db::errc::NoDatabaseOpen, "Database",
                     "No card database is open: the cleaner could not open it at start.");
}

QString forDisplay(const QString& text) {
    QString shown = text;
    // CR LF must go first; the other order would turn each pair into two line feeds.
    shown.replace(kCrLf, QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace messages
