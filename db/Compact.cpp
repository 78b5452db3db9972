// Compacting: refuses while another program has the file open or the disks lack the room,
// then VACUUMs; the refusals are raised with their facts.

#include "db/Compact.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/RecoveryFile.h"

namespace db {

namespace {
const std::string kSource = "Database";

std::int64_t sizeOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? std::int64_t(sb.st_size) : 0;
}

Error refused(const std::string& name, std::optional<std::string> cannotTell = std::nullopt) {
    return Error::ofFacts(errc::CompactRefused, kSource,
                          CompactRefusal{.file = name,
                                         .heldElsewhere = !cannotTell,
                                         .cause = cannotTell.value_or(std::string())});
}

// The room VACUUM takes: a copy of the used pages in SQLite's temporary folder, and beside the
// file either the log of the new pages (WAL) or the journal of the old ones.
void checkRoom(Database& database, const std::string& file, const std::string& name) {
    const Room room = database.room();
    const std::string temp = sqliteTempFolder();
    const std::string beside = absoluteFolder(file);
    struct Need {
        std::string folder;
        std::int64_t bytes = 0;
    };
    std::map<dev_t, Need> needs;
    const auto add = [&](const std::string& folder, std::int64_t bytes) {
        struct stat sb {};
        const dev_t dev = ::stat(folder.c_str(), &sb) == 0 ? sb.st_dev : 0;
        Need& need = needs[dev];
        if (need.folder.empty())
            need.folder = folder;
        need.bytes += bytes;
    };
    add(temp, room.usedBytes());
    add(beside, database.wal() ? room.usedBytes() : room.pages * room.pageBytes);
    for (const auto& [dev, need] : needs) {
        struct statvfs vfs {};
        if (::statvfs(need.folder.c_str(), &vfs) != 0)
            continue;
        const std::int64_t free = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
        // A margin for the pages SQLite adds around the copy: a page in a hundred, and a MiB.
        const std::int64_t wanted = need.bytes + need.bytes / 100 + (std::int64_t(1) << 20);
        if (free < wanted)
            throw Error::ofFacts(errc::NoRoomToCompact, kSource,
                                 CompactRoom{.file = name,
                                             .folder = printable(need.folder),
                                             .needed = wanted,
                                             .free = free});
    }
}
} // namespace

Compacted compact(std::shared_ptr<Database>& database,
                  const std::function<std::shared_ptr<Database>(const std::string&)>& reopen,
                  const std::function<bool()>& stopRequested) {
    const std::string path = database->path();
    const std::string name = printable(baseName(path));
    if (!database->wal()) {
        // Under a rollback journal an idle program holds no lock at all; only the kernel knows
        // who has the file open, and it counts our own descriptor too.
        database.reset();
        std::string why;
        const std::optional<bool> open = openAnywhere(resolvedPath(path), &why);
        database = reopen(path);
        if (!open)
            throw refused(name, why);
        if (*open)
            throw refused(name);
    } else if (database->othersMayWrite()) {
        throw refused(name);
    }
    checkRoom(*database, resolvedPath(path), name);
    Compacted c;
    c.before = sizeOf(path);
    c.stopped = (stopRequested && stopRequested()) || !database->vacuum(stopRequested);
    c.after = sizeOf(path);
    return c;
}

} // namespace db

