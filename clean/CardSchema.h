// What the cleaner knows of the card application's schema: the card database as a kind of
// file, and the reserved names no sweep touches. The only place that names the card tables for db/.

#pragma once

#include <string>

namespace db {
struct FileKind;
}

// What the cleaner knows of the card application's schema.
namespace clean {

// The names the card application keeps for rows of its own: a card of this name and a picture
// of that name are never the user's, so no walk meets them and no sweep deletes them.
inline constexpr const char* kReservedCard = "dorvelap18914aks";
inline constexpr const char* kReservedPicture = "dorvelap1891aks";

// A card database as the engine opens it: Card_Info and Card_Picture, both tables with a
// Card_Name column, pictures deleted from Card_Picture.
const db::FileKind& cardDatabase();

// The facts of errc::NotOfTheKind for the card database: the table it lacks, or the column that
// table lacks.
struct NotACardDatabase {
    std::string file{}; // its name
    std::string table{};
    std::string column{}; // empty when the table itself is missing
};

} // namespace clean
