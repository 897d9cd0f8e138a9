#ifndef REGULARFILE_H
#define REGULARFILE_H

// Opening the files the programs read (images, the network file, model
// contours) only when they are regular files: a FIFO or a device under such a
// name would block open() or read() for ever.  Writes past a file-size limit
// fail instead of ending the process.

#include <csignal>
#include <istream>
#include <streambuf>

// A descriptor open for reading (close-on-exec, reads that block as on any
// regular file), or -1 with errno set: EINVAL for anything but a regular
// file, which is never opened in a way that could block.
int openRegularFile(const char* name);

// While it lives, a write past the process's file-size limit fails with
// EFBIG instead of raising SIGXFSZ, which would end the process: a file that
// may not grow is one more failed write to report.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction previous;
};

// An input stream over a regular file.  open() clears the state; a name that
// cannot be opened or is not a regular file leaves the stream bad.  Seeking
// and telling work as on a file stream.
class RegularFileStream : public std::istream {
public:
    RegularFileStream();
    explicit RegularFileStream(const char* name);
    ~RegularFileStream() override;
    RegularFileStream(const RegularFileStream&) = delete;
    RegularFileStream& operator=(const RegularFileStream&) = delete;

    void open(const char* name);
    bool is_open() const;
    void close();

private:
    class Buffer : public std::streambuf {
    public:
        int fd = -1;
        void drop() { setg(bytes, bytes, bytes); }

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        char bytes[16384];
    };
    Buffer buffer;
};

#endif
