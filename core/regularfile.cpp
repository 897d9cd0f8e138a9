/*
 * Opens files only when they are regular, so special files are never opened in a way that could
 * block. It also ignores SIGXFSZ for the lifetime of a scoped object and provides a read-only
 * input stream over a descriptor. The stream's Buffer refills a 16384-byte array from the
 * descriptor in underflow(). A seek moves the descriptor and empties the buffer, so the next read
 * refills from the new place. open() and close() reset both the descriptor and the buffer.
 */
#include "regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openRegularFile(const char* name)
{
    // Looking first spares devices an open (some act on it); the descriptor
    // is checked again, since the name may have changed in between.
    struct stat st;
    if (stat(name, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps open() from waiting if the name became a FIFO after stat(); it is cleared
    // below so reads block as usual.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileSizeSignalIgnored::FileSizeSignalIgnored()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // The old action is saved so the destructor can restore it.
    sigaction(SIGXFSZ, &ignore, &previous);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored()
{
    sigaction(SIGXFSZ, &previous, nullptr);
}

RegularFileStream::RegularFileStream() : std::istream(&buffer) {}

RegularFileStream::RegularFileStream(const char* name) : std::istream(&buffer)
{
    open(name);
}

RegularFileStream::~RegularFileStream()
{
    close();
}

void RegularFileStream::open(const char* name)
{
    close();
    // Clearing first keeps an eof or fail state from a previous file from carrying over.
    clear();
    buffer.fd = openRegularFile(name);
    if (buffer.fd < 0)
        setstate(std::ios::badbit);
}

bool RegularFileStream::is_open() const
{
    return buffer.fd >= 0;
}

void RegularFileStream::close()
{
    if (buffer.fd >= 0)
        ::close(buffer.fd);
    buffer.fd = -1;
    // Emptying the get area keeps bytes from the old file from being returned.
    buffer.drop();
}

RegularFileStream::Buffer::int_type RegularFileStream::Buffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd < 0)
        return traits_type::eof();
    ssize_t n;
    do
        n = ::read(fd, bytes, sizeof bytes);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return traits_type::eof();
    setg(bytes, bytes, bytes + n);
    return traits_type::to_int_type(*gptr());
}

RegularFileStream::Buffer::pos_type RegularFileStream::Buffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    if (fd < 0 || !(which & std::ios::in))
        return pos_type(off_type(-1));
    // The descriptor stands after what was buffered and not yet taken.
    const off_type unread = egptr() - gptr();
    off_t at;
    if (dir == std::ios::cur)
        at = lseek(fd, off - unread, SEEK_CUR);
    else
        at = lseek(fd, off, dir == std::ios::beg ? SEEK_SET : SEEK_END);
    if (at < 0)
        return pos_type(off_type(-1));
    // The buffered bytes belong to the old position, so the next read refills.
    drop();
    return pos_type(off_type(at));
}

RegularFileStream::Buffer::pos_type RegularFileStream::Buffer::seekpos(
    pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios::beg, which);
}
