#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

// Shared pieces of the fuzz targets: a private scratch directory per process
// and silence for the toolkit's messages (the raster trace alone would
// otherwise write a dozen lines per input).

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

inline void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void silenceQt()
{
    qInstallMessageHandler(dropMessage);
}

inline std::vector<std::string>& scratchFiles()
{
    static std::vector<std::string> files;
    return files;
}

inline void removeScratch();

// A directory of its own under $TMPDIR (or /tmp), made once per process and
// removed with its files when the process exits normally.  Its name is never
// destroyed: the removal at exit, registered before the name was complete,
// would run after its destructor.
inline const std::string& scratchDir()
{
    static const std::string* dir = [] {
        scratchFiles();
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/td-fuzz-XXXXXX";
        if (!mkdtemp(&templ[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(removeScratch);
        return new std::string(templ);
    }();
    return *dir;
}

inline void removeScratch()
{
    for (const std::string& f : scratchFiles())
        unlink(f.c_str());
    rmdir(scratchDir().c_str());
}

// Writes the bytes to name inside the scratch directory; returns its path.
inline std::string writeScratch(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = scratchDir() + "/" + name;
    bool known = false;
    for (const std::string& f : scratchFiles())
        known = known || f == path;
    if (!known)
        scratchFiles().push_back(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

// The input read a byte at a time; past its end every byte reads 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t next() { return at < size ? data[at++] : 0; }
    uint32_t next32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 8 | next();
        return v;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Stops the run with a message: libFuzzer records the input as a crash.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz

#endif
