#pragma once

#include <QString>

#include <string>

// What the file system says of the folder the cleaner searched and of its two files, looked at
// once before a text about them is built: the texts are made from these facts alone, so that
// they can be built (and tested) for any state of the folder without making it.
struct FolderFacts {
    int folderError = 0; // the errno of looking at the folder; 0: it is there
    bool folderIsDirectory = true;
    bool folderWritable = true; // as this process may write, which is what SQLite meets
    struct File {
        std::string path;     // as the file test found it, else where it would be
        bool found = false;   // the file test found an ordinary file (or a link to one)
        bool readable = true; // as this process may read it
        bool writable = true;
        QString owner;     // "name (uid N)", or "uid N" for a uid without a name
        unsigned mode = 0; // its permission bits
    };
    File database;
    File workgroup;
    QString you; // the user the cleaner runs as, as File::owner
};

// Looks at the folder and at the card database and workgroup file in it.
FolderFacts lookAt(const std::string& folder);
