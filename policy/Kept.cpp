/*
 * Lists, finds, opens and restores recovery files, opening them with the cleaner's own maker name
 * and the recovery key from the settings. filesOf() opens the candidates in a folder and keeps
 * those whose rows came from the given database. located() turns a name from the user into a path,
 * and putBack() opens a file with the caller's stop test and hands it to the restore.
 */
#include "policy/Kept.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "clean/CardSchema.h"
#include "clean/Keep.h"
#include "db/Database.h"
#include "db/RecoveryFile.h"
#include "policy/Settings.h"

namespace kept {

namespace {
// stat() follows links, so a link to an ordinary file counts as one.
bool ordinaryFile(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}
} // namespace

std::vector<File> filesOf(db::Database& database, const std::string& folder) {
    std::vector<File> files;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return files;
    const std::string maker = clean::cardDatabase().opener;
    const std::optional<std::string> key = settings::recoveryKey(false);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // The part files of a press cut short hold no rows.
        if (!name.ends_with(".sqlite"))
            continue;
        const std::string path = folder + "/" + name;
        if (!ordinaryFile(path))
            continue;
        // Caught file by file, so that one that cannot be opened does not end the listing.
        try {
            const auto file = db::RecoveryFile::open(path, false, maker, key);
            // Told apart as a restore tells them apart.
            if (!clean::keptFrom(database, *file).same())
                continue;
            files.push_back({path, file->made(), file->rowCount()});
        } catch (const db::Error&) {
            // Not one of ours, or not readable: nothing to put back from it here.
        }
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        // ISO 8601 times in UTC sort as text in the order of time; the path settles a tie.
        return a.made != b.made ? a.made > b.made : a.path > b.path;
    });
    return files;
}

std::string located(const std::string& file, const std::string& keptFolder) {
    if (file.find('/') != std::string::npos || ordinaryFile(file))
        return file;
    // When the name is in neither place it comes back as given, so that a later error names what
    // the user typed.
    const std::string there = keptFolder + "/" + file;
    return ordinaryFile(there) ? there : file;
}

std::unique_ptr<db::RecoveryFile> open(const std::string& file, std::function<bool()> stop) {
    return db::RecoveryFile::open(file, false, clean::cardDatabase().opener,
                                  settings::recoveryKey(false), std::move(stop));
}

clean::RestoreResult putBack(db::Database& database, const std::string& file,
                             const clean::RestoreHooks& hooks) {
    const auto kept = open(file, hooks.stopRequested);
    return clean::restoreKept(database, *kept, hooks);
}

} // namespace kept
