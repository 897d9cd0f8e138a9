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

// Why the file a descriptor now holds may not stand for the one lstat saw
// at the name, or null.
const char* unlike(const struct stat& now, const struct stat& looked)
{
    if (const char* why = refusal(now))
        return why;
    if (now.st_dev != looked.st_dev || now.st_ino != looked.st_ino)
        return "a file that changed under the name";
    return nullptr;
}

// Opens read-write the file lstat saw at path, through a descriptor of that
// very file: O_PATH opens nothing, so a FIFO, a device, a link or a
// directory swapped in meanwhile is never opened, and the reopen through
// /proc reaches the file the O_PATH descriptor holds, wherever it lies by
// then.  Returns -1 with errno set, or with *why saying what the name holds.
int openLookedAt(const char* path, const struct stat& looked, const char** why)
{
    const int pathFd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return -1;
    int fd = -1;
    struct stat st;
    if (fstat(pathFd, &st) == 0 && (*why = unlike(st, looked)) == nullptr) {
        const std::string reopen = "/proc/self/fd/" + std::to_string(pathFd);
        fd = open(reopen.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    const int error = errno;
    close(pathFd);
    errno = error;
    return fd;
}

// Opens the named file read-write, creating it, into *fd, with *st as it
// stands; or leaves *fd -1 and says why the engine may not vote into it.
// The name lies in a directory every user can write, so it may hold
// anything and change at any moment.  Whatever makes it unusable is decided
// from lstat before anything is opened: nothing of another user's is opened,
// so no lease is broken and no FIFO woken.  Only the file looked at is
// opened, and its descriptor is checked again.  A new file is made with
// O_EXCL, which follows no link and opens nothing already there.  Any
// failure is a reason too: the engine votes into a private file instead.
const char* openNamedFile(const char* path, int* fd, struct stat* st)
{
    *fd = -1;
    const char* why = nullptr;
    struct stat looked;
    int opened = -1;
    if (lstat(path, &looked) == 0) {
        if ((why = refusal(looked)) != nullptr)
            return why;
        opened = openLookedAt(path, looked, &why);
    } else if (errno == ENOENT) {
        opened = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (opened >= 0 && fstat(opened, &looked) != 0) {
            why = strerror(errno);
            close(opened);
            return why;
        }
    }
    if (opened < 0)
        return why ? why : strerror(errno);
    if (fstat(opened, st) != 0)
        why = strerror(errno);
    else
        why = unlike(*st, looked);
    if (why) {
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
                refusal = strerror(errno);
            close(fd);
            scratch = true;
        } else if (fstat(fd, &st) != 0) {  // as it stands now that it is ours
            refusal = strerror(errno);
            close(fd);
            scratch = true;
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
