#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace db {
class Database;
}

namespace clean {

inline constexpr const char* kCardQuery =
    "SELECT Card_Name FROM Card_Info WHERE Card_Name <> 'dorvelap18914aks' ORDER BY Card_Name ASC;";
inline constexpr const char* kPictureQuery =
    "SELECT * FROM Card_Picture WHERE Card_Name <> 'dorvelap1891aks' ORDER BY Card_Name ASC;";

// Deletes every picture row whose card name matches no card exactly, one committed deletion per
// orphan name, and returns how many deletions it made. A picture whose card exists is never
// deleted, whatever the order, collation or shape of the data. An error ends the sweep where it
// happens; the deletions made before it stay.
std::int64_t SweepOrphanPictures(const std::shared_ptr<db::Database>& database);

// "Database Cleaned", a carriage return, and the count.
std::string StatusText(std::int64_t discrepancies);

} // namespace clean
