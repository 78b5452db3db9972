/*
 * Finds and stores what the program is set up with: account password, database folder, the keep
 * choice, machinery switches and recovery key. The password is sought in the environment, then in
 * QSettings, then in the keyring, and the outcome stays in variables under passwordMutex for
 * passwordSource() and passwordNotSet(). Settings are written by storeKey(), which reads the value
 * back through a fresh parser and undoes the change when it differs. Values that cannot be used
 * and writes that fail are raised as db::Error.
 */
#include "policy/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/RecoveryFile.h"
#include "policy/Keyring.h"
#include "policy/Names.h"
#include "policy/Process.h"

namespace settings {

namespace {
constexpr const char* kKeepVariable = "VAVEZUZODUDIVU_KEEP";
const QString kKeepKey = QStringLiteral("clean/keep");
const std::string kSource = "Settings";

// The user's file first, then the system's (/etc/xdg/...).
std::unique_ptr<QSettings> programSettings() {
    return std::make_unique<QSettings>(QStringLiteral("VAVEZuzOdudivu"),
                                       QStringLiteral("VAVEZuzOdudivu"));
}

// Guards the three variables below. It is not recursive: found() and askKeyring() lock it
// themselves, so their callers must have released it.
std::mutex passwordMutex;
std::optional<std::string> passwordFromEnvironment;
// What the keyring answered when it was last asked, and where the last password found came from.
std::optional<PasswordStore> keyringAnswer;
std::optional<PasswordSource> lastFound;

// Zeroes the bytes before reset(), which alone would give the buffer back to the allocator with
// the password still in it.
void forget(std::optional<std::string>& kept) {
    if (kept)
        sodium_memzero(kept->data(), kept->size());
    kept.reset();
}

// What to do about a key that is not one text, for that key.
std::string adviceFor(const QString& key) {
    if (key == kPasswordKey)
        return "Quote the value, or remove the line: the cleaner window then asks for the "
               "password, and \"Remember it\" stores it.";
    if (key == kFolderKey)
        return "Quote the value, as in folder=\"/data/a,b\", or remove the line and choose the "
               "folder again.";
    return "Write true or false.";
}

// The value of a key as one text; nothing when the key is not set.
std::optional<QString> text(QSettings& s, const QString& key) {
    const QVariant value = s.value(key);
    if (!value.isValid())
        return std::nullopt;
    // An unquoted a,b in the file arrives as a list of two strings, and toString() on that gives
    // an empty text. Testing the type first turns this into an error instead of a wrong value.
    if (value.typeId() != QMetaType::QString)
        throw db::Error(db::errc::SettingNotText, kSource,
                        "The key " + key.toStdString() + " in " +
                            QFile::encodeName(fileHolding(key)).toStdString() +
                            " is not one text: the settings file reads it as a list (an unquoted "
                            "comma) or as another kind of value. " +
                            adviceFor(key));
    return value.toString();
}

db::Error notStorable(const std::string& why) {
    return db::Error(db::errc::PasswordNotStorable, kSource,
                     "The password cannot be stored in the settings file: " + why + " Give it in " +
                         kPasswordVariable + " instead.");
}

db::Error notWritten(const QString& file, const std::string& why) {
    return db::Error(db::errc::SettingsNotWritten, kSource,
                     "Could not write the settings file " + QFile::encodeName(file).toStdString() +
                         ": " + why + ".");
}

// The password as a fresh parser reads it from a copy of the file: a QSettings object on the
// file itself may answer from what this process wrote rather than from what the file holds.
std::optional<QVariant> readBack(const QString& file, const QString& folder,
                                 const QString& key = kPasswordKey) {
    // The new file name is what makes the parser fresh, since QSettings objects on one file share
    // its contents within a process. No result means that the copy failed; an invalid QVariant
    // means that the key is not in the file.
    QTemporaryFile copy(folder + QStringLiteral("/.check-XXXXXX.conf"));
    if (!copy.open())
        return std::nullopt;
    QFile original(file);
    if (!original.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = original.readAll();
    const bool written = copy.write(bytes) == bytes.size() && copy.flush();
    sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (!written)
        return std::nullopt;
    QVariant value = QSettings(copy.fileName(), QSettings::IniFormat).value(key);
    // The copy holds the password too; it is emptied before it is removed.
    copy.resize(0);
    return value;
}

// The type is compared too: a list of one string converts to the same text, yet text() would
// refuse it later.
bool readsBackAs(const std::optional<QVariant>& read, const QString& password) {
    return read && read->typeId() == QMetaType::QString && read->toString() == password;
}

// The files made here hold the password: the user's alone, whatever the umask.
struct PrivateFiles {
    // Under 077 a file asked for with 0666 is made 0600. The mask counts for the whole process
    // until the destructor puts the old one back, also when an exception leaves the scope.
    mode_t saved = ::umask(077);
    ~PrivateFiles() { ::umask(saved); }
};

// Callers hold a PrivateFiles before they come here, so folders that mkpath() has to make are
// closed to others from the start.
QString settingsFolder() {
    const QString folder = QFileInfo(fileName()).absolutePath();
    if (!QDir().mkpath(folder))
        throw notWritten(fileName(), "its folder could not be made");
    // A folder made before, by hand or by another program, may be open to others.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw notWritten(fileName(), std::string("its folder: ") + std::strerror(errno));
    return folder;
}
} // namespace

// Moves the password out of the environment into this process's own copy, so that programs started
// later do not inherit it. A repeated call finds no entry and leaves the copy alone; a variable
// set anew replaces it.
void takePasswordFromEnvironment() {
    const std::lock_guard lock(passwordMutex);
    // The value is the first entry's, as getenv() reads it; a later entry of the same name is
    // as readable in /proc/PID/environ and is wiped just the same.
    const std::size_t nameLength = std::strlen(kPasswordVariable);
    bool found = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        // The test for '=' keeps out longer names that begin with the same letters.
        if (std::strncmp(*entry, kPasswordVariable, nameLength) != 0 || (*entry)[nameLength] != '=')
            continue;
        char* value = *entry + nameLength + 1;
        if (!found) {
            forget(passwordFromEnvironment);
            passwordFromEnvironment = std::string(value);
            found = true;
        }
        sodium_memzero(value, std::strlen(value));
    }
    // Waits until the walk is over, because unsetenv() shifts the entries of environ.
    if (found)
        ::unsetenv(kPasswordVariable);
}

// The remembered source and keyring answer go as well, so passwordSource() searches again instead
// of naming a place that no longer holds.
void forgetPasswordFromEnvironment() {
    const std::lock_guard lock(passwordMutex);
    forget(passwordFromEnvironment);
    lastFound.reset();
    keyringAnswer.reset();
}

namespace {
void found(std::optional<PasswordSource> source) {
    const std::lock_guard lock(passwordMutex);
    lastFound = source;
}

// The keyring is asked before the lock is taken, so a slow answer blocks no other thread. Only
// whether it answered, and why not, is kept; the password stays in the lookup, for the caller to
// pass on or wipe.
keyring::Lookup askKeyring() {
    keyring::Lookup lookup = keyring::lookUp();
    const std::lock_guard lock(passwordMutex);
    keyringAnswer = PasswordStore{lookup.answered, lookup.why};
    return lookup;
}
} // namespace

// The first source that has a password wins, and a variable set to nothing counts as having one.
// The copy from the environment is kept for later calls. A settings key that is not one text
// throws here, before the keyring is asked.
std::optional<std::string> accountPassword() {
    takePasswordFromEnvironment();
    {
        const std::lock_guard lock(passwordMutex);
        if (passwordFromEnvironment) {
            lastFound = PasswordSource::Variable;
            return passwordFromEnvironment;
        }
    }
    const auto s = programSettings();
    if (const std::optional<QString> value = text(*s, kPasswordKey)) {
        found(PasswordSource::Key);
        return value->toStdString();
    }
    keyring::Lookup lookup = askKeyring();
    found(lookup.password ? std::optional(PasswordSource::Keyring) : std::nullopt);
    return std::move(lookup.password);
}

void checkStorable(const std::string& password) {
    if (password.empty())
        throw notStorable("it is empty.");
    if (password.find('\0') != std::string::npos)
        throw notStorable("it holds a NUL byte.");
    const QString value = QString::fromStdString(password);
    // Decoding replaces malformed bytes, so the way back shows them: a lone 0xFF returns as the
    // three bytes EF BF BD.
    if (value.toStdString() != password)
        throw notStorable("it is not valid UTF-8 text, and the settings file keeps text only.");

    const PrivateFiles mode;
    const QString folder = settingsFolder();
    QTemporaryFile trial(folder + QStringLiteral("/.trial-XXXXXX.conf"));
    if (!trial.open())
        throw notWritten(fileName(), "no trial file could be made beside it");
    trial.close();
    {
        QSettings s(trial.fileName(), QSettings::IniFormat);
        s.setValue(kPasswordKey, value);
        s.sync();
        if (s.status() != QSettings::NoError)
            throw notWritten(trial.fileName(), "the trial file could not be written");
    }
    const bool same = readsBackAs(readBack(trial.fileName(), folder), value);
    // Comes before the verdict, so that the trial file is emptied on a refusal too.
    trial.open();
    trial.resize(0);
    if (!same)
        throw notStorable("the settings file would read it back as another value.");
}

namespace {
// Writes one key of the user's settings file, made the user's alone first (it may hold the
// password), and reads it back from the file itself; the key gets back what it held, and
// refused is raised, when the file would not give the value back.
void storeKey(const QString& key, const QString& value, const db::Error& refused) {
    // The order matters: mask, folder and file mode are set before the value is written. A missing
    // file passes the first chmod, because sync() makes it under the mask; the second chmod covers
    // a file that sync() put in place of the old one.
    const QString file = fileName();
    const PrivateFiles mode;
    const QString folder = settingsFolder();
    const QByteArray path = QFile::encodeName(file);
    // An existing file may be readable by others; it is closed to them before it holds this.
    if (::chmod(path.constData(), 0600) != 0 && errno != ENOENT)
        throw notWritten(file, std::strerror(errno));
    const auto s = programSettings();
    const QVariant before = s->value(key);
    s->setValue(key, value);
    s->sync();
    if (s->status() != QSettings::NoError)
        throw notWritten(file, "the settings could not be saved");
    if (::chmod(path.constData(), 0600) != 0)
        throw notWritten(file, std::strerror(errno));
    // A copy that could not be made counts as a mismatch as well. An invalid earlier value means
    // that the key was not set, so it is removed rather than written empty.
    if (!readsBackAs(readBack(file, folder, key), value)) {
        if (before.isValid())
            s->setValue(key, before);
        else
            s->remove(key);
        s->sync();
        throw refused;
    }
}
} // namespace

void storeAccountPassword(const std::string& password) {
    checkStorable(password);
    // The trial gave it back; should the real file not, it gets back what it held.
    storeKey(kPasswordKey, QString::fromStdString(password),
             notStorable("the settings file did not give it back as it was written."));
}

std::string applicationFolder() {
    // The bytes of the path, which QCoreApplication::applicationDirPath() would decode.
    char exe[PATH_MAX];
    // readlink() adds no NUL and cuts a long path silently. A result that fills the buffer may be
    // cut, so it is dropped for Qt's answer.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof exe)
        return db::folderOf(std::string(exe, static_cast<std::size_t>(n)));
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

namespace {
// A folder named relative to the current one, as the user meant it when starting the program.
std::string absolute(const std::string& folder) {
    // Started in /home/u, both "data" and "./data" give /home/u/data, and "." gives /home/u. Other
    // dots stay: "../x" becomes /home/u/../x. An empty name stays empty.
    if (folder.empty() || folder.front() == '/')
        return folder;
    const std::string here = QFile::encodeName(QDir::currentPath()).toStdString();
    if (folder == ".")
        return here;
    return here + "/" + (folder.starts_with("./") ? folder.substr(2) : folder);
}

std::string home() {
    return QFile::encodeName(QDir::homePath()).toStdString();
}
} // namespace

// The variable comes before the key, and the key before the program's own folder; an empty value
// counts as unset. Whether the folder exists is not looked at here.
FolderChoice chooseDatabaseFolder(const std::string& appDir) {
    if (const char* env = std::getenv(kFolderVariable); env && *env)
        return {absolute(env), FolderSource::Variable};
    const auto s = programSettings();
    if (const std::optional<QString> value = text(*s, kFolderKey); value && !value->isEmpty()) {
        // With the home /home/u, ~/db becomes /home/u/db. The form ~other/db is not expanded and
        // is taken as a relative name.
        std::string folder = QFile::encodeName(*value).toStdString();
        // A shell would have expanded it; the settings file is read by no shell.
        if (folder == "~")
            folder = home();
        else if (folder.starts_with("~/"))
            folder = home() + folder.substr(1);
        return {absolute(folder), FolderSource::Key};
    }
    return {absolute(appDir), FolderSource::Program};
}

FolderChoice givenFolder(const std::string& folder) {
    return {absolute(folder), FolderSource::Option};
}

void storeDatabaseFolder(const std::string& folder) {
    const QString value = QFile::decodeName(QByteArray::fromStdString(folder));
    // A name whose bytes do not survive the way to text and back would later lead to another
    // folder, so it is refused before the settings file is touched.
    if (QFile::encodeName(value).toStdString() != folder)
        throw notWritten(fileName(), "the folder's name is not valid UTF-8 text, and the settings "
                                     "file keeps text only; give it in " +
                                         std::string(kFolderVariable) + " instead");
    storeKey(kFolderKey, value,
             notWritten(fileName(), "it would not give the folder back as it was written"));
}

// Goes through the files in the order QSettings searches them: the user's before the system's, and
// in each scope the program's before the organization's. With fallbacks off, contains() speaks for
// one file alone. When none has the key, the user's file is named, as the place to set it.
QString fileHolding(const QString& key) {
    const QString org = QStringLiteral("VAVEZuzOdudivu");
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (const QString& app : {org, QString()}) {
            QSettings s(scope, org, app);
            s.setFallbacksEnabled(false);
            if (s.contains(key))
                return s.fileName();
        }
    return fileName();
}

// A source recorded by an earlier search is returned without searching again. Otherwise the order
// is that of accountPassword(), but contains() only asks whether the key is there, so a value that
// is not text raises nothing here.
std::optional<PasswordSource> passwordSource() {
    takePasswordFromEnvironment();
    {
        const std::lock_guard lock(passwordMutex);
        if (lastFound)
            return lastFound;
        if (passwordFromEnvironment)
            return PasswordSource::Variable;
    }
    if (programSettings()->contains(kPasswordKey))
        return PasswordSource::Key;
    keyring::Lookup lookup = askKeyring();
    if (!lookup.password)
        return std::nullopt;
    sodium_memzero(lookup.password->data(), lookup.password->size());
    return PasswordSource::Keyring;
}

namespace {
// Whether the system's settings file holds the password key, which the user's file would have to
// hold too to come before it.
bool systemKeyComesFirst() {
    QSettings user(QSettings::UserScope, QStringLiteral("VAVEZuzOdudivu"),
                   QStringLiteral("VAVEZuzOdudivu"));
    user.setFallbacksEnabled(false);
    if (user.contains(kPasswordKey))
        return false;
    return programSettings()->contains(kPasswordKey);
}

// Removes a key from the user's settings file, and reads the file again to be sure.
void removeUserKey(const QString& key) {
    QSettings user(QSettings::UserScope, QStringLiteral("VAVEZuzOdudivu"),
                   QStringLiteral("VAVEZuzOdudivu"));
    user.setFallbacksEnabled(false);
    if (!user.contains(key))
        return;
    user.remove(key);
    user.sync();
    if (user.status() != QSettings::NoError)
        throw notWritten(user.fileName(), "the old password could not be removed from it");
}
} // namespace

PasswordStore passwordStore() {
    // Asked afresh: a keyring may have started, or been unlocked, since the start.
    keyring::Lookup lookup = askKeyring();
    if (lookup.password)
        sodium_memzero(lookup.password->data(), lookup.password->size());
    // accountPassword() reads the settings before the keyring, so a password stored in the keyring
    // would stay hidden behind that key.
    if (lookup.answered && systemKeyComesFirst())
        return {false, QStringLiteral("the key account/password in ") + fileHolding(kPasswordKey) +
                           QStringLiteral(" would come before it")};
    return {lookup.answered, lookup.why};
}

Remembered rememberAccountPassword(const std::string& password) {
    // Checked for the keyring too, so that falling back to the settings file cannot meet a
    // password the file is unable to hold.
    checkStorable(password);
    Remembered remembered;
    if (passwordStore().keyring) {
        QString why;
        if (keyring::store(password, &why)) {
            // The key has to go, because it would be found before the keyring. It goes only after
            // the keyring has taken the password, so a failed store leaves the old one in place.
            removeUserKey(kPasswordKey);
            found(PasswordSource::Keyring);
            remembered.keyring = true;
            return remembered;
        }
        remembered.notTaken = why;
    }
    storeAccountPassword(password);
    found(PasswordSource::Key);
    return remembered;
}

QString rememberedIn(const Remembered& remembered) {
    return remembered.keyring ? QStringLiteral("the desktop's keyring") : fileName();
}

namespace {
// Case and surrounding spaces do not count: " TRUE " is true and "0" is false. For "yes" there is
// no answer, and keepDeleted() raises an error.
std::optional<bool> truth(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("0"))
        return false;
    return std::nullopt;
}
} // namespace

// A variable that is set decides alone: a word it cannot use is an error and does not fall through
// to the key. Without variable and key the answer is false, but a key with an empty value is an
// error.
bool keepDeleted() {
    if (const char* env = std::getenv(kKeepVariable); env && *env) {
        if (const auto keep = truth(QString::fromUtf8(env)))
            return *keep;
        throw db::Error(db::errc::SettingNotTrueOrFalse, kSource,
                        std::string(kKeepVariable) + " is neither true nor false.");
    }
    const auto s = programSettings();
    const std::optional<QString> value = text(*s, kKeepKey);
    if (!value)
        return false;
    if (const auto keep = truth(*value))
        return *keep;
    throw db::Error(db::errc::SettingNotTrueOrFalse, kSource,
                    "The key " + kKeepKey.toStdString() + " in " +
                        QFile::encodeName(fileName()).toStdString() +
                        " is neither true nor false.");
}

// Words can only turn machines off: "read-ahead, writeback" clears these two and leaves the others
// as Machinery sets them. Commas become spaces first, so doubled commas do no harm. Case counts,
// and an unknown word is an error, so a misspelt one does not pass unnoticed.
clean::Machinery machinery() {
    // Each machine by the word that turns it off, in the order an unknown word's error lists them.
    static constexpr std::pair<const char*, bool clean::Machinery::*> kMachines[] = {
        {"read-ahead", &clean::Machinery::readAhead},
        {"writeback", &clean::Machinery::writeback},
        {"copy-digest", &clean::Machinery::copyDigest},
        {"lone-steps", &clean::Machinery::loneSteps},
        {"persistent-journal", &clean::Machinery::persistentJournal},
    };
    clean::Machinery m;
    const char* env = std::getenv("VAVEZUZODUDIVU_OFF");
    if (!env)
        return m;
    std::string words = env;
    for (char& c : words)
        if (c == ',')
            c = ' ';
    std::istringstream in(words);
    for (std::string word; in >> word;) {
        const auto machine = std::find_if(std::begin(kMachines), std::end(kMachines),
                                          [&](const auto& named) { return word == named.first; });
        if (machine != std::end(kMachines)) {
            m.*(machine->second) = false;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& [name, member] : kMachines)
            names.emplace_back(name);
        const std::string last = names.back();
        names.pop_back();
        throw db::Error(db::errc::SettingUnknownMachine, kSource,
                        "VAVEZUZODUDIVU_OFF names " + word + ", which is none of " +
                            db::joined(names) + " and " + last + ".");
    }
    return m;
}

// Uses the same test as keepDeleted(): while this is true, a choice stored by storeKeepDeleted()
// has no effect.
bool keepSetByVariable() {
    const char* env = std::getenv(kKeepVariable);
    return env && *env;
}

void storeKeepDeleted(bool keep) {
    // Stored as text, not as a bool: text() accepts strings only, and a QSettings in this process
    // may answer with the type that was set.
    const QString value = keep ? QStringLiteral("true") : QStringLiteral("false");
    storeKey(kKeepKey, value,
             notWritten(fileName(), "it would not give the key clean/keep back as it was written"));
}

std::string dataFolder() {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules have it.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    return QFile::encodeName(QDir::homePath()).toStdString() + "/.local/share";
}

std::string keptFolder() {
    return dataFolder() + "/VAVEZuzOdudivu/kept";
}

QString recoveryKeyFile() {
    return QFileInfo(fileName()).absolutePath() + QStringLiteral("/recovery.key");
}

namespace {
db::Error keyUnusable(const std::string& file, const std::string& why) {
    return db::Error(db::errc::RecoveryKeyUnusable, kSource,
                     "The recovery key file " + file + " " + why +
                         ". Put back the key file from a backup, or remove it: a new key is then "
                         "made, and files kept with the old one can be put back only unchecked "
                         "(--force).");
}

// The key in the file; nothing when there is no file.
std::optional<std::string> readKey(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file may lead to a new key. Other failures, among them a symbolic link at
        // this name, are raised, since a new key would not fit the files kept with the old one.
        if (errno == ENOENT)
            return std::nullopt;
        throw keyUnusable(file, std::string("cannot be read: ") + std::strerror(errno));
    }
    // Zeroed, so that a failed fstat() leaves no regular file type and ends in the refusal below.
    struct stat sb {};
    // Up to 129 bytes are read, more than 64 digits and a newline, so a surplus digit shows as a
    // wrong length instead of being cut off.
    char text[130] = {};
    ssize_t n = -1;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid()) {
        // Made by hand or copied in, it may be open to others.
        if ((sb.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        n = ::read(fd, text, sizeof text - 1);
    }
    ::close(fd);
    if (!S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid())
        throw keyUnusable(file, "is not an ordinary file of yours");
    std::string hex(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back())))
        hex.pop_back();
    std::string key(db::kRecoveryKeyBytes, '\0');
    std::size_t length = 0;
    // A failed read leaves hex empty and is refused by its size. A character that is no digit
    // stops the conversion early, which its result or length shows.
    if (hex.size() != 2 * key.size() ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(),
                       hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size())
        throw keyUnusable(file, "holds no key (64 hexadecimal digits)");
    return key;
}
} // namespace

