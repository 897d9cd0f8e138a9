// Linked into every test (and the fuzz target) that runs a GHT engine: holds an exclusive lock for
// the life of the process, so two test processes never truncate and map the
// one accumulator file at the same time, even from different test runs.
// Children (death tests, re-executed or forked) inherit the lock.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct AccumulatorLock {
    AccumulatorLock()
    {
        if (getenv("TD_ACCU_LOCKED"))
            return;
        int fd = open("/tmp/td-accu-test.lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;  // no lock is no worse than ctest's own serialisation
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0)
            return;
        setenv("TD_ACCU_LOCKED", "1", 1);
    }
};

AccumulatorLock lock;

}  // namespace
