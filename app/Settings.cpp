/*
 * Looks up the account password and words the error for its absence from the same two constants,
 * so the message names the variable and the key that were tried. Nothing is cached here: each
 * lookup in the Qt settings builds its own QSettings object.
 */
#include "app/Settings.h"

#include <QSettings>

#include <cstdlib>
#include <memory>

#include "app/Startup.h"
#include "db/Error.h"

namespace settings {

namespace {
constexpr const char* kPasswordVariable = "VAVEZUZODUDIVU_PASSWORD";
const QString kPasswordKey = QStringLiteral("account/password");

// The user's file first, then the system's (/etc/xdg/...).
std::unique_ptr<QSettings> programSettings() {
    return std::make_unique<QSettings>(QStringLiteral("VAVEZuzOdudivu"),
                                       QStringLiteral("VAVEZuzOdudivu"));
}
} // namespace

std::optional<std::string> accountPassword() {
    // A variable set to an empty string still counts as set and hides the stored key.
    if (const char* env = std::getenv(kPasswordVariable))
        return std::string(env);
    const QVariant value = programSettings()->value(kPasswordKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

QString fileName() {
    return programSettings()->fileName();
}

db::Error passwordNotSet() {
    // The error is only built here; throwing it is left to the caller.
    return db::Error(db::errc::PasswordNotSet, "Settings",
                     std::string("No password is set for the account ") + startup::kUserName +
                         ": set " + kPasswordVariable + " or the key " +
                         kPasswordKey.toStdString() + " in " + fileName().toStdString() + ".");
}

} // namespace settings
