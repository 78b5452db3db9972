/*
 * Returns at the first source that holds a password, so the Qt settings are not opened when the
 * environment variable is set.
 */
#include "PasswordSetting.h"

#include <QSettings>

#include <cstdlib>

std::optional<std::string> accountPassword() {
    if (const char* env = std::getenv("VAVEZUZODUDIVU_PASSWORD"))
        return std::string(env);
    const QSettings settings(QStringLiteral("VAVEZuzOdudivu"), QStringLiteral("VAVEZuzOdudivu"));
    const QVariant value = settings.value(QStringLiteral("account/password"));
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}
