// Linked into every test binary that runs a GHT engine: the process votes
// into an accumulator file of its own, in a directory it makes before main
// and removes at its exit.  So such tests run side by side, and none meets
// the file of a program the user has open, wherever the tree lies.  Children
// that re-execute the binary (threadsafe death tests) find the directory in
// TD_TEST_ACCU_DIR and share the file as forked ones do; only the process
// that made the directory removes it.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "accumulator-file.h"

namespace {

const char inheritedDir[] = "TD_TEST_ACCU_DIR";

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

struct PrivateAccumulator {
    PrivateAccumulator()
    {
        const char* inherited = getenv(inheritedDir);
        if (inherited && *inherited) {
            dir = inherited;
        } else {
            const char* base = getenv("TMPDIR");
            dir = std::string(base && *base ? base : "/tmp") + "/td-test-accu-XXXXXX";
            if (!mkdtemp(&dir[0])) {  // mode 0700
                perror("private accumulator directory: mkdtemp");
                abort();
            }
            owner = getpid();
            setenv(inheritedDir, dir.c_str(), 1);
        }
        setAccumulatorFilePath((dir + "/ACCU.ght").c_str());
    }
    ~PrivateAccumulator()
    {
        if (owner == getpid())
            nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string dir;
    pid_t owner = 0;
};

PrivateAccumulator accumulator;

}  // namespace
