#include "tools/SampleFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/Error.h"
#include "db/Sqlite.h"
#include "policy/Messages.h"

namespace sample {

namespace {

namespace sqlite = db::sqlite;

constexpr const char* kSource = "VAVEZuzOdudivu-sample";

// An engine failure is worded "what: the engine's words."; this tool has always printed it
// without the full stop. Its own words (a path among them) go out as the bytes they are.
[[noreturn]] void fail(const db::Error& e) {
    std::string said = e.facts().has_value() ? messages::words(e).toStdString() : e.description();
    if (!said.empty() && said.back() == '.')
        said.pop_back();
    std::cerr << "VAVEZuzOdudivu-sample: " << said << '\n';
    std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
    sqlite::run(db, sql, kSource, sql);
}

struct Inserter {
    sqlite::Statement st;
    Inserter(sqlite3* db, const char* sql) : st(db, sql, kSource, sql) {}
    void run(const std::string* name, const std::string* blob = nullptr) {
        const db::ValueView nameView =
            name ? db::ValueView(db::Value::Kind::Text, 0, 0, *name) : db::ValueView();
        if (blob)
            st.bindViews({nameView, db::ValueView(db::Value::Kind::Blob, 0, 0, *blob)});
        else
            st.bindViews({nameView});
        st.step("insert");
        st.reset();
    }
};

std::string cardName(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "card%07ld", i);
    return buf;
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

int write(const Options& o) {
    sqlite::ConnectionPtr conn = sqlite::openConnection(
        o.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kSource, "open " + o.path);
    sqlite3* db = conn.get();
    // A new file of our own, written without a journal for speed: the defensive setting would
    // quietly keep the journal on.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    // Asked before anything is set: a file it refuses keeps its journal mode and all else.
    const std::int64_t tables = [&] {
        sqlite::Statement st(db, "SELECT count(*) FROM sqlite_schema", kSource, "read " + o.path);
        st.step("read " + o.path);
        return st.columnInt(0);
    }();
    if (tables != 0) {
        std::cerr << "VAVEZuzOdudivu-sample: " << o.path << " already holds tables\n";
        // Closed as it goes, so that a WAL file's log and index go as they came.
        return 1;
    }
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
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
    // Orphans sort right after the card they are named from, spread over the whole name range,
    // or all after the one card in the middle.
    for (long j = 0; j < o.orphans; ++j) {
        const long k = o.clustered ? o.cards / 2 : o.cards ? j * o.cards / o.orphans : j;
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
    if (sqlite3_close(conn.release()) != SQLITE_OK) {
        std::cerr << "VAVEZuzOdudivu-sample: close: \n";
        return 1;
    }
    return 0;
}

} // namespace

int make(const Options& o) {
    try {
        return write(o);
    } catch (const db::Error& e) {
        fail(e);
    }
}

} // namespace sample
