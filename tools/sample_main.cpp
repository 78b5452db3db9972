// VAVEZuzOdudivu-sample FILE [options]: writes a sample card database for the demo, the tests
// and the benchmark. See usageText for the options.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct Options {
    std::string path;
    long cards = 20;
    long orphans = 5;
    long pictureBytes = 100;
    long missingEvery = 0; // one card in this many has no picture; 0: every card has one
    bool awkward = false;
    unsigned seed = 1;
    std::string journal = "wal";
    std::string schema = "reference";
    std::string order = "shuffled";
};

const char* const usageText =
    "usage: VAVEZuzOdudivu-sample FILE [--cards N] [--orphans N] [--picture-bytes N]\n"
    "         [--missing-every K] [--awkward] [--seed S] [--journal wal|delete]\n"
    "         [--schema reference|nocase|noindex|nocase-noindex|half-indexed]\n"
    "         [--order shuffled|name]\n"
    "       VAVEZuzOdudivu-sample --help | --version\n"
    "Writes a new card database: N cards named card0000000.. with one picture each, and orphan\n"
    "pictures interleaved among them in name order. FILE must not exist.\n"
    "  --schema nocase          Card_Name is case-blind (COLLATE NOCASE) in both tables\n"
    "  --schema noindex         no index on Card_Picture.Card_Name\n"
    "  --schema nocase-noindex  case-blind, no key on Card_Info, no index on Card_Picture\n"
    "  --schema half-indexed    case-blind, no key on Card_Info, Card_Picture indexed\n"
    "  --order name             rows stored in name order, the orphan pictures after the others\n"
    "                           (default: pictures stored in no particular order)\n";

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    std::cerr << "VAVEZuzOdudivu-sample: " << what << ": " << (db ? sqlite3_errmsg(db) : "")
              << '\n';
    std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

struct Inserter {
    sqlite3* db;
    sqlite3_stmt* st = nullptr;
    Inserter(sqlite3* d, const char* sql) : db(d) {
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            fail(db, sql);
    }
    ~Inserter() { sqlite3_finalize(st); }
    void run(const std::string* name, const std::string* blob = nullptr) {
        if (name)
            sqlite3_bind_text(st, 1, name->data(), static_cast<int>(name->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 1);
        if (blob)
            sqlite3_bind_blob(st, 2, blob->data(), static_cast<int>(blob->size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            fail(db, "insert");
        sqlite3_reset(st);
    }
};

std::string cardName(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "card%07ld", i);
    return buf;
}

// The layouts a card application has been seen to give its tables.
struct Schema {
    const char* name;
    bool caseBlind;       // Card_Name is COLLATE NOCASE in both tables
    bool cardKey;         // Card_Info's Card_Name is its primary key
    bool picturesIndexed; // Card_Picture has an index on Card_Name
};
constexpr Schema kSchemas[] = {{"reference", false, true, true},
                               {"nocase", true, true, true},
                               {"noindex", false, true, false},
                               {"nocase-noindex", true, false, false},
                               {"half-indexed", true, false, true}};

const Schema* schemaNamed(const std::string& name) {
    for (const Schema& s : kSchemas)
        if (name == s.name)
            return &s;
    return nullptr;
}

enum class Parsed { run, help, version, refused };

Parsed parse(int argc, char** argv, Options& o) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](long& out) {
            std::string text;
            if (!value(text))
                return false;
            char* end = nullptr;
            out = std::strtol(text.c_str(), &end, 10);
            return !text.empty() && *end == '\0' && out >= 0;
        };
        long seed = 0;
        bool ok = true;
        if (a == "--help")
            help = true;
        else if (a == "--version")
            version = true;
        else if (a == "--cards")
            ok = number(o.cards);
        else if (a == "--orphans")
            ok = number(o.orphans);
        else if (a == "--picture-bytes")
            ok = number(o.pictureBytes);
        else if (a == "--missing-every")
            ok = number(o.missingEvery);
        else if (a == "--seed")
            ok = number(seed) && (o.seed = static_cast<unsigned>(seed), true);
        else if (a == "--awkward")
            o.awkward = true;
        else if (a == "--journal")
            ok = value(o.journal);
        else if (a == "--schema")
            ok = value(o.schema);
        else if (a == "--order")
            ok = value(o.order);
        // A word that looks like an option is never taken for the file to write.
        else if (a.empty() || a[0] == '-' || !o.path.empty())
            ok = false;
        else
            o.path = a;
        if (!ok)
            return Parsed::refused;
    }
    if (help)
        return Parsed::help;
    if (version)
        return Parsed::version;
    const bool known = (o.journal == "wal" || o.journal == "delete") && schemaNamed(o.schema) &&
                       (o.order == "shuffled" || o.order == "name");
    return known && !o.path.empty() ? Parsed::run : Parsed::refused;
}

