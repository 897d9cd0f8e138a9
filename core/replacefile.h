#ifndef REPLACEFILE_H
#define REPLACEFILE_H

// Putting new contents in place of a file whole or not at all.

#include <cstddef>

// Writes size bytes into a new file beside the one that opening name for
// writing would reach (links followed as the kernel follows them, a dangling
// link to the file it names) and renames it over that file once every byte,
// and a sync, went through.  A replaced file keeps its permission bits; a new
// one gets 0666 less the umask.  The file looked at, the one written and the
// one replaced are the same even if links change meanwhile.  Returns 0, or -1
// with errno set and the old file as it was, no file left over: EISDIR for a
// directory, EINVAL for any other file that is no regular file (a FIFO, a
// device; nothing that could block is opened), else the reason of the call
// that failed.  A write past the file-size limit fails with EFBIG.
int replaceFile(const char* name, const char* bytes, std::size_t size);

#endif
