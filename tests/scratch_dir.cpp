// Linked into every test and bench binary (see scratch_dir.h).  A base that
// is missing, not a directory, not writable or full stops the process with
// one line: a test that went on would write where nobody cleans up ("/" when
// Qt finds no temporary directory), or without room for its files, so that
// what it waits for (a box it expects, a child's report) may never come.
#include "scratch_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set for the children: the directory, and the pid of the process that made
// it.  A child re-running the binary takes the directory only from its own
// parent, so a value left in a shell's environment (or planted there) is
// never used as it stands.
const char dirVariable[] = "TD_SCRATCH_DIR";
const char ownerVariable[] = "TD_SCRATCH_OWNER";
// Searchable by all: a test's child that drops to another uid must reach the
// directories the test opens up for it.  Nobody else can list it.
const mode_t dirMode = 0711;

[[noreturn]] void refuse(const char* base, const char* why)
{
    fprintf(stderr,
            "cannot make a private scratch directory in %s (%s); not running the tests "
            "outside one, nor on \"/tmp/ACCU.ght\"\n",
            base, why);
    exit(1);
}

bool madeByParent(const char* dir, const char* owner)
{
    if (!dir || !owner || *dir != '/' || atol(owner) != static_cast<long>(getppid()))
        return false;
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == dirMode;
}

// Room for a test's files, reserved once and let go of again.
bool hasRoom(const std::string& dir)
{
    const std::string probe = dir + "/room";
    const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const int error = posix_fallocate(fd, 0, 1 << 20);
    close(fd);
    unlink(probe.c_str());
    errno = error;
    return error == 0;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

struct ScratchDir {
    ScratchDir()
    {
        const char* inherited = getenv(dirVariable);
        if (madeByParent(inherited, getenv(ownerVariable))) {
            dir = inherited;
            return;
        }
        const char* tmp = getenv("TMPDIR");
        const char* base = tmp && *tmp ? tmp : "/tmp";
        // Absolute, so that a test that changes its working directory still
        // finds it.
        char* real = realpath(base, nullptr);
        if (!real)
            refuse(base, strerror(errno));
        struct stat st;
        if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
            refuse(base, strerror(ENOTDIR));
        dir = std::string(real) + "/td-test-XXXXXX";
        free(real);
        if (!mkdtemp(&dir[0]))
            refuse(base, strerror(errno));
        if (chmod(dir.c_str(), dirMode) != 0 || !hasRoom(dir)) {
            const int error = errno;
            rmdir(dir.c_str());
            refuse(base, strerror(error));
        }
        owner = getpid();
        setenv(dirVariable, dir.c_str(), 1);
        setenv(ownerVariable, std::to_string(owner).c_str(), 1);
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScratchDir()
    {
        // Forked children exit through here too: only the maker removes it.
        if (owner == getpid())
            nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string dir;
    pid_t owner = 0;
};

// Made before main, whatever the order of the other files' objects.
[[maybe_unused]] const std::string& madeBeforeMain = scratchDir();

}  // namespace

const std::string& scratchDir()
{
    static const ScratchDir made;
    return made.dir;
}
