/*
 * Asks the file system once about a folder and the two files in it and returns the answers as
 * plain values. Failures become values too: an errno for the folder, found = false for a file.
 */
#include "policy/FolderFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "db/Error.h"
#include "db/Files.h"
#include "policy/Names.h"

namespace {

QString userName(uid_t uid) {
    return QString::fromStdString(db::shownOwner(uid));
}

// As this process may, which is what SQLite meets.
bool may(const std::string& path, int what) {
    return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0;
}

FolderFacts::File lookAtFile(const std::string& folder, const char* name) {
    FolderFacts::File file;
    file.path = folder + "/" + name;
    // A search that throws leaves found false, as a missing file does.
    try {
        if (const std::optional<std::string> found = db::findOrdinaryFile(folder, name)) {
            file.path = *found;
            file.found = true;
        }
    } catch (const db::Error&) {
    }
    struct stat sb {};
    // Without a file that stat() can see, owner, mode and readable keep their defaults.
    if (file.found && ::stat(file.path.c_str(), &sb) == 0) {
        file.owner = userName(sb.st_uid);
        file.mode = sb.st_mode & 07777;
        file.readable = may(file.path, R_OK);
    }
    // Asked at the expected path even when no file was found; with nothing there the answer is
    // false.
    file.writable = may(file.path, W_OK);
    return file;
}

} // namespace

FolderFacts lookAt(const std::string& folder) {
    FolderFacts facts;
    struct stat sb {};
    if (::stat(folder.c_str(), &sb) != 0)
        facts.folderError = errno;
    else
        facts.folderIsDirectory = S_ISDIR(sb.st_mode);
    facts.folderWritable = may(folder, W_OK);
    facts.database = lookAtFile(folder, names::kDatabaseFile);
    facts.workgroup = lookAtFile(folder, names::kWorkgroupFile);
    facts.you = userName(::geteuid());
    return facts;
}
