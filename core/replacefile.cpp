#include "replacefile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regularfile.h"

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

bool realPath(const std::string& name, std::string& real)
{
    char* p = realpath(name.c_str(), nullptr);
    if (!p)
        return false;
    real = p;
    std::free(p);
    return true;
}

// "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/" and "b".
void split(const std::string& path, std::string& dir, std::string& last)
{
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                     : path.substr(0, slash);
    last = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& last)
{
    return (dir == "/" ? std::string() : dir) + '/' + last;
}

// The real directory, and the name in it, of the file that opening name for
// writing reaches.  The name's directory part is resolved by realpath, which
// follows links as the kernel does (a ".." after a linked directory goes up
// from where the link led); a relative link target counts from the directory
// of the link that holds it.
bool locate(const char* name, std::string& dir, std::string& last)
{
    std::string path;
    if (realPath(name, path)) {
        if (path == "/") {
            errno = EISDIR;
            return false;
        }
        split(path, dir, last);
        return true;
    }
    if (errno != ENOENT)
        return false;
    // Nothing there yet, or a dangling link: follow the links by hand.
    path = name;
    for (int hops = 0;; ++hops) {
        std::string holder;
        split(path, holder, last);
        if (!realPath(holder, dir))
            return false;
        if (last.empty() || last == "." || last == "..") {
            errno = EISDIR;
            return false;
        }
        const std::string at = join(dir, last);
        struct stat st;
        if (lstat(at.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;  // it came meanwhile; what it is gets checked on the descriptor
        if (hops == 40) {  // the kernel's limit
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n < 0)
            return false;
        if (n == ssize_t(sizeof target)) {
            errno = ENAMETOOLONG;
            return false;
        }
        path.assign(target, std::size_t(n));
        if (path.empty()) {
            errno = ENOENT;
            return false;
        }
        if (path[0] != '/')
            path = join(dir, path);
    }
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

}  // namespace

int replaceFile(const char* name, const char* bytes, std::size_t size)
{
    std::string dirName, last;
    if (!locate(name, dirName, last))
        return -1;
    // From here on everything goes through the directory's descriptor, so no
    // link changed meanwhile can take the file elsewhere.
    const Descriptor dir(::open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return -1;
    struct stat st;
    const bool replacing = fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing && errno != ENOENT)
        return -1;
    if (replacing && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // A file its owner made read-only stays, as open() for writing would
    // leave it.
    if (replacing && faccessat(dir.fd, last.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;

    // A short name of its own: one built from the name could be too long for
    // the file system.  Created no wider than the old file.
    const mode_t mode = replacing ? st.st_mode & 0777 : 0666;
    std::minstd_rand pick(static_cast<std::uint_fast32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
    char temp[32];
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        std::snprintf(temp, sizeof temp, ".replace-%08lx", static_cast<unsigned long>(pick()));
        fd = openat(dir.fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || tries == 100))
            return -1;
    }

    const FileSizeSignalIgnored unsignalled;
    bool done = (!replacing || fchmod(fd, mode) == 0) && writeAll(fd, bytes, size) && fsync(fd) == 0;
    int reason = errno;
    if (::close(fd) != 0 && done) {
        done = false;
        reason = errno;
    }
    if (done && renameat(dir.fd, temp, dir.fd, last.c_str()) == 0)
        return 0;
    if (done)
        reason = errno;
    unlinkat(dir.fd, temp, 0);
    errno = reason;
    return -1;
}
