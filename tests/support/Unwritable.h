#pragma once

// Scopes that take rights away from the code under test: files of another user, and a file
// that it can only read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fixtures {

// Files of another user, for a test run by root: the files the code under test should own are
// handed to "nobody", and the scope then runs with that effective user, so that whatever stays
// root's is another user's. Without root there is no other user to be; holds() says so.
class AsNobody {
public:
    AsNobody() : asRoot_(::geteuid() == 0) {}
    ~AsNobody() { leave(); }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    bool holds() const { return asRoot_; }
    // Before enter(): the file or folder becomes nobody's.
    void own(const std::string& path) const {
        if (asRoot_)
            (void)::chown(path.c_str(), kNobody, kNobody);
    }
    void enter() { entered_ = asRoot_ && ::seteuid(kNobody) == 0; }
    // Hands these paths to nobody and enters; the folder becomes searchable, since nobody must
    // reach what lies in it.
    void enterOwning(const std::string& folder, const std::vector<std::string>& owned) {
        ::chmod(folder.c_str(), 0755);
        for (const auto& path : owned)
            own(path);
        enter();
    }
    void leave() {
        if (entered_)
            (void)::seteuid(0);
        entered_ = false;
    }

private:
    static constexpr uid_t kNobody = 65534;
    bool asRoot_;
    bool entered_ = false;
};

// Mode bits alone do not stop root, so under root the scope runs with the effective user
// "nobody" (the real user stays root, which brings the rights back at the end). The folder is
// left writable or made read-only as asked, since SQLite needs to create files beside a
// database in WAL mode.
class Unwritable {
public:
    Unwritable(const std::string& folder, const std::string& file, bool folderWritable)
        : folder_(folder), file_(file) {
        ::chmod(file_.c_str(), 0444);
        ::chmod(folder_.c_str(), folderWritable ? 0777 : 0555);
        nobody_.enter();
    }
    ~Unwritable() {
        nobody_.leave();
        ::chmod(folder_.c_str(), 0700);
        ::chmod(file_.c_str(), 0600);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    // The file can be read and not written now, and the folder can be searched; when not, the
    // test has no read-only file to show anything with.
    bool holds() const {
        return ::faccessat(AT_FDCWD, file_.c_str(), R_OK, AT_EACCESS) == 0 &&
               ::faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0;
    }

    // Makes another file of the folder readable while the scope runs as "nobody".
    static void shareForReading(const std::string& file) { ::chmod(file.c_str(), 0644); }

private:
    std::string folder_;
    std::string file_;
    AsNobody nobody_;
};

} // namespace fixtures
