// VAVEZuzOdudivu-sample FILE [options]: writes a sample card database for the demo, the tests
// and the benchmark. See usage() for the options.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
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
};

void usage() {
    std::cerr << "usage: VAVEZuzOdudivu-sample FILE [--cards N] [--orphans N] "
                 "[--picture-bytes N]\n"
                 "         [--missing-every K] [--awkward] [--seed S] [--journal wal|delete]\n"
                 "         [--schema reference|nocase|noindex]\n"
                 "Writes a new card database: N cards named card0000000.. with one picture "
                 "each, and orphan\npictures interleaved among them in name order. FILE must "
                 "not exist.\n";
}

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

bool parse(int argc, char** argv, Options& o) {
    if (argc < 2)
        return false;
    o.path = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](long& out) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            out = std::strtol(argv[++i], &end, 10);
            return end && *end == '\0' && out >= 0;
        };
        long seed = 0;
        if (a == "--cards"           ? !number(o.cards)
            : a == "--orphans"       ? !number(o.orphans)
            : a == "--picture-bytes" ? !number(o.pictureBytes)
            : a == "--missing-every" ? !number(o.missingEvery)
            : a == "--seed"          ? !number(seed)
                                     : false)
            return false;
        if (a == "--seed")
            o.seed = static_cast<unsigned>(seed);
        else if (a == "--awkward")
            o.awkward = true;
        else if (a == "--journal" && i + 1 < argc)
            o.journal = argv[++i];
        else if (a == "--schema" && i + 1 < argc)
            o.schema = argv[++i];
        else if (a.rfind("--", 0) == 0 && a != "--cards" && a != "--orphans" &&
                 a != "--picture-bytes" && a != "--missing-every" && a != "--seed")
            return false;
    }
    return (o.journal == "wal" || o.journal == "delete") &&
           (o.schema == "reference" || o.schema == "nocase" || o.schema == "noindex");
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(o.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail(db, "open " + o.path);
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    exec(db, "BEGIN");
    const int tables = [&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &st, nullptr);
        sqlite3_step(st);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }();
    if (tables != 0) {
        std::cerr << "VAVEZuzOdudivu-sample: " << o.path << " already holds tables\n";
        return 1;
    }
    const std::string collate = o.schema == "nocase" ? " COLLATE NOCASE" : "";
    exec(db, "CREATE TABLE Card_Info (Card_Name TEXT" + collate + " PRIMARY KEY, Card_Text TEXT)");
    exec(db, "CREATE TABLE Card_Picture (Picture_ID INTEGER PRIMARY KEY, Card_Name TEXT" + collate +
                 ", Picture BLOB)");
    if (o.schema != "noindex")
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
    std::shuffle(pictures.begin(), pictures.end(), rng);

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
