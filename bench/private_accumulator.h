#ifndef PRIVATE_ACCUMULATOR_H
#define PRIVATE_ACCUMULATOR_H

// Every bench that runs an engine calls this first: its engines then map a
// file in a directory of its own (made under $TMPDIR, or /tmp), so that a
// user's "/tmp/ACCU.ght", its lock and its contents stay as they were
// wherever the tree lies.  The directory goes at exit.  Without it the
// bench stops and says why rather than fall back on the user's file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "accumulator-file.h"

namespace benchaccu {

inline std::string& directory()
{
    static std::string dir;
    return dir;
}

inline std::string& file()
{
    static std::string f;
    return f;
}

inline void removeFile()
{
    ::unlink(file().c_str());
    ::rmdir(directory().c_str());
}

}  // namespace benchaccu

inline void usePrivateAccumulatorFile()
{
    if (!benchaccu::directory().empty())
        return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/td-bench-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        std::fprintf(stderr,
                     "bench: cannot make a private directory for the accumulator file in %s (%s); "
                     "not running on \"/tmp/ACCU.ght\"\n",
                     base.c_str(), std::strerror(errno));
        std::exit(1);
    }
    benchaccu::directory() = pattern;
    benchaccu::file() = pattern + "/ACCU.ght";
    // Made before the handler is registered, so they outlive it.
    std::atexit(benchaccu::removeFile);
    setAccumulatorFilePath(benchaccu::file().c_str());
}

#endif
