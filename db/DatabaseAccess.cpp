// The checks of DatabaseAccess.h: asked as the effective user, of the file a link leads to.

#include "db/DatabaseAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "db/Error.h"
#include "db/Files.h"

namespace db::access {

namespace {
const std::string kSource = "Database";

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}
} // namespace

void refuseUnwritableFilesBeside(const std::string& target, const std::string& name) {
    std::vector<std::string> foreign, readOnly;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string file = target + suffix;
        struct stat sb {};
        if (::stat(file.c_str(), &sb) != 0 ||
            ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0)
            continue;
        (sb.st_uid != ::geteuid() ? foreign : readOnly).push_back(baseName(file));
    }
    if (!foreign.empty())
        throw Error(errc::DatabaseReadOnly, kSource,
                    name + " can only be read: the files beside it (" + joined(foreign) +
                        ") belong to another user.");
    if (!readOnly.empty())
        throw Error(errc::DatabaseReadOnly, kSource,
                    name + " can only be read: the files beside it (" + joined(readOnly) +
                        ") can only be read.");
}

} // namespace db::access
