// Linked into every test and bench binary that runs a GHT engine: the
// process votes into an accumulator file of its own, in a directory it makes
// before main and removes at its exit.  So such runs go side by side, and
// none meets the file of a program the user has open, wherever the tree
// lies.  Children that re-execute the binary (threadsafe death tests) find
// the directory in TD_PRIVATE_ACCU_DIR and share the file as forked ones do;
// only the process that made the directory removes it.  Without a directory
// the process stops and says why rather than fall back on the user's file.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "accumulator-file.h"

namespace {

const char inheritedDir[] = "TD_PRIVATE_ACCU_DIR";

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
            const char* tmp = getenv("TMPDIR");
            const std::string base = tmp && *tmp ? tmp : "/tmp";
            dir = base + "/td-accu-XXXXXX";
            if (!mkdtemp(&dir[0])) {  // mode 0700
                fprintf(stderr,
                        "cannot make a private directory for the accumulator file in %s (%s); "
                        "not running on \"/tmp/ACCU.ght\"\n",
                        base.c_str(), strerror(errno));
                exit(1);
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
