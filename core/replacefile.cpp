#include "replacefile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "regularfile.h"

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int to)
    {
        if (fd >= 0)
            ::close(fd);
        fd = to;
    }
    int fd;
};

// The kernel's limit on the links one name may pass through.
constexpr int maxLinks = 40;

// fs.protected_symlinks as it is now; a setting that cannot be read counts
// as on, the safer guess.
bool linksProtected()
{
    const Descriptor setting(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    char text[16];
    const ssize_t n = setting.fd < 0 ? -1 : ::read(setting.fd, text, sizeof text - 1);
    if (n <= 0)
        return true;
    text[n] = '\0';
    return std::strtol(text, nullptr, 10) != 0;
}

// The kernel's rule for a link at the end of a name: in a sticky
// world-writable directory it is followed only if it belongs to the user or
// to the directory's owner.
bool mayFollow(int dir, uid_t linkOwner)
{
    struct stat st;
    if (fstat(dir, &st) != 0)
        return false;
    return linkOwner == geteuid() || (st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
           linkOwner == st.st_uid;
}

// Splits text (a name, or a link's target) as the kernel does: the kernel
// opens the directory part from base, and last is the part after it.  Fails
// where the kernel would, with EISDIR where the end is no name a file could be
// created under ("/", ".", "..", a trailing slash).
bool lookUpDirectory(int base, const std::string& text, Descriptor& dir, std::string& last)
{
    if (text.empty()) {
        errno = ENOENT;
        return false;
    }
    if (text.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::size_t end = text.find_last_not_of('/');
    end = end == std::string::npos ? 0 : end + 1;
    const std::size_t start = end == 0 ? 0 : text.rfind('/', end - 1) + 1;
    // Opened as "dir/." and never as "dir/": the kernel applies its rules for
    // links at the end of a name to the last part of every lookup, so a
    // linked directory as "L/" could be refused where "L/pic.png" is not.
    const std::string part = (start == 0 ? std::string(end == 0 ? "/" : "") : text.substr(0, start)) + '.';
    dir.reset(openat(base, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return false;
    last = text.substr(start, end - start);
    if (last.empty() || last == "." || last == ".." || end < text.size()) {
        // The kernel looks in the directory before it says so.
        struct stat st;
        if (fstatat(dir.fd, ".", &st, 0) == 0)
            errno = EISDIR;
        return false;
    }
    return true;
}

// Attributes that keep a file, or a directory's entries, from being removed.
bool hasAttribute(int dir, const char* name, std::uint64_t attributes)
{
    struct statx sx;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH), 0, &sx) != 0)
        return false;
    return (sx.stx_attributes & sx.stx_attributes_mask & attributes) != 0;
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    // A short write sets no error; the next one tells the reason.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Gives the unnamed file fd the name in dir.
bool nameUnnamed(int fd, int dir, const char* name)
{
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int reason = errno;
    // Without /proc, the descriptor itself (a privilege on older kernels).
    if (reason == ENOENT && linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
        return true;
    errno = reason;
    return false;
}

// A short name of its own beside the target: one built from the target's
// name could be too long for the file system.  For a named file, create()
// creates it; for an unnamed one it gives it the name.
template <class Create>
bool pickTemporaryName(char (&temp)[32], Create create)
{
    std::minstd_rand pick(static_cast<std::uint_fast32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
    for (int tries = 0;; ++tries) {
        std::snprintf(temp, sizeof temp, ".replace-%08lx", static_cast<unsigned long>(pick()));
        if (create(temp))
            return true;
        if (errno != EEXIST || tries == 100)
            return false;
    }
}

// The old file's group where the user may give it (a member of it), and
// for root its owner too; where not, the new file stays the user's.
void keepOwnership(int fd, const struct stat& old)
{
    const int failed = fchown(fd, geteuid() == 0 ? old.st_uid : uid_t(-1), old.st_gid);
    static_cast<void>(failed);
}

const char accessAcl[] = "system.posix_acl_access";

// The access ACL of the file open as reached (an O_PATH descriptor): its
// bytes, or empty where it has none or the file system keeps none.
bool readAccessAcl(int reached, std::string& acl)
{
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", reached);
    for (;;) {
        ssize_t n = getxattr(proc, accessAcl, nullptr, 0);
        if (n >= 0) {
            acl.resize(std::size_t(n));
            n = getxattr(proc, accessAcl, acl.data(), acl.size());
        }
        if (n >= 0) {
            acl.resize(std::size_t(n));
            return true;
        }
        if (errno == ENODATA || errno == EOPNOTSUPP) {
            acl.clear();
            return true;
        }
        if (errno != ERANGE)  // ERANGE: it grew meanwhile
            return false;
    }
}

// Gives the new file exactly the old one's access ACL, or none: a new file
// takes the directory's default ACL, which could open it to users the old
// one was closed to.
bool keepAccessAcl(int fd, const std::string& acl)
{
    if (!acl.empty())
        return fsetxattr(fd, accessAcl, acl.data(), acl.size(), 0) == 0;
    return fremovexattr(fd, accessAcl) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What one attempt gives when the name changed under it: another save made
// it, or a link turned into a file or back.
constexpr int lookAgain = -100;
constexpr int attempts = 16;

// Where the name leads by its links at the end, followed here from
// descriptors so that the rule on links applies: the directory, the last
// part there and, where that exists, what it is (links not followed).
struct Target {
    Descriptor dir;
    std::string last;
    bool exists = false;
    struct stat st = {};
};

int findTarget(const char* name, Target& t)
{
    if (!lookUpDirectory(AT_FDCWD, name, t.dir, t.last))
        return -1;
    int protectedLinks = -1;  // read at the first link
    for (int links = 0;; ++links) {
        if (fstatat(t.dir.fd, t.last.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return 0;
        }
        if (links == maxLinks) {
            errno = ELOOP;
            return -1;
        }
        if (protectedLinks < 0)
            protectedLinks = linksProtected();
        if (protectedLinks && !mayFollow(t.dir.fd, t.st.st_uid)) {
            errno = EACCES;
            return -1;
        }
        char target[PATH_MAX];
        const ssize_t n = readlinkat(t.dir.fd, t.last.c_str(), target, sizeof target);
        if (n < 0)
            return errno == EINVAL || errno == ENOENT ? lookAgain : -1;
        if (n == ssize_t(sizeof target)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        Descriptor next;
        if (!lookUpDirectory(t.dir.fd, std::string(target, std::size_t(n)), next, t.last))
            return -1;
        t.dir.reset(next.fd);
        next.fd = -1;
    }
}

// The kernel's own lookup of the name, links followed, decides: it must
// reach the very file found (or, for a name with no file yet, fail with
// ENOENT alone), so that every rule of the kernel's walk holds as the kernel
// applies it.  reached keeps what it reached; nameless says that it is a
// file no directory holds (a deleted one, a memfd, a pipe) reached through
// one of /proc's links.
int confirm(const char* name, const Target& t, Descriptor& reached, bool& nameless)
{
    nameless = false;
    reached.reset(openat(AT_FDCWD, name, O_PATH | O_CLOEXEC));
    if (reached.fd < 0) {
        if (errno != ENOENT)
            return -1;
        return t.exists ? lookAgain : 0;
    }
    struct stat k;
    if (fstat(reached.fd, &k) != 0)
        return -1;
    if (t.exists && sameFile(k, t.st))
        return 0;
    // Either the name changed meanwhile, or it leads through one of /proc's
    // links to a file no directory holds (or to one removed meanwhile).
    nameless = k.st_nlink == 0 || (!S_ISREG(k.st_mode) && !S_ISDIR(k.st_mode));
    return lookAgain;
}

// What a replaced file passes on to the one that takes its place.
struct Kept {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string acl;
    bool operator==(const Kept& o) const { return mode == o.mode && uid == o.uid && gid == o.gid && acl == o.acl; }
};

// Refuses what open() for writing would refuse, or what could not be put
// back; for a file to replace, tells what it passes on.
int checkTarget(const Target& t, int reached, Kept& kept)
{
    const struct stat& st = t.st;
    if (t.exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (t.exists && !S_ISREG(st.st_mode))
        return replaceFileNotRegular;
    // A file its owner made read-only stays, as open() for writing would
    // leave it.
    if (t.exists && faccessat(t.dir.fd, t.last.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    // Nothing is created in a directory that has been removed.
    struct stat here;
    if (fstat(t.dir.fd, &here) != 0)
        return -1;
    if (here.st_nlink == 0) {
        errno = ENOENT;
        return -1;
    }
    // Neither the old file nor its entry could be removed: refused before
    // anything is written that could not be removed either.
    if ((t.exists && (hasAttribute(t.dir.fd, "", STATX_ATTR_APPEND) ||
                      hasAttribute(t.dir.fd, t.last.c_str(), STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE))) ||
        hasAttribute(t.dir.fd, "", STATX_ATTR_IMMUTABLE)) {
        errno = EPERM;
        return -1;
    }
    if (t.exists) {
        kept.mode = st.st_mode & 0777;
        kept.uid = st.st_uid;
        kept.gid = st.st_gid;
        if (!readAccessAcl(reached, kept.acl))
            return -1;
    }
    return 0;
}

// The bytes in a file of their own, written and synced in the target's
// directory before they take the name's place.  Kept across attempts while
// the target stays in that directory and of that kind, so that a name that
// keeps changing costs lookups, not writes.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { drop(); }

    bool fits(const Target& t, const Kept& k) const
    {
        struct stat here;
        return ready && fstat(t.dir.fd, &here) == 0 && sameFile(here, in) && t.exists == replacing &&
               (!replacing || k == kept);
    }

    int write(const Target& t, const Kept& k, const char* bytes, std::size_t size);
    int putInPlace(const char* name, const Target& t);

private:
    // Keeps errno: the reason a save failed is told after this.
    void drop()
    {
        const int reason = errno;
        fd.reset(-1);
        if (!temp.empty())
            unlinkat(dir.fd, temp.c_str(), 0);
        temp.clear();
        ready = false;
        errno = reason;
    }

    Descriptor dir;
    struct stat in = {};  // the directory
    Descriptor fd;        // while it has no name of its own
    std::string temp;     // its temporary name, if it has one
    struct stat mine = {};
    bool replacing = false;
    Kept kept;
    bool ready = false;
};

int NewFile::write(const Target& t, const Kept& k, const char* bytes, std::size_t size)
{
    drop();
    dir.reset(fcntl(t.dir.fd, F_DUPFD_CLOEXEC, 0));
    if (dir.fd < 0 || fstat(dir.fd, &in) != 0)
        return -1;
    replacing = t.exists;
    kept = k;
    // Created no wider than the old file.
    const mode_t mode = replacing ? kept.mode : 0666;
    fd.reset(openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    const bool unnamed = fd.fd >= 0;
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
        // A named file cannot be removed again from an append-only directory.
        if (hasAttribute(dir.fd, "", STATX_ATTR_APPEND)) {
            errno = EPERM;
            return -1;
        }
        char name[32];
        if (!pickTemporaryName(name, [&](const char* n) {
                fd.reset(openat(dir.fd, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                return fd.fd >= 0;
            }))
            return -1;
        temp = name;
    }
    const FileSizeSignalIgnored unsignalled;
    if (replacing) {
        keepOwnership(fd.fd, t.st);
        if (!keepAccessAcl(fd.fd, kept.acl) || fchmod(fd.fd, mode) != 0)
            return -1;
    }
    if (!writeAll(fd.fd, bytes, size) || fsync(fd.fd) != 0 || fstat(fd.fd, &mine) != 0)
        return -1;
    // An unnamed file in place of another gets a temporary name for the
    // rename; a new one waits to be given the name itself.
    if (replacing && unnamed) {
        char name[32];
        if (!pickTemporaryName(name, [&](const char* n) { return nameUnnamed(fd.fd, dir.fd, n); }))
            return -1;
        temp = name;
    }
    if (!temp.empty()) {
        const int closed = ::close(fd.fd);
        fd.fd = -1;
        if (closed != 0)
            return -1;
    }
    ready = true;
    return 0;
}

int NewFile::putInPlace(const char* name, const Target& t)
{
    if (replacing) {
        // The old file is still the one the kernel reached.
        struct stat there;
        if (fstatat(t.dir.fd, t.last.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(there, t.st))
            return lookAgain;
        if (renameat(dir.fd, temp.c_str(), t.dir.fd, t.last.c_str()) != 0)
            return -1;
        temp.clear();
        return 0;
    }
    if (temp.empty()) {
        if (!nameUnnamed(fd.fd, dir.fd, t.last.c_str())) {
            // Another save made the name first: this one replaces it.
            if (errno == EEXIST)
                ready = false;
            return errno == EEXIST ? lookAgain : -1;
        }
        const int closed = ::close(fd.fd);
        fd.fd = -1;
        if (closed != 0) {
            const int reason = errno;
            unlinkat(dir.fd, t.last.c_str(), 0);
            errno = reason;
            return -1;
        }
    } else {
        if (renameat(dir.fd, temp.c_str(), t.dir.fd, t.last.c_str()) != 0)
            return -1;
        temp.clear();
    }
    ready = false;
    // The kernel's lookup of the name must now reach the new file; where
    // it does not (something changed meanwhile), the file goes again.
    struct stat k;
    const Descriptor reached(openat(AT_FDCWD, name, O_PATH | O_CLOEXEC));
    if (reached.fd >= 0 && fstat(reached.fd, &k) == 0 && sameFile(k, mine))
        return 0;
    struct stat there;
    if (fstatat(t.dir.fd, t.last.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, mine))
        unlinkat(t.dir.fd, t.last.c_str(), 0);
    return lookAgain;
}

}  // namespace

int replaceFile(const char* name, const char* bytes, std::size_t size)
{
    NewFile file;
    bool nameless = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Target t;
        Descriptor reached;
        Kept kept;
        int result = findTarget(name, t);
        if (result == 0)
            result = confirm(name, t, reached, nameless);
        if (result == 0)
            result = checkTarget(t, reached.fd, kept);
        if (result == 0 && !file.fits(t, kept))
            result = file.write(t, kept, bytes, size);
        if (result == 0)
            result = file.putInPlace(name, t);
        if (result == 0) {
            // The rename itself on disk; a directory the user may not read
            // (a drop box) cannot be opened for it, and the file's own sync
            // is all there.
            const Descriptor synced(openat(t.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (synced.fd >= 0)
                fsync(synced.fd);
            return 0;
        }
        if (result != lookAgain)
            return result;
    }
    if (nameless)
        return replaceFileNoName;
    errno = EAGAIN;
    return -1;
}
