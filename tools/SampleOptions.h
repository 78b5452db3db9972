#pragma once

// The sample maker's command line: which sample card database to write.

#include <string>

namespace sample {

struct Options {
    std::string path;
    long cards = 20;
    long orphans = 5;
    long pictureBytes = 100;
    long missingEvery = 0;  // one card in this many has no picture; 0: every card has one
    bool clustered = false; // the orphans together in the name order, not spread through it
    bool awkward = false;
    unsigned seed = 1;
    std::string journal = "wal";
    std::string schema = "reference";
    std::string order = "shuffled";
};

// The layouts a card application has been seen to give its tables.
struct Schema {
    const char* name;
    bool caseBlind;       // Card_Name is COLLATE NOCASE in both tables
    bool cardKey;         // Card_Info's Card_Name is its primary key
    bool picturesIndexed; // Card_Picture has an index on Card_Name
};
// The layout of that name, or nothing.
const Schema* schemaNamed(const std::string& name);

// Reads the options into o; returns -1 to go on, else the exit status of commandline::parse().
int parse(int argc, char** argv, Options& o);

} // namespace sample
