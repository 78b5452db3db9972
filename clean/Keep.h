// Keeping the rows a press deletes in a recovery file, and telling whether a recovery file was
// kept from this database. Relies on db::RecoveryFile; a row leaves the database only once its
// copy is durable.

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clean/Sweep.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"

namespace clean {

// The origin of a card database as its recovery files record it: the sample is the names of
// the sixteen oldest cards (the lowest row ids), which a card application seldom removes; the
// witnesses are the names of up to 64 cards spread evenly over all of them, old and new, most of
// which another database made by the same card application does not hold.
db::Origin cardOrigin(db::Database& database);

// The columns of Card_Picture that hold what a row stores (generated ones are worked out from
// those), and how its row id is named in SQL; empty when the table has none (WITHOUT ROWID) or
// every name of it is taken by a column.
struct PictureColumns {
    std::string rowId;
    std::vector<std::string> names;
};
PictureColumns pictureColumns(db::Database& database);

// Where a press keeps the rows it deletes: this recovery file (made, or added to when it is a
// recovery file of the same database), or else a new file in this folder, made with its
// parents (mode 0700) and named after the database and the UTC time: NAME-YYYYMMDDTHHMMSSZ.sqlite.
// The folder and those of its parents below `within` (the user's data folder) must be the
// user's own: one open to others is closed (0700), one of another user or a link out of
// `within` is refused. `key` keys the digests of the rows (db::kRecoveryKeyBytes).
struct KeepTarget {
    std::string file;
    std::string folder;
    std::string key;
    std::string within;
};

// Keeps every picture row a press deletes in a recovery file, committed there (fully synced)
// before the step that deletes it commits. The file is made at the first row it keeps, so a
// press that deletes nothing leaves none. A file whose foreign keys would have SQLite change
// rows of other tables along with the pictures is refused before anything is deleted
// (errc::CannotKeepWhole), as those rows could not be put back.
class RecoveryKeeper : public Keeper {
public:
    explicit RecoveryKeeper(KeepTarget target);
    ~RecoveryKeeper() override;

    // The file the rows went to; empty while none was kept.
    std::string file() const;
    // The rows kept by committed steps.
    std::int64_t rowsKept() const noexcept;

    void begin(db::Database& database) override;
    void keep(db::Database& database, const std::string& rows, db::ValueView name) override;
    void deletionFailed() noexcept override;
    void commit() override;
    void stepEnded(bool committed) noexcept override;

private:
    void makeFile(db::Database& database);

    KeepTarget target_;
    std::unique_ptr<db::RecoveryFile> file_;
    db::Origin origin_;
    PictureColumns columns_;
    std::string select_;              // the rows to keep, but for their condition
    std::optional<db::Error> failed_; // raised again until the step has ended
    bool committed_ = false;          // the step's rows are committed in the file
};

// What tells whether a recovery file was kept from this database or a copy of it: the header
// and the table as they were; the same path, the same file (device and inode), the same oldest
// cards; how many of the cards it noted (the witnesses) the database holds; and of the first
// kept rows, how many are here as they were kept (a copy from before they were deleted) and how
// many have their row id taken by another row, as a row of another database would.
struct KeptFrom {
    bool sameHeader = false;
    bool sameTable = false;
    bool samePath = false;
    bool sameFile = false;
    bool sameSample = false;
    int witnesses = 0;
    int witnessesHere = 0;
    int rowsLooked = 0;
    int rowsHere = 0;
    int rowsTaken = 0;
    // The database is taken as the one the rows were kept from: the same header and table, no
    // more than a quarter of the rows looked at taken by others, and more than half of the
    // witnesses here, or every row looked at here as kept; with no witnesses (no card when the
    // rows were kept), the same file or the same oldest cards.
    bool same() const noexcept;
};
KeptFrom keptFrom(db::Database& database, db::RecoveryFile& file);

// Raises errc::KeptFromAnotherDatabase unless the recovery file was kept from this database
// or a copy of it (KeptFrom::same), with the facts of why; the refusal tells what was not done
// (nothing put back, or, adding to the file, nothing deleted).
KeptFrom checkKeptFrom(db::Database& database, db::RecoveryFile& file, bool restoring = true);
// Its facts. Names are printable already.
struct KeptElsewhere {
    std::string file;     // the recovery file's name
    std::string database; // the database's name
    db::Origin then;      // where and what the rows were kept from
    std::string made;     // when
    db::Origin now;       // the database as it is
    KeptFrom from;
    bool restoring = true;
};

// Raises errc::RowsNotCheckable when the rows of the recovery file cannot be checked against
// their digests (db::RecoveryFile::uncheckable), with these facts.
void checkRowsCheckable(const db::RecoveryFile& file);
struct Unchecked {
    std::string file; // the recovery file's name, printable
    db::Uncheckable why = db::Uncheckable::None;
};

// The facts of errc::CannotKeepWhole: the tables whose rows SQLite would change along with
// the pictures deleted. Names are printable.
struct ChangedAlong {
    std::string database;
    std::vector<std::string> tables;
};

// The folder for recovery files, made for the user alone where it is missing, closed to others
// where it is the user's and open to them, refused (errc::NotARecoveryFile, with the facts
// below) where it or a parent below `within` belongs to another user or is a link out of
// `within`. Returns the folder with its links resolved.
std::string privateFolder(const std::string& folder, const std::string& within);
struct FolderRefused {
    enum class Why {
        LinkOut, // a link to `target`, out of `within`
        NotAFolder,
        NotYours,     // it belongs to `owner`, with `mode`
        OpenToOthers, // and could not be closed: `error`
    } why = Why::NotAFolder;
    std::string folder{}; // names are printable
    std::string target{};
    std::string within{};
    std::string owner{};
    unsigned mode = 0;
    int error = 0;
};
// Where a folder of the path cannot be made (errc::NotARecoveryFile): the folder, the errno.
struct FolderNotMade {
    std::string folder;
    int error = 0;
};

// The facts of a recovery file to add to that keeps pictures of other columns than the
// database's (errc::NotARecoveryFile). Names are printable.
struct OtherColumns {
    std::string file{};
    std::string database{};
};

} // namespace clean
