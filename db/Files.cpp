#include "db/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <strings.h>

#include "db/Error.h"

namespace db {

namespace {
bool isOrdinaryFile(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
} // namespace

std::optional<std::string> findOrdinaryFile(const std::string& dir, const std::string& name) {
    const std::string exact = dir + "/" + name;
    if (isOrdinaryFile(exact))
        return exact;

    std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
    if (!d)
        throw Error(errc::FileTestFailed, "FileTest",
                    "Could not search the folder " + dir + " for " + name + ": " +
                        std::strerror(errno) + ".");
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry == name || strcasecmp(entry.c_str(), name.c_str()) != 0)
            continue;
        if ((!best || entry < *best) && isOrdinaryFile(dir + "/" + entry))
            best = entry;
    }
    if (best)
        return dir + "/" + *best;
    return std::nullopt;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace db
