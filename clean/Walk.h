// One walk of names in order across the steps of a press, read ahead or in place behind one
// face. A walk read ahead that fails goes on in place; the press never sees the difference.

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/Recordset.h"
#include "db/Value.h"

namespace db {
class Database;
class NameFeed;
} // namespace db

namespace clean {

// One walk of names in order over the steps of a press, behind one face however it is read:
// ahead, on a thread and a connection of its own (db::NameFeed), or in place, by a Recordset of
// the step's own transaction. A walk read ahead that fails goes on in place, from a name the
// caller gives, and the press never notices but in its speed.
class NameWalk {
public:
    struct Texts {
        std::string first; // the first step's walk, as a text without parameters
        std::string from;  // from the name given as ?1 on, in the same order
        bool past = false; // and `from` tells in a column "past" whether a name comes after ?1
        std::string aheadFrom;  // read ahead: from ?1 on, and past ?1, at most ?2 names; empty
        std::string aheadAfter; // where only the press's own connection can read the walk
    };
    NameWalk(db::Database& database, Texts texts);
    ~NameWalk();
    NameWalk(const NameWalk&) = delete;
    NameWalk& operator=(const NameWalk&) = delete;

    // Reads the walk ahead from here on, where its texts allow it and a second connection can
    // be opened; false where it cannot.
    bool readAhead();
    bool readingAhead() const noexcept { return feed_ != nullptr; }
    // The thread and its connection let go of the file; the walk, should it go on, reads in
    // place.
    void stopReadingAhead() noexcept;
    // For the copy of the log between steps, which needs no reader of the file in its way.
    db::NameFeed* feed() const noexcept { return feed_.get(); }

    // At the start of a step: the walk's first name (the first step), or the first from `from`
    // on; no `from` after the first step: nothing is left to walk. Read ahead, the walk stands
    // where the last step left it instead.
    void begin(bool first, const std::optional<db::Value>& from);
    // Whether it stands on a name, and the name, valid until the next move, and in place until
    // the next change of the file (see reread()).
    bool on() const noexcept { return on_; }
    const db::ValueView& name() const noexcept { return view_; }
    // The next name. Should the walk read ahead fail, it goes on in place from `from` on (none:
    // as begin() would).
    void next(std::optional<db::ValueView> from);
    // Whether the name it stands on comes after `from`, where the step began (the walk's `from`
    // tells it): read in place by
    // the walk's own column "past" (the engine's order under the column's collation), read
    // ahead, whose texts read only text compared byte by byte, by comparing.
    bool after(const db::Value& from);
    // After a change of the file: a walk in place keeps a copy of its current row, read anew.
    void reread();
    // The step ends; its transaction's walk goes with it.
    void end() noexcept;
    // What was read ahead may be of the file before another program's commit: the walk starts
    // again from `from` on (none: from its first name).
    void restart(const std::optional<db::Value>& from);

private:
    void openInPlace(std::optional<db::ValueView> from);
    void readInPlace();
    bool readFed(bool advance);

    db::Database& db_;
    Texts texts_;
    std::unique_ptr<db::NameFeed> feed_;
    std::shared_ptr<db::Recordset> rows_;
    std::optional<db::Field> name_, past_;
    bool first_ = true; // this step is the walk's first
    bool on_ = false;
    db::ValueView view_;
};

} // namespace clean