// With make set this returns a key or throws, which keepTarget() relies on when it dereferences
// the result. Without it, a missing file gives nothing. A file that holds no usable key throws in
// both cases and is not replaced.
std::optional<std::string> recoveryKey(bool make) {
    const std::string file = QFile::encodeName(recoveryKeyFile()).toStdString();
    if (std::optional<std::string> key = readKey(file); key || !make)
        return key;
    const PrivateFiles mode;
    const std::string folder = QFile::encodeName(settingsFolder()).toStdString();
    std::string key(db::kRecoveryKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    // sodium_bin2hex() ends its text with a NUL, hence the extra byte, which then becomes the
    // newline: a key of 32 bytes makes 65 bytes of file.
    std::string hex(2 * key.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()),
                   key.size());
    hex.back() = '\n';
    // Whole before it is at its name, and never over a key that another press made meanwhile.
    std::string part = file + ".part-XXXXXX";
    const int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0)
        throw keyUnusable(file, std::string("could not be made: ") + std::strerror(errno));
    // A short write counts as a failure, and fsync() comes before the link, so the final name does
    // not appear before its contents are on disk.
    const bool written =
        ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
    const int reason = errno;
    ::close(fd);
    // link() fails with EEXIST when the name is taken, where rename() would replace the file.
    // errno is saved at once, because unlink() may change it.
    const bool placed = written && ::link(part.c_str(), file.c_str()) == 0;
    const int linkReason = errno;
    ::unlink(part.c_str());
    if (!written)
        throw keyUnusable(file, std::string("could not be made: ") + std::strerror(reason));
    if (!placed) {
        // Whoever linked first wins, and the other takes that key, so both sign with what is in
        // the file. Should it be gone again by now, the error below is raised.
        if (linkReason == EEXIST)
            if (std::optional<std::string> theirs = readKey(file))
                return theirs;
        throw keyUnusable(file, std::string("could not be made: ") + std::strerror(linkReason));
    }
    // Makes the new name itself last through a crash; a failure here is passed over, since the key
    // is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return key;
}

