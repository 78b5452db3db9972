// The checks of DatabaseAccess.h: asked as the effective user, of the file a link leads to.

#include "db/DatabaseAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"

namespace db::access {

namespace {
// Looks at the files SQLite may keep beside a database and throws one error that lists the
// existing ones this user cannot write, grouped by whether another user owns them.
const std::string kSource = "Database";
} // namespace

void refuseUnwritableFilesBeside(const std::string& target, const std::string& name) {
    std::vector<std::string> foreign, readOnly;
    // The suffix follows the whole file name, so data.db gives data.db-wal. All three are looked
    // at before anything is thrown, so one error can name several files.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string file = target + suffix;
        struct stat sb {};
        // A file that stat cannot find is passed over, as a database at rest often has none of
        // these.
        if (::stat(file.c_str(), &sb) != 0 ||
            ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0)
            continue;
        (sb.st_uid != ::geteuid() ? foreign : readOnly).push_back(baseName(file));
    }
    using What = ReadOnlyFacts::What;
    // Another user's files are reported first and alone: with a foreign -wal and an own read-only
    // -shm, the error names only the -wal.
    if (!foreign.empty())
        throw Error::ofFacts(
            errc::DatabaseReadOnly, kSource,
            ReadOnlyFacts{.what = What::BesideForeign, .file = name, .beside = foreign});
    if (!readOnly.empty())
        throw Error::ofFacts(
            errc::DatabaseReadOnly, kSource,
            ReadOnlyFacts{.what = What::BesideReadOnly, .file = name, .beside = readOnly});
}

} // namespace db::access
