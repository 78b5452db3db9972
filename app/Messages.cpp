#include "app/Messages.h"

#include "app/Startup.h"
#include "db/Error.h"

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

QString databaseMissing() {
    return QStringLiteral("The database ") + QLatin1String(startup::kDatabaseFile) +
           QStringLiteral(" could not be located in the installed application directory.") + kCrLf +
           kPleaseLocate;
}

QString workgroupMissing() {
    return QStringLiteral("The database file ") + QLatin1String(startup::kWorkgroupFile) +
           QStringLiteral(" could not be located in the installed application directory.") + kCrLf +
           kPleaseLocate;
}

QString loadError(qint32 number, const QString& source, const QString& description) {
    return QStringLiteral("Error: ") + QString::number(number) + kCrLf +
           QStringLiteral("Location: ") + source + QStringLiteral(" MODULE.Form_Load") + kCrLf +
           QStringLiteral("0") + kCrLf + description;
}

QString loadError(const db::Error& error) {
    return loadError(error.number(), text(error.source()), text(error.description()));
}

QString clickError(const db::Error& error) {
    return QStringLiteral("Error: ") + QString::number(error.number()) + kCrLf +
           QStringLiteral("Source: ") + text(error.source()) + kCrLf + text(error.description());
}

QString statusText(qint64 discrepancies) {
    return QStringLiteral("Database Cleaned\r") + QString::number(discrepancies) +
           QStringLiteral(" descrepencies found and cleaned.");
}

QString progressText(qint64 rowsLookedAt, qint64 rowsEstimate, qint64 deleted) {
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
    shown.replace(kCrLf, QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace messages
