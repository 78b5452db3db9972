// The statements of a sweep for the shape of the file at hand (its indexes, collations and
// row ids), so that every press stays in n log n without changing the file's schema.

#pragma once

#include <optional>
#include <string>

#include "db/Database.h"

namespace clean {

// The statements a sweep runs, as the shape of the file allows. With the reference schema they
// read the file's own indexes. Where an exact lookup or a walk in name order would have to scan
// or sort a whole table for each name or step, the sweep keeps what it needs in the
// connection's temporary store instead (the card names with an index; the pictures' names with
// their row ids), so that every press stays in n log n; the file's schema stays as it is.
struct Shape {
    // The walks after the first step: from the name given as ?1 on, in the first step's order.
    // The picture walk also tells, as "past", whether a row's name comes after ?1.
    std::string cardsFrom;
    std::string picturesFrom;
    // The first step's walks: the query texts as they stand, or the same over the copies.
    std::string cardsFirst;
    std::string picturesFirst;
    // The walks read ahead in runs of at most ?2 names: from ?1 on, and past ?1; empty where
    // only the press's own connection can read them.
    std::string cardsAheadFrom;
    std::string cardsAheadAfter;
    std::string picturesAheadFrom;
    std::string picturesAheadAfter;
    std::string cardExists;     // ?1: a name; a row when a card of exactly that name exists
    std::string cardsNotText;   // a row when any card name is stored as other than text
    std::string deletePictures; // ?1: a name; every picture row of exactly that name
    std::string pictureRows;    // the condition on main.Card_Picture that deletePictures deletes by
    std::string picturesExist;  // ?1: a name; a row when the deletion would remove any
    // The same rows, only while no card has exactly the name: the exact lookup and the deletion
    // in one statement, for a name that no other form of a card could be.
    std::string orphanRows;
    std::string deleteOrphans;
    bool tempCards = false;     // the card names are kept in the temporary store
    // How a query names Card_Info's row id; empty when it has none.
    std::string cardRowId;
    bool tempPictures = false;  // the picture names and row ids are kept there
    // Of those only the pictures with no card of exactly their name, found by a first walk in
    // the table's own order that looks each one's card up by the cards' key, as the one
    // statement would: where the pictures have no index on their names and the cards have one.
    // These alone are then judged, again in the table's order, each by a lookup.
    bool candidates = false;
    // ?1, ?2: the pictures with row ids in (?1, ?2] that no card names exactly, kept.
    std::string candidatesIn;
    // The affinity of the pictures' Card_Name column is a number's (INTEGER, NUMERIC, REAL).
    bool numericPictures = false;
    std::string pictureColumnType; // as CREATE TABLE ... AS spells that affinity
    std::string cardColumn;        // declaration of a temporary column like Card_Info's
    std::string pictureColumn;     // and like Card_Picture's
};

// Looks at the file's columns and indexes; builds nothing yet.
Shape shapeOf(db::Database& database);

// What the copy of the card names was made of: a digest of the rows, their row ids among them,
// taken from the copy once another program has written.
struct CardCopy {
    std::optional<db::Database::RowsDigest> rows;
};

// Fills the temporary store for the shape, within the read the caller holds. The first time it
// makes the tables; later (the file changed meanwhile) it brings the card names up to date: by
// the rows added since, while the rows the copy was made of give the same digest (`digest`),
// else by filling the copy again.
void keepCardsInTempStore(db::Database& database, const Shape& shape, CardCopy& copy,
                          bool refill, bool digest = true);
// For candidates: makes the table only, to be filled by candidatesIn; indexPicturesInTempStore
// then, once they are in.
void keepPicturesInTempStore(db::Database& database, const Shape& shape);
void indexPicturesInTempStore(db::Database& database);

// Whether a card name, written into the pictures' column, would be stored as this number: the
// same text in both tables becomes a number in a numeric column and stays text in a text one.
// Kept in the temporary store on first use and filled again when refill is set.
const std::string& cardNumbersLookup();
void keepCardNumbersInTempStore(db::Database& database, const Shape& shape, bool refill);

// Drops whatever a press kept in the temporary store; what cannot be dropped goes with the
// connection.
void dropTempStore(db::Database& database) noexcept;

} // namespace clean
