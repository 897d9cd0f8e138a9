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
    const std::string part = start == 0 ? (end == 0 ? std::string("/") : std::string(".")) : text.substr(0, start);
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

}  // namespace

int replaceFile(const char* name, const char* bytes, std::size_t size)
{
    // Only the links at the end are followed here, from descriptors, so that
    // the rule on links applies; from here on no link changed meanwhile can
    // take the file elsewhere.
    Descriptor dir;
    std::string last;
    if (!lookUpDirectory(AT_FDCWD, name, dir, last))
        return -1;
    int protectedLinks = -1;  // read at the first link
    struct stat st, here;
    bool replacing = false;
    for (int links = 0;; ++links) {
        if (fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return -1;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            replacing = true;
            break;
        }
        if (links == maxLinks) {
            errno = ELOOP;
            return -1;
        }
        if (protectedLinks < 0)
            protectedLinks = linksProtected();
        if (protectedLinks && !mayFollow(dir.fd, st.st_uid)) {
            errno = EACCES;
            return -1;
        }
        char target[PATH_MAX];
        const ssize_t n = readlinkat(dir.fd, last.c_str(), target, sizeof target);
        if (n < 0)
            return -1;
        if (n == ssize_t(sizeof target)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        Descriptor next;
        if (!lookUpDirectory(dir.fd, std::string(target, std::size_t(n)), next, last))
            return -1;
        dir.reset(next.fd);
        next.fd = -1;
    }
    if (replacing && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (replacing && !S_ISREG(st.st_mode))
        return replaceFileNotRegular;
    // A file its owner made read-only stays, as open() for writing would
    // leave it.
    if (replacing && faccessat(dir.fd, last.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    // Nothing is created in a directory that has been removed.
    if (fstat(dir.fd, &here) != 0)
        return -1;
    if (here.st_nlink == 0) {
        errno = ENOENT;
        return -1;
    }
    // Neither the old file nor its entry could be removed: refused before
    // anything is written that could not be removed either.
    const bool appendOnly = hasAttribute(dir.fd, "", STATX_ATTR_APPEND);
    if ((replacing && (appendOnly || hasAttribute(dir.fd, last.c_str(),
                                                  STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE))) ||
        hasAttribute(dir.fd, "", STATX_ATTR_IMMUTABLE)) {
        errno = EPERM;
        return -1;
    }

    // Created no wider than the old file.
    const mode_t mode = replacing ? st.st_mode & 0777 : 0666;
    int fd = openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const bool unnamed = fd >= 0;
    char temp[32] = "";
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
        // A named file cannot be removed again from an append-only directory.
        if (appendOnly) {
            errno = EPERM;
            return -1;
        }
        if (!pickTemporaryName(temp, [&](const char* t) {
                fd = openat(dir.fd, t, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                return fd >= 0;
            }))
            return -1;
    }

    // What is to go again if the save fails.
    std::string made = unnamed ? std::string() : std::string(temp);
    const FileSizeSignalIgnored unsignalled;
    if (replacing)
        keepOwnership(fd, st);
    bool done = (!replacing || fchmod(fd, mode) == 0) && writeAll(fd, bytes, size) && fsync(fd) == 0;
    // An unnamed new file gets its own name at once; one in place of another
    // a temporary one for the rename.
    if (done && unnamed) {
        done = replacing ? pickTemporaryName(temp, [&](const char* t) { return nameUnnamed(fd, dir.fd, t); })
                         : nameUnnamed(fd, dir.fd, last.c_str());
        if (done)
            made = replacing ? std::string(temp) : last;
    }
    int reason = errno;
    if (::close(fd) != 0 && done) {
        done = false;
        reason = errno;
    }
    if (done && (replacing || !unnamed) && renameat(dir.fd, temp, dir.fd, last.c_str()) != 0) {
        done = false;
        reason = errno;
    }
    if (!done) {
        if (!made.empty())
            unlinkat(dir.fd, made.c_str(), 0);
        errno = reason;
        return -1;
    }
    // The rename itself on disk; a directory the user may not read (a drop
    // box) cannot be opened for it, and the file's own sync is all there.
    const Descriptor synced(openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (synced.fd >= 0)
        fsync(synced.fd);
    return 0;
}
