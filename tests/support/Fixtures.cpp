/*
 * Builds card databases, workgroup files and settings files for the tests, and reads them back
 * with plain SQLite and file calls, so that results are checked without the program's engine
 * layer. The database helpers open a connection of their own and close it before they return, so
 * they share no handle and leave no lock behind. Set-up steps that fail mostly throw
 * std::runtime_error, while several readers answer with an empty or marker value. The one state
 * kept between calls is the counter that dates settings files.
 */
#include "tests/support/Fixtures.h"

#include <dirent.h>
#include <sqlite3.h>

#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "db/Workgroup.h"

namespace fixtures {

namespace {
// A read-write connection that closes with its scope, also when a helper throws. Opening creates a
// missing file, so a wrong path shows up as missing tables rather than as a failed open.
struct Db {
    sqlite3* h = nullptr;
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("fixture: cannot open " + path);
        // Waits up to ten seconds for a lock, since a test may have another process working on the
        // same file.
        sqlite3_busy_timeout(h, 10000);
    }
    ~Db() { sqlite3_close_v2(h); }
    void exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied first because SQLite allocated it and the next line frees it.
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("fixture SQL failed: " + m + " in: " + sql);
        }
    }
    // Runs a statement with one parameter. An absent name leaves it unbound, which SQLite takes as
    // NULL, and passing the byte count keeps a NUL inside a name.
    void insert(const char* sql, const Name& name) const {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        if (name)
            sqlite3_bind_text(st, 1, name->data(), static_cast<int>(name->size()),
                              SQLITE_TRANSIENT);
        // A failed prepare leaves st null; stepping that reports misuse, so it ends in the throw
        // below as well.
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("fixture insert failed: ") + sqlite3_errmsg(h));
    }
};
} // namespace

AppDir::AppDir() {
    if (!dir_.isValid())
        throw std::runtime_error("fixture: no temporary folder");
}

AppDir::~AppDir() {
    // QTemporaryDir decodes the names it finds and cannot remove those that do not decode.
    std::error_code ignored;
    // Runs before dir_ is destroyed, and takes the error_code form so that a failed removal does
    // not throw out of a destructor.
    std::filesystem::remove_all(path(), ignored);
}

void createCardDatabase(const std::string& path, const std::vector<Name>& cards,
                        const std::vector<Name>& pictures, const std::string& schema,
                        const std::string& journal) {
    Db db(path);
    // One transaction holds schema and rows, so a failure part-way leaves none of them once the
    // connection closes. Under the reference schema the pictures get row ids 1, 2, 3 in the order
    // given.
    db.exec("BEGIN");
    db.exec(schema);
    for (const auto& c : cards)
        db.insert("INSERT INTO Card_Info (Card_Name) VALUES (?1)", c);
    for (const auto& p : pictures)
        db.insert("INSERT INTO Card_Picture (Card_Name, Picture) VALUES (?1, x'00ff')", p);
    db.exec("COMMIT");
    // Comes after COMMIT because SQLite cannot switch to or from WAL inside a transaction.
    db.exec("PRAGMA journal_mode=" + journal);
}

void createWorkgroup(const std::string& path, const std::string& user,
                     const std::string& password) {
    db::workgroup::addAccount(path, user, password);
}

void createSetup(const AppDir& dir, const std::vector<Name>& cards,
                 const std::vector<Name>& pictures) {
    createCardDatabase(dir.database(), cards, pictures);
    createWorkgroup(dir.workgroup());
}

std::vector<std::string> pictureNames(const std::string& path) {
    Db db(path);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.h, "SELECT Card_Name FROM Card_Picture", -1, &st, nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // A null pointer here means a NULL name; an empty name comes back as an empty string, so
        // the two stay apart.
        names.push_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
                          : "<null>");
    }
    sqlite3_finalize(st);
    std::sort(names.begin(), names.end());
    return names;
}

std::string storedHash(const std::string& workgroup, const std::string& user) {
    Db db(workgroup);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.h, "SELECT password_hash FROM accounts WHERE name = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    std::string hash;
    if (sqlite3_step(st) == SQLITE_ROW)
        hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return hash;
}

void setStoredHash(const std::string& workgroup, const std::string& hash, const std::string& user) {
    Db db(workgroup);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.h, "UPDATE accounts SET password_hash = ?1 WHERE name = ?2", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so only the change count reveals an
    // unknown user.
    if (rc != SQLITE_DONE || sqlite3_changes(db.h) != 1)
        throw std::runtime_error("fixture: cannot store the hash");
}

void runSql(const std::string& path, const std::string& sql) {
    // The temporary connection lives until the end of this statement, so the file is closed again
    // on return.
    Db(path).exec(sql);
}

long long queryInt(const std::string& path, const std::string& sql) {
    Db db(path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("fixture query failed: ") + sqlite3_errmsg(db.h));
    // Only the first row counts. No row gives -1, while a NULL value reads as 0.
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
}

long long orphanRows(const std::string& path) {
    // A NULL name equals nothing, so its picture counts as an orphan: card A with pictures A, B
    // and NULL gives 2.
    return queryInt(path, "SELECT count(*) FROM Card_Picture p WHERE NOT EXISTS"
                          " (SELECT 1 FROM Card_Info c WHERE c.Card_Name = p.Card_Name)");
}

void slowDownDeletions(const std::string& path) {
    // The trigger fires once for each deleted row and joins the table to itself without a
    // condition, so each deletion counts 400 x 400 = 160,000 pairs.
    runSql(path, "CREATE TABLE ballast (x INTEGER);"
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400)"
                 " INSERT INTO ballast SELECT x FROM c;"
                 "CREATE TRIGGER slow_deletion AFTER DELETE ON Card_Picture BEGIN"
                 " SELECT count(*) FROM ballast a, ballast b; END;");
}

