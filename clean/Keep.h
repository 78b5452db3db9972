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
// the sixteen oldest cards (the lowest row ids), which a card application seldom removes.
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
struct KeepTarget {
    std::string file;
    std::string folder;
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

// Raises errc::KeptFromAnotherDatabase unless the recovery file was kept from this database
// or a copy of it (db::sameDatabase).
void checkKeptFrom(db::Database& database, const db::RecoveryFile& file);

} // namespace clean
