#pragma once

// Small fixtures shared by the test suites: card databases and workgroup files.

#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/Error.h"
#include "db/Value.h"

namespace fixtures {

using Name = std::optional<std::string>; // nothing: a NULL Card_Name

inline const std::string kReferenceSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

// The reference schema without the index on the pictures' names.
inline const std::string kNoIndexSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);";

// Card databases as other tools may have written them: case-blind, and blind to trailing blanks.
inline const std::string kNocaseSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE NOCASE PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT COLLATE NOCASE,"
    " Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";
inline const std::string kRtrimSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT COLLATE RTRIM PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT COLLATE RTRIM,"
    " Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

// Numeric affinity on the pictures' side only: a card's text that reads as a number is stored
// as that number when written as a picture's name.
inline const std::string kNumericPicturesSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name NUMERIC, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

inline const std::string kPassword = "test-password-7";
// The key of the digests of the recovery files that the suites make themselves.
inline const std::string kRecoveryKey(32, '\x5a');

// The texts a user sees, spelled out here so that a test never takes them from the code under
// test.
inline const QString kDatabaseMissingText = QStringLiteral(
    "The database ZA_ZELPH.mdb could not be located in the installed application directory.\r\n"
    "Please locate this database file and move it to the application directory or reinstall "
    "the program.");
inline const QString kWorkgroupMissingText = QStringLiteral(
    "The database file ZA_ZELPH.mdw could not be located in the installed application "
    "directory.\r\nPlease locate this database file and move it to the application directory "
    "or reinstall the program.");
// The status line after a finished sweep.
QString statusText(qint64 count);

// A temporary application folder; removed with the object.
class AppDir {
public:
    AppDir();
    // Removes what the test put there, names that are not valid UTF-8 included.
    ~AppDir();
    AppDir(const AppDir&) = delete;
    AppDir& operator=(const AppDir&) = delete;
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }
    std::string database() const { return file("ZA_ZELPH.mdb"); }
    std::string workgroup() const { return file("ZA_ZELPH.mdw"); }

private:
    QTemporaryDir dir_;
};

// A card database with these cards and picture rows (in this insertion order), WAL unless
// journal says otherwise.
void createCardDatabase(const std::string& path, const std::vector<Name>& cards,
                        const std::vector<Name>& pictures,
                        const std::string& schema = kReferenceSchema,
                        const std::string& journal = "wal");

// A workgroup file holding one account, made as the workgroup command makes it.
void createWorkgroup(const std::string& path, const std::string& user = "ZA_ENTITY",
                     const std::string& password = kPassword);

// Both files of a good set-up in the folder: the card database and the workgroup.
void createSetup(const AppDir& dir, const std::vector<Name>& cards,
                 const std::vector<Name>& pictures);

// The Card_Name of every picture row left, sorted bytewise; NULL as "<null>".
std::vector<std::string> pictureNames(const std::string& path);

// The password hash the workgroup file keeps for the user, empty when it has none; and its
// replacement, written directly (a tampered file). The replacement fails unless one row changed.
std::string storedHash(const std::string& workgroup, const std::string& user = "ZA_ENTITY");
void setStoredHash(const std::string& workgroup, const std::string& hash,
                   const std::string& user = "ZA_ENTITY");

// Runs fn and hands back the error it raised, if any.
template <typename Fn> std::optional<db::Error> raised(Fn&& fn) {
    try {
        fn();
    } catch (const db::Error& e) {
        return e;
    }
    return std::nullopt;
}

// The names in a folder, as bytes, sorted; nothing when it does not exist.
std::vector<std::string> entries(const std::string& folder);

// Whole files, read and written directly; reading a missing file gives nothing.
QByteArray fileBytes(const std::string& path);
void writeFile(const std::string& path, const QByteArray& bytes);

// Runs SQL on the file directly (not through the engine layer), failing the test on error.
void runSql(const std::string& path, const std::string& sql);

// Reads one integer with SQL on the file directly.
long long queryInt(const std::string& path, const std::string& sql);

// The picture rows whose name matches no card, as the file's own columns compare them.
long long orphanRows(const std::string& path);

// Makes every deletion of a picture row take a few milliseconds, by a trigger that counts the
// pairs of a 400-row table, so that a sweep lasts long enough to be watched or stopped.
void slowDownDeletions(const std::string& path);

// Reads one text with SQL on the file directly and read-only, as another program would see it;
// "cannot open" or "cannot read" when it fails.
std::string queryText(const std::string& path, const std::string& sql);

// Picture rows by row id and contents: the row id, then the name and the picture as SQL
// literals. Those of a card database, and those a recovery file keeps, under the row ids they had.
using PictureRow = std::tuple<long long, std::string, std::string>;
using PictureRows = std::multiset<PictureRow>;
PictureRows pictureRows(const std::string& path);
PictureRows keptRows(const std::string& recoveryFile);
// Both together, a row in both counted twice.
PictureRows together(PictureRows a, const PictureRows& b);

// The program's settings file under $XDG_CONFIG_HOME, which each suite that touches settings
// points into a temporary folder of its own before the first QSettings.
QString settingsFile();
// Writes it whole with these contents, with a modification time of its own, so that a
// QSettings of this process reads it again rather than answering from its cache.
void writeSettingsFile(const QByteArray& contents);
// Leaves the log files of a WAL database beside it, as a program that still has it open (or
// one that kept them) does; they belong to whoever runs this.
void leaveLogFiles(const std::string& path);
// Makes a rollback-journal database as a change cut short leaves it: its pages part-written and
// a journal beside it that must be played back before anything is read.
void leaveHotJournal(const std::string& path);

// The value as text: text and blob bytes as they are, numbers in decimal, null empty.
std::string text(const db::Value& v);

} // namespace fixtures
