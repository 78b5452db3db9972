#pragma once

// Small fixtures shared by the test suites: card databases and workgroup files.

#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include "db/Value.h"

namespace fixtures {

using Name = std::optional<std::string>; // nothing: a NULL Card_Name

inline const std::string kReferenceSchema =
    "CREATE TABLE Card_Info (Card_Name TEXT PRIMARY KEY, Card_Text TEXT);"
    "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT, Picture BLOB);"
    "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name);";

inline const std::string kPassword = "test-password-7";

// A temporary application folder; removed with the object.
class AppDir {
public:
    AppDir();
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

// Runs SQL on the file directly (not through the engine layer), failing the test on error.
void runSql(const std::string& path, const std::string& sql);

// Reads one integer with SQL on the file directly.
long long queryInt(const std::string& path, const std::string& sql);

// The value as text: text and blob bytes as they are, numbers in decimal, null empty.
std::string text(const db::Value& v);

} // namespace fixtures