namespace db {

namespace {
// How a b-tree would be laid out anew, as VACUUM writes it: its rows in order, each page filled
// before the next is begun, and the pages above them as few as hold the pointers.
struct Tree {
    std::int64_t cells = 0;         // rows, or index entries
    double cellBytes = 0;           // on a leaf page, with its pointer
    std::int64_t overflowPages = 0; // pages of the parts that do not fit on a leaf
    double interiorCellBytes = 12;  // a child's page number and the key that leads to it
};

std::int64_t pagesOf(const Tree& t, std::int64_t pageBytes) {
    if (t.cells == 0)
        return 1;
    const double leafRoom = double(pageBytes - 8);
    const auto perLeaf = std::max<std::int64_t>(1, std::int64_t(leafRoom / t.cellBytes));
    std::int64_t level = (t.cells + perLeaf - 1) / perLeaf;
    std::int64_t pages = level + t.overflowPages;
    const auto perInterior =
        std::max<std::int64_t>(2, std::int64_t(double(pageBytes - 12) / t.interiorCellBytes));
    while (level > 1) {
        level = (level + perInterior - 1) / perInterior;
        pages += level;
    }
    return pages;
}

// From dbstat: each b-tree's cells and the bytes they take, as they lie now.
std::int64_t packedFromPages(Database& database, std::int64_t pageBytes) {
    struct Seen {
        Tree tree;
        std::int64_t leafPages = 0, leafUnused = 0, interiorPages = 0, interiorUnused = 0,
                     interiorCells = 0;
    };
    std::map<std::string, Seen> trees;
    const auto rs =
        database.OpenRecordset("SELECT name, pagetype, count(*) AS pages, sum(unused) AS unused,"
                               " sum(ncell) AS cells FROM dbstat GROUP BY name, pagetype");
    const Fields f = rs->Fields();
    for (; !rs->AtEnd(); rs->MoveNext()) {
        Seen& s = trees[f.Item("name").Value().bytes()];
        const std::string type = f.Item("pagetype").Value().bytes();
        const std::int64_t pages = f.Item("pages").Value().asInteger();
        const std::int64_t unused = f.Item("unused").Value().asInteger();
        const std::int64_t cells = f.Item("cells").Value().asInteger();
        if (type == "leaf") {
            s.leafPages = pages;
            s.leafUnused = unused;
            s.tree.cells = cells;
        } else if (type == "internal") {
            s.interiorPages = pages;
            s.interiorUnused = unused;
            s.interiorCells = cells;
        } else {
            s.tree.overflowPages = pages;
        }
    }
    std::int64_t packed = 0;
    for (auto& [name, s] : trees) {
        if (s.tree.cells > 0)
            s.tree.cellBytes =
                double(s.leafPages * (pageBytes - 8) - s.leafUnused) / double(s.tree.cells);
        if (s.interiorCells > 0)
            s.tree.interiorCellBytes =
                double(s.interiorPages * (pageBytes - 12) - s.interiorUnused) /
                double(s.interiorCells);
        packed += s.leafPages == 0 && s.tree.overflowPages == 0 ? s.interiorPages
                                                                : pagesOf(s.tree, pageBytes);
    }
    return packed;
}

// The bytes SQLite's record format takes for a value, and for the varint of an integer.
std::string varintBytes(const std::string& x) {
    return "(CASE WHEN " + x + " BETWEEN 0 AND 127 THEN 1 WHEN " + x +
           " BETWEEN 0 AND 16383 THEN 2 WHEN " + x + " BETWEEN 0 AND 2097151 THEN 3 WHEN " + x +
           " BETWEEN 0 AND 268435455 THEN 4 ELSE 9 END)";
}
std::string valueBytes(const std::string& c) {
    // Its serial type in the header, and its body: integers by magnitude (0 and 1 take none).
    return "(CASE typeof(" + c + ") WHEN 'null' THEN 1 WHEN 'integer' THEN 1 + (CASE WHEN " + c +
           " IN (0, 1) THEN 0 WHEN " + c + " BETWEEN -128 AND 127 THEN 1 WHEN " + c +
           " BETWEEN -32768 AND 32767 THEN 2 WHEN " + c +
           " BETWEEN -8388608 AND 8388607 THEN 3 WHEN " + c +
           " BETWEEN -2147483648 AND 2147483647 THEN 4 WHEN " + c +
           " BETWEEN -140737488355328 AND 140737488355327 THEN 6 ELSE 8 END) WHEN 'real' THEN 9 "
           "ELSE " +
           varintBytes("length(CAST(" + c + " AS BLOB)) * 2 + 13") + " + length(CAST(" + c +
           " AS BLOB)) END)";
}

// Without dbstat: each table's rows and each index's entries, from the sizes of their values.
std::int64_t packedFromRows(Database& database, std::int64_t pageBytes) {
    // SQLite keeps a cell's first part on its leaf and the rest on pages of their own once it is
    // larger than this (a table's); an index keeps less of it.
    const double usable = double(pageBytes);
    const double maxTableLocal = usable - 35;
    const double maxIndexLocal = (usable - 12) * 64 / 255 - 23;
    const double minLocal = (usable - 12) * 32 / 255 - 23;
    // A cell of payload bytes: its local part and pointer on the leaf, the rest on pages of its
    // own; head is what comes before the payload (its size and, in a table, the row id).
    const auto cellOf = [&](Tree& t, double payload, double head, double maxLocal) {
        if (t.cells == 0)
            return;
        double local = payload;
        if (payload > maxLocal) {
            const double rest = std::fmod(payload - minLocal, usable - 4);
            local = minLocal + rest <= maxLocal ? minLocal + rest : minLocal;
            t.overflowPages = std::int64_t(std::ceil((payload - local) / (usable - 4))) * t.cells;
            local += 4;
        }
        t.cellBytes = local + head + 2;
    };
    struct Object {
        std::string name, table;
        bool index = false;
    };
    std::vector<Object> objects;
    {
        const auto rs = database.OpenRecordset(
            "SELECT type, name, tbl_name FROM main.sqlite_schema WHERE rootpage > 0");
        const Fields f = rs->Fields();
        for (; !rs->AtEnd(); rs->MoveNext())
            objects.push_back({f.Item("name").Value().bytes(), f.Item("tbl_name").Value().bytes(),
                               f.Item("type").Value().bytes() == "index"});
    }
    const auto text = [](const std::string& s) {
        return Value::of(ValueView(Value::Kind::Text, 0, 0, s));
    };
    std::int64_t packed = 1; // the first page, which holds the schema
    for (const Object& o : objects) {
        // The columns the b-tree holds; a table's INTEGER PRIMARY KEY is its row id, which the
        // record keeps as a null.
        std::vector<std::string> columns;
        bool rowIdAlias = false;
        {
            const auto rs = database.OpenRecordset(
                o.index ? "SELECT name, 0 AS pk, '' AS type FROM pragma_index_info(?1, 'main')"
                        : "SELECT name, pk, upper(type) AS type FROM pragma_table_info(?1, 'main')",
                {text(o.name)});
            const Fields f = rs->Fields();
            int keys = 0;
            std::string keyName;
            for (; !rs->AtEnd(); rs->MoveNext()) {
                if (f.Item("name").Value().kind() != Value::Kind::Text)
                    continue;
                columns.push_back(f.Item("name").Value().bytes());
                if (f.Item("pk").Value().asInteger() > 0) {
                    ++keys;
                    rowIdAlias = f.Item("type").Value().bytes() == "INTEGER";
                    keyName = columns.back();
                }
            }
            if (keys != 1)
                rowIdAlias = false;
            if (rowIdAlias)
                std::erase(columns, keyName);
        }
        // A table without row ids (WITHOUT ROWID) has none to count.
        Tree t;
        double payload = 0, head = 0;
        for (const bool rowIds : {true, false}) {
            std::string record = "1";
            for (const std::string& c : columns)
                record += " + " + valueBytes(quotedIdentifier(c));
            if (rowIdAlias)
                record += " + 1";
            // An index entry ends with the row id, a table's cell begins with it.
            if (o.index && rowIds)
                record += " + " + valueBytes("rowid");
            const std::string ids = !o.index && rowIds ? varintBytes("rowid") : "0";
            try {
                const auto rs = database.OpenRecordset(
                    "SELECT count(*) AS n, total(" + record + ") AS bytes, total(" + ids +
                    ") AS ids FROM main." + quotedIdentifier(o.table));
                const Fields f = rs->Fields();
                t.cells = f.Item("n").Value().asInteger();
                if (t.cells > 0) {
                    payload = f.Item("bytes").Value().asReal() / double(t.cells);
                    head = f.Item("ids").Value().asReal() / double(t.cells);
                }
                break;
            } catch (const Error&) {
                if (!rowIds)
                    throw;
            }
        }
        head += payload < 128 ? 1 : payload < 16384 ? 2 : 3;
        cellOf(t, payload, head, o.index ? maxIndexLocal : maxTableLocal);
        t.interiorCellBytes = o.index ? std::min(t.cellBytes, maxIndexLocal + 4) + 4 : 4 + head + 2;
        packed += pagesOf(t, pageBytes);
    }
    return packed;
}
} // namespace

Reclaimable reclaimable(Database& database, Measure how) {
    const Room room = database.room();
    Reclaimable r;
    std::int64_t packed = 0;
    if (how == Measure::Best) {
        try {
            packed = packedFromPages(database, room.pageBytes);
            r.measured = true;
        } catch (const Error& e) {
            // An SQLite built without the table.
            if (e.primaryCode() != 1)
                throw;
        }
    }
    if (!r.measured)
        packed = packedFromRows(database, room.pageBytes);
    r.bytes = std::max<std::int64_t>(0, (room.pages - packed) * room.pageBytes);
    return r;
}

} // namespace db