// The order of the column's own collation: case-blind columns compare ASCII letters folded.
std::string collationKey(const std::string& name, bool caseBlind) {
    std::string key = name;
    if (caseBlind)
        for (auto& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A file written in the statement's best order: cards by name, then the pictures of cards by
// name and the orphan pictures by name after them.
void sortByName(std::vector<std::string>& cards, std::vector<std::string>& pictures,
                bool caseBlind) {
    const auto byName = [caseBlind](const std::string& a, const std::string& b) {
        return caseBlind ? collationKey(a, true) < collationKey(b, true) : a < b;
    };
    std::stable_sort(cards.begin(), cards.end(), byName);
    std::unordered_set<std::string> known;
    for (const auto& c : cards)
        known.insert(collationKey(c, caseBlind));
    const auto orphansFrom =
        std::stable_partition(pictures.begin(), pictures.end(), [&](const std::string& p) {
            return known.count(collationKey(p, caseBlind)) != 0;
        });
    std::stable_sort(pictures.begin(), orphansFrom, byName);
    std::stable_sort(orphansFrom, pictures.end(), byName);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    switch (parse(argc, argv, o)) {
    case Parsed::help:
        std::cout << usageText;
        return 0;
    case Parsed::version:
        std::cout << "VAVEZuzOdudivu-sample 1.00\n";
        return 0;
    case Parsed::refused:
        std::cerr << usageText;
        return 2;
    case Parsed::run:
        break;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(o.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail(db, "open " + o.path);
    // Asked before anything is set: a file it refuses keeps its journal mode and all else.
    const int tables = [&] {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &st, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(st) != SQLITE_ROW) {
            sqlite3_finalize(st);
            fail(db, "read " + o.path);
        }
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }();
    if (tables != 0) {
        std::cerr << "VAVEZuzOdudivu-sample: " << o.path << " already holds tables\n";
        // Closed, so that a WAL file's log and index go as they came.
        sqlite3_close(db);
        return 1;
    }
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    exec(db, "BEGIN");
    const Schema& schema = *schemaNamed(o.schema);
    const bool caseBlind = schema.caseBlind;
    const std::string collate = caseBlind ? " COLLATE NOCASE" : "";
    exec(db, "CREATE TABLE Card_Info (Card_Name TEXT" + collate +
                 (schema.cardKey ? " PRIMARY KEY" : "") + ", Card_Text TEXT)");
    exec(db, "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT" + collate +
                 ", Picture BLOB)");
    if (schema.picturesIndexed)
        exec(db, "CREATE INDEX Card_Picture_Card_Name ON Card_Picture (Card_Name)");

    std::mt19937 rng(o.seed);
    std::vector<std::string> cards, pictures;
    for (long i = 0; i < o.cards; ++i) {
        cards.push_back(cardName(i));
        if (o.missingEvery == 0 || i % o.missingEvery != o.missingEvery - 1)
            pictures.push_back(cards.back());
    }
    // Orphans sort right after the card they are named from, spread over the whole name range.
    for (long j = 0; j < o.orphans; ++j) {
        const long k = o.cards ? j * o.cards / o.orphans : j;
        char buf[48];
        std::snprintf(buf, sizeof buf, "card%07ld-orphan%06ld", k, j);
        pictures.emplace_back(buf);
    }
    if (o.awkward) {
        for (const char* c : {"O'Brien's card", "dorvelap18914aks", "lonely card", "two pictures",
                              "Case", "say \"cheese\""})
            cards.emplace_back(c);
        for (const char* p : {"O'Brien's card", "dorvelap18914aks", "dorvelap1891aks", "it's gone",
                              "twice orphan", "twice orphan", "two pictures", "two pictures",
                              "Case", "case", "say \"cheese\"", "'; DROP TABLE Card_Info; --"})
            pictures.emplace_back(p);
    }
    // Pictures arrive over time in no particular order; so they are stored here.
    // Shuffled in either order, so that a name-ordered file holds the same picture bytes.
    std::shuffle(pictures.begin(), pictures.end(), rng);
    if (o.order == "name")
        sortByName(cards, pictures, caseBlind);

    std::string blob(static_cast<std::size_t>(o.pictureBytes), '\0');
    for (auto& b : blob)
        b = static_cast<char>(rng());
    {
        Inserter card(db, "INSERT INTO Card_Info (Card_Name) VALUES (?1)");
        for (const auto& c : cards)
            card.run(&c);
        Inserter picture(db, "INSERT INTO Card_Picture (Card_Name, Picture) VALUES (?1, ?2)");
        for (const auto& p : pictures)
            picture.run(&p, &blob);
        if (o.awkward)
            picture.run(nullptr, &blob); // a picture row without a card name
    }
    exec(db, "COMMIT");
    exec(db, "PRAGMA journal_mode=" + o.journal);
    if (sqlite3_close(db) != SQLITE_OK)
        fail(nullptr, "close");
    return 0;
}