clean::KeepTarget keepTarget(const std::string& file) {
    // The kept folder is filled in only when no file was given. Asking for a target may make the
    // recovery key file.
    return {file, file.empty() ? keptFolder() : std::string(), *recoveryKey(true), dataFolder()};
}

QString fileName() {
    return programSettings()->fileName();
}

// Builds the error and leaves the throwing to the caller. The keyring remark appears only when the
// keyring was asked and did not answer; one that answered without a password adds nothing. Each
// case carries the notSet sentence and differs in the advice around it.
db::Error passwordNotSet(Asked asked) {
    std::string keyringWords;
    {
        const std::lock_guard lock(passwordMutex);
        if (keyringAnswer && !keyringAnswer->keyring)
            keyringWords = " (no keyring answers here: " +
                           db::printableText(keyringAnswer->why.toStdString()) + ")";
    }
    const std::string notSet = std::string("No password is set for the account ") +
                               names::kUserName + ": neither " + kPasswordVariable +
                               ", nor the key " + kPasswordKey.toStdString() + " in " +
                               QFile::encodeName(fileName()).toStdString() +
                               ", nor the desktop's keyring holds one" + keyringWords + ".";
    std::string text;
    switch (asked) {
    case Asked::Nobody:
        text = notSet + " Set " + kPasswordVariable + " or the key.";
        break;
    case Asked::DialogCancelled:
        text = std::string("The password dialog was cancelled: starting the cleaner again asks "
                           "again, and so does Change Password... in the window's menu. ") +
               notSet;
        break;
    case Asked::NotAtTerminal:
        text = notSet + " Set " + kPasswordVariable +
               " or the key, store it in the keyring with \"Remember it\" in the cleaner "
               "window, or give --ask-password to type it at a terminal.";
        break;
    case Asked::NoTerminal:
        text = std::string("--ask-password asks for the password at a terminal, and standard "
                           "input is none. ") +
               notSet + " Set " + kPasswordVariable + " or the key, or run it at a terminal.";
        break;
    }
    return db::Error(db::errc::PasswordNotSet, kSource, text);
}

} // namespace settings
