// The card database's kind: the check that refuses any other file at open.

#include "clean/CardSchema.h"

#include "db/Database.h"
#include "db/Error.h"

namespace clean {

namespace {
const std::string kSource = "Database";

// The two tables must be tables (rows are deleted from one of them) and both must carry a
// Card_Name column; anything else is not a card database, whatever else it holds.
void checkCardSchema(db::Database& database, const std::string& name) {
    for (const char* table : {"Card_Info", "Card_Picture"}) {
        if (database.tableType(table) != "table")
            throw db::Error::ofFacts(db::errc::NotOfTheKind, kSource,
                                     NotACardDatabase{.file = name, .table = table});
        if (!database.hasColumn(table, "Card_Name"))
            throw db::Error::ofFacts(
                db::errc::NotOfTheKind, kSource,
                NotACardDatabase{.file = name, .table = table, .column = "Card_Name"});
    }
}
} // namespace

const db::FileKind& cardDatabase() {
    static const db::FileKind kind{
        .check = checkCardSchema,
        .opener = "the cleaner",
        .deletedFrom = "Card_Picture",
    };
    return kind;
}

} // namespace clean
