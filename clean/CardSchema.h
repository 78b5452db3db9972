#pragma once

// What the cleaner knows of the card application's schema.
namespace clean {

// The names the card application keeps for rows of its own: a card of this name and a picture
// of that name are never the user's, so no walk meets them and no sweep deletes them.
inline constexpr const char* kReservedCard = "dorvelap18914aks";
inline constexpr const char* kReservedPicture = "dorvelap1891aks";

} // namespace clean
