#ifndef REPLACEFILE_H
#define REPLACEFILE_H

// Putting new contents in place of a file whole or not at all.

#include <cstddef>

// What replaceFile returns for a name that reaches an existing file which is
// neither a regular file nor a directory (a FIFO, a device, a socket).
constexpr int replaceFileNotRegular = -2;

// What it returns for a name that the kernel resolves to a file no
// directory holds: an open deleted file, a memfd or a pipe reached through
// /proc/self/fd/N or /dev/stdout.
constexpr int replaceFileNoName = -3;

// Writes size bytes into a new file and renames it over the one that
// open(name, O_WRONLY | O_CREAT) would reach, or gives it that name if there
// is none yet (a dangling link gets its target).  The kernel's own lookup of
// the name decides where it leads: the links at the end are followed from
// descriptors (under the kernel's rule for links in sticky world-writable
// directories, fs.protected_symlinks, read at each call; unreadable counts
// as on), and the kernel's lookup must then reach the same file, or none for
// a new one, which it must reach once named.  A name that changes meanwhile
// (another save, a link turning into a file) is looked up again a few
// times.  The new file is written unnamed where the file system allows, and
// named only once every byte and a sync went through.  A replaced file keeps
// its permission bits, its access ACL (or its lack of one) and, where the
// user may give it, its group (root also gives the owner); a new one gets
// what open() would give it.  The directory is synced after the rename where
// it can be opened for reading.
//
// Returns 0, or else leaves the old file and the directory as they were:
// replaceFileNotRegular (nothing that could block is opened),
// replaceFileNoName, or -1 with errno set: the kernel's reason where its
// lookup fails, EISDIR for a directory, EACCES for a link the rule refuses,
// EPERM for an immutable directory or file, an append-only file, and an
// append-only directory unless a new file can be named there unnamed-first,
// EAGAIN for a name that kept changing, else the reason of the call that
// failed, the one open() gives where open() fails too.  A write past the
// file-size limit fails with EFBIG.
int replaceFile(const char* name, const char* bytes, std::size_t size);

#endif
