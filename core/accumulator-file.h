#ifndef ACCUMULATOR_FILE_H
#define ACCUMULATOR_FILE_H

// The file an engine's accumulator cells live in: opened, locked, sized and
// mapped shared, or a private scratch file while another process holds it or
// when the name holds something this user may not use; and the one mapping
// kept from one engine to the next.

#include <QtGlobal>

// The accumulator file of both programs, "/tmp/ACCU.ght".  Tests, fuzz
// targets and benches name a file of their own before their first engine, so
// that a user's program keeps its file and its lock whatever they run.
const char* accumulatorFilePath();
void setAccumulatorFilePath(const char* path);

struct AccumulatorMapping {
    quint16* cells = nullptr;
    int fd = -1;           // open, and locked unless scratch, while mapped
    bool scratch = false;  // a private file: the named one was held or refused
    // Why the named file was refused ("a symbolic link", "Text file busy",
    // ...); null when it was used or another process held it.  Static text.
    const char* refusal = nullptr;
};

// Creates or truncates the file (mode 0600), sizes it to 2 * cells bytes and
// maps it shared.  A link at the name, anything but a regular file of this
// user with one name, or a file the engine fails to open or to lock (EACCES,
// ETXTBSY, EPERM, ...) is refused: what the name holds stays as it is, and a
// private unnamed file in the same directory is mapped instead.  What the
// name holds is decided before anything is opened, and only that file is
// opened.  A failure of the private file, or to size or map either file,
// prints its perror line and exits with status 1.  The mapping the previous
// engine released is taken over when it maps this very file at this length:
// its cells are set to 0 in place, which leaves the file as truncating and
// resizing it would.  The file is locked (flock) until the unmapping; when
// another process holds the lock, a private unnamed file in the same
// directory is mapped instead.
AccumulatorMapping mapAccumulatorFile(const char* path, int cells);

// Lets go of the mapping and the lock: the mapping of the named file is kept
// for the next engine (and given up when that one maps something else); any
// other is unmapped.  On failure "GHough::~GHough: munmap", status 1.
void unmapAccumulatorFile(const AccumulatorMapping& m, int cells);

#endif
