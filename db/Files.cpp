// The file-system helpers of Files.h: plain POSIX calls.

#include "db/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <strings.h>
#include <system_error>

#include "db/Error.h"
#include "db/Printable.h"

namespace db {

namespace {
// stat follows links, so a link to an ordinary file counts as one; a failure of stat reads as no
// ordinary file.
bool isOrdinaryFile(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
} // namespace

// The exact name is tried first because stat needs only search permission on the folder: such a
// file is found even where listing is refused.
std::optional<std::string> findOrdinaryFile(const std::string& dir, const std::string& name) {
    const std::string exact = dir + "/" + name;
    if (isOrdinaryFile(exact))
        return exact;

    std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
    // A folder that is not there holds no file; one that cannot be listed may hold it.
    if (!d && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    if (!d)
        throw Error::ofFacts(errc::FileTestFailed, "FileTest",
                             FolderNotSearched{.folder = dir, .name = name, .error = errno});
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        // An entry with the exact name has already failed the test above, so only the other
        // spellings are candidates.
        if (entry == name || strcasecmp(entry.c_str(), name.c_str()) != 0)
            continue;
        // readdir returns entries in no useful order, so the smallest so far is kept: for
        // "data.db", "DATA.db" beats "Data.db" because 'A' (0x41) sorts before 'a' (0x61).
        if ((!best || entry < *best) && isOrdinaryFile(dir + "/" + entry))
            best = entry;
    }
    if (best)
        return dir + "/" + *best;
    return std::nullopt;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

std::string absoluteFolder(const std::string& path) {
    // Only the folder is resolved, so the file itself need not exist yet, and a link in the last
    // part of the path is not followed.
    return resolvedPath(folderOf(path));
}

// Closing a descriptor drops the POSIX locks this process holds on that file, SQLite's included,
// which matters if the file is already open here.
bool walHeader(const std::string& path) {
    unsigned char header[20] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ::read(fd, header, sizeof header) == sizeof header;
    ::close(fd);
    // The 16 bytes compared include the string's closing zero. Bytes 18 and 19 are the write and
    // read format versions, both 2 in WAL mode. A file shorter than 20 bytes answers false.
    return read && std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 2 &&
           header[19] == 2;
}

std::optional<bool> openAnywhere(const std::string& path, std::string* why) {
    // O_NOFOLLOW makes a link at the path fail to open, which ends as "cannot tell".
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (why)
            *why = std::strerror(errno);
        return std::nullopt;
    }
    std::optional<bool> open;
    // The lease only asks the question, so it is given up at once; holding it would make other
    // openers wait. EAGAIN means that some other descriptor is open, and any other error leaves
    // the answer empty.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        open = false;
    } else if (errno == EAGAIN) {
        open = true;
    } else if (why) {
        *why = std::strerror(errno);
    }
    ::close(fd);
    return open;
}

std::int64_t freeBytes(const std::string& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return error ? -1 : static_cast<std::int64_t>(space.available);
}

std::int64_t fileBytes(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? std::int64_t(sb.st_size) : 0;
}

bool entryExists(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself; when it fails, as in a folder that may not be
    // searched, the answer is false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string utcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[64];
    // strftime returns 0 when the text does not fit in the 64 bytes, which gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

std::string shownOwner(unsigned uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[1024];
    // An unknown uid returns 0 with found left null, so both are checked.
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return printable(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::string shownMode(unsigned mode) {
    char text[8];
    // The mask drops the file type and keeps the set-id and sticky bits: 0104755 becomes "4755".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::string sqliteTempFolder() {
    const auto usable = [](const char* dir) {
        struct stat sb {};
        return dir && *dir && ::stat(dir, &sb) == 0 && S_ISDIR(sb.st_mode) &&
               ::access(dir, W_OK | X_OK) == 0;
    };
    // The order decides, since the first usable folder wins; an unset or empty variable is passed
    // over.
    const char* const candidates[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"),
                                      "/var/tmp", "/usr/tmp", "/tmp"};
    for (const char* dir : candidates)
        if (usable(dir))
            return dir;
    return ".";
}

std::string fileUri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        // '%', '?' and '#' have meanings of their own in a URI, so every byte outside this set is
        // escaped: "/a b.db" with "mode=ro" gives "file:/a%20b.db?mode=ro". The unsigned cast
        // keeps bytes above 127 valid for isalnum.
        if (std::isalnum(b) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            appendHex(uri, std::string_view(&c, 1));
        }
    }
    return uri + "?" + query;
}

} // namespace db