namespace {
// Expects a row id and two columns that are never NULL, which quote() ensures by giving the word
// NULL for a null value. Opening read-only makes a missing file an error instead of creating it.
PictureRows rowsOf(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
        sqlite3_close(db);
        throw std::runtime_error("fixture: cannot open " + path);
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close.
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("fixture: cannot read " + path + ": " + why);
    }
    PictureRows rows;
    const auto text = [&](int i) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    };
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.insert({sqlite3_column_int64(st, 0), text(1), text(2)});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}
} // namespace

PictureRows pictureRows(const std::string& path) {
    // quote() keeps types apart: the number 1 gives 1, the text gives '1', and the fixture's
    // picture gives X'00FF'.
    return rowsOf(path, "SELECT rowid, quote(Card_Name), quote(Picture) FROM Card_Picture");
}

PictureRows keptRows(const std::string& recoveryFile) {
    // The join uses the recovery file's own ids, but the result carries row_id, so these rows
    // compare directly with those of pictureRows().
    return rowsOf(recoveryFile,
                  "SELECT k.row_id, quote(p.Card_Name), quote(p.Picture) FROM kept AS k"
                  " JOIN Card_Picture AS p ON p.rowid = k.id");
}

PictureRows together(PictureRows a, const PictureRows& b) {
    a.insert(b.begin(), b.end());
    return a;
}

QString statusText(qint64 count) {
    // The break is a lone carriage return, and the wording stays plural for a count of 1.
    return QStringLiteral("Database Cleaned\r") + QString::number(count) +
           QStringLiteral(" descrepencies found and cleaned.");
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    // readdir() promises no order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray fileBytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("fixture: cannot write " + path);
}

std::string queryText(const std::string& path, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The answer moves on with each stage passed, so a query that cannot be prepared and one
        // without rows both give "cannot read".
        out = "cannot read";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(h);
    return out;
}

QString settingsFile() {
    return QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) +
           QStringLiteral("/VAVEZuzOdudivu/VAVEZuzOdudivu.conf");
}

void writeSettingsFile(const QByteArray& contents) {
    const QString file = settingsFile();
    // With the variable empty the path would start at the file system's root, so this refuses
    // before a folder is made.
    if (qgetenv("XDG_CONFIG_HOME").isEmpty() || !QDir().mkpath(QFileInfo(file).absolutePath()))
        throw std::runtime_error("fixture: no settings folder of the test's own");
    writeFile(QFile::encodeName(file).toStdString(), contents);
    // Qt compares size and time to the file it read last; each write gets a later second.
    static qint64 writes = 0;
    QFile f(file);
    // Stamped after the contents are written, as writing would set the time anew. The first call
    // gives second 1,000,000,001 and the next 1,000,000,002, so two files of equal size written at
    // once still differ.
    if (!f.open(QIODevice::ReadWrite) ||
        !f.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000 + ++writes),
                       QFileDevice::FileModificationTime))
        throw std::runtime_error("fixture: cannot stamp the settings file");
}

void leaveLogFiles(const std::string& path) {
    sqlite3* h = nullptr;
    sqlite3_open(path.c_str(), &h);
    int keep = 1;
    // The last connection to close normally removes both log files; this setting keeps them.
    sqlite3_file_control(h, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    // Reading makes SQLite open the log, which creates the files if they are absent. A database
    // not in WAL mode gets none and fails the check below.
    sqlite3_exec(h, "SELECT count(*) FROM Card_Picture", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    if (!QFile::exists(QString::fromStdString(path + "-wal")) ||
        !QFile::exists(QString::fromStdString(path + "-shm")))
        throw std::runtime_error("fixture: no log files were left beside " + path);
}

void leaveHotJournal(const std::string& path) {
    const std::string source = path + ".source";
    createCardDatabase(source, {"A"}, {"A", "B", "C"}, kReferenceSchema, "delete");
    sqlite3* h = nullptr;
    sqlite3_open(source.c_str(), &h);
    // Three pictures of 20,000 bytes do not fit a one-page cache, so SQLite writes changed pages
    // to the file before any commit, after saving the old ones in the journal.
    sqlite3_exec(h,
                 "PRAGMA cache_size=1; BEGIN; UPDATE Card_Picture SET Picture = randomblob(20000)",
                 nullptr, nullptr, nullptr);
    // Both copies are taken while the transaction is open; closing the source rolls it back and
    // removes its journal. QFile::copy() does not overwrite, so path must not exist yet.
    QFile::copy(QString::fromStdString(source), QString::fromStdString(path));
    QFile::copy(QString::fromStdString(source + "-journal"),
                QString::fromStdString(path + "-journal"));
    sqlite3_close(h);
    QFile::remove(QString::fromStdString(source));
    // A missing file has size 0 too, so this catches a failed copy as well as an empty journal.
    if (QFileInfo(QString::fromStdString(path + "-journal")).size() == 0)
        throw std::runtime_error("fixture: no journal was left beside " + path);
}

std::string text(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::Null:
        return {};
    case db::Value::Kind::Integer:
        return std::to_string(v.asInteger());
    case db::Value::Kind::Real: {
        char buf[32];
        // Seventeen significant digits bring a double back exactly: 0.1 gives 0.10000000000000001,
        // and 2.0 gives 2, just like the integer.
        std::snprintf(buf, sizeof buf, "%.17g", v.asReal());
        return buf;
    }
    case db::Value::Kind::Text:
    case db::Value::Kind::Blob:
        return v.bytes();
    }
    return {};
}

} // namespace fixtures
