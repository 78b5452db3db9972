#pragma once

#include <QString>

#include <optional>
#include <string>

// The account password in the desktop's keyring (the Secret Service of GNOME and KDE, or KWallet),
// through QtKeychain: one entry, service "VAVEZuzOdudivu", key "ZA_ENTITY". Each call waits for
// the keyring's answer in an event loop of its own, up to kAnswerWithinMs.
namespace keyring {

inline const QString kService = QStringLiteral("VAVEZuzOdudivu");
// A keyring that asks its user to unlock it may take that long; one that never answers is then
// taken for none.
inline constexpr int kAnswerWithinMs = 60000;

struct Lookup {
    std::optional<std::string> password; // the entry's bytes; nothing when there is none
    bool answered = false;               // a keyring answered, with the entry or without it
    QString why;                         // why none answered, in the keyring's own words
};
// Reads the entry. Never holds the password in an error text: the keyring's words are about the
// keyring.
Lookup lookUp();

// Stores the password as the entry, replacing one that is there. False, with why, when no
// keyring took it.
bool store(const std::string& password, QString* why);

// Removes the entry; true when none is there afterwards.
bool forget(QString* why);

} // namespace keyring
