// The accumulator file: open, lock, the scratch fallbacks, sizing, mapping,
// and the reuse of the last engine's mapping.

#include "accumulator-file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regularfile.h"

namespace {

[[noreturn]] void fail(const char* call)
{
    perror(call);
    exit(1);
}

// A mapping of the accumulator file: where, how long, and of which file.
struct Mapping {
    void* base = nullptr;
    size_t bytes = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The mapping the current engine holds, and the one the last engine let go
// of.  The first write to each page of a new mapping costs far more than the
// votes on some machines (every page of every engine), so an engine of the
// same file and size takes the released mapping over, with its cells cleared
// in place: the file ends up as truncating and resizing would leave it.
Mapping held;
Mapping released;

void releaseMapping(Mapping* m)
{
    if (m->base != nullptr && munmap(m->base, m->bytes) != 0)
        fail("GHough::~GHough: munmap");
    *m = Mapping();
}

// A file of this user's own in the directory of path that no other process
// can reach and that vanishes with its last descriptor.
int openScratchFile(const char* path)
{
    std::string dir(path);
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // File systems without unnamed files: a fresh name, removed at once.
    std::string name = std::string(path) + ".XXXXXX";
    const int named = mkostemp(&name[0], O_CLOEXEC);
    if (named < 0)
        fail("open");
    unlink(name.c_str());
    return named;
}

// Why this user may not vote into the file st describes, or null.
const char* refusal(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != geteuid())
        return "another user's file";
    if (st.st_nlink != 1)
        return "a file with a second name";
    return nullptr;
}

// Opens the named file read-write, creating it, into *fd, with *st as it
// stands; or leaves *fd -1 and says why this user may not use what the name
// holds.  The name lies in a directory every user can write, so it may hold
// anything: nothing there is changed, a link is never followed, and what is
// not a regular file is not opened at all (a FIFO or a device may block or
// act on an open).  The descriptor is checked again, since the name may have
// changed in between.  Any other failure ends the process.
const char* openNamedFile(const char* path, int* fd, struct stat* st)
{
    *fd = -1;
    if (lstat(path, st) == 0 && !S_ISREG(st->st_mode))
        return refusal(*st);
    const int opened =
        open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (opened < 0) {
        const int error = errno;
        if (error == EACCES)
            return strerror(error);
        // A link or a directory planted since the look.
        if ((error == ELOOP || error == EISDIR) && lstat(path, st) == 0 && !S_ISREG(st->st_mode))
            return refusal(*st);
        errno = error;
        fail("open");
    }
    if (fstat(opened, st) != 0)
        fail("open");
    if (const char* why = refusal(*st)) {
        close(opened);
        return why;
    }
    *fd = opened;
    return nullptr;
}

std::string& namedFile()
{
    static std::string path = "/tmp/ACCU.ght";
    return path;
}

}  // namespace

const char* accumulatorFilePath()
{
    return namedFile().c_str();
}

void setAccumulatorFilePath(const char* path)
{
    namedFile() = path;
}

AccumulatorMapping mapAccumulatorFile(const char* path, int cells)
{
    struct stat st;
    int fd;
    const char* refusal = openNamedFile(path, &fd, &st);
    // Another program's engine may be voting into the file: it is sized only
    // under its lock, which this engine keeps while it maps the file.  While
    // someone else holds it, this engine votes into a private file instead
    // of waiting (ght-explore keeps its engine while an image is open).
    bool scratch = refusal != nullptr;
    if (!scratch) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                fail("flock");
            close(fd);
            scratch = true;
        } else if (fstat(fd, &st) != 0) {  // as it stands now that it is ours
            fail("open");
        }
    }
    if (scratch)
        fd = openScratchFile(path);

    const off_t bytes = 2 * static_cast<off_t>(cells);
    // The released mapping still maps this file (its inode cannot have been
    // reused while mapped), at the length asked and with its blocks there.
    const bool reuse = !scratch && cells > 0 && released.base != nullptr &&
                       released.dev == st.st_dev && released.ino == st.st_ino &&
                       released.bytes == static_cast<size_t>(bytes) && st.st_size == bytes &&
                       static_cast<off_t>(st.st_blocks) * 512 >= bytes;
    if (!reuse && !scratch) {
        releaseMapping(&released);
        if (ftruncate(fd, 0) != 0)
            fail("open");
    }
    if (lseek(fd, bytes - 1, SEEK_SET) == static_cast<off_t>(-1))
        fail("lseek");
    // A file-size limit must end in the write's own error, not in a signal.
    const FileSizeSignalIgnored unsignalled;
    const char zero = 0;
    const ssize_t written = ::write(fd, &zero, 1);
    if (written != 1) {
        if (written == 0)
            errno = EIO;
        fail("write");
    }
    void* base;
    if (reuse) {
        held = released;
        released = Mapping();
        std::memset(held.base, 0, held.bytes);
        base = held.base;
    } else {
        base = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED)
            fail("mmap");
        // The file is sparse: on a full disk the votes would fault (SIGBUS)
        // on their first page.  Reserve its blocks now and report it with
        // the sizing.
        const int reserved = posix_fallocate(fd, 0, bytes);
        if (reserved != 0 && reserved != EOPNOTSUPP) {
            errno = reserved;
            fail("write");
        }
        // A private file is not worth keeping: no later engine can find it.
        if (!scratch)
            held = Mapping{base, static_cast<size_t>(bytes), st.st_dev, st.st_ino};
    }
    return AccumulatorMapping{static_cast<quint16*>(base), fd, scratch, refusal};
}

void unmapAccumulatorFile(const AccumulatorMapping& m, int cells)
{
    if (!m.scratch && m.cells == held.base && 2 * static_cast<size_t>(cells) == held.bytes) {
        // Kept for the next engine; the file holds the counts either way.
        releaseMapping(&released);
        released = held;
        held = Mapping();
    } else if (munmap(m.cells, 2 * static_cast<size_t>(cells)) != 0) {
        fail("GHough::~GHough: munmap");
    }
    // The kept mapping holds the open file and with it the lock: let go of
    // it here.  The next engine takes it again before it uses the mapping.
    if (m.fd >= 0) {
        flock(m.fd, LOCK_UN);
        close(m.fd);
    }
}
