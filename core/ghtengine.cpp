#include "ghtengine.h"

#include <QImage>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assertions.h"

namespace {

[[noreturn]] void fail(const char* call)
{
    perror(call);
    exit(1);
}

}  // namespace

void GHTState::setGeometry(Raster* e, int p, int s, int a, float lo, float hi, ScaleSteps rule)
{
    edges = e;
    pres = p;
    sres = s;
    accs = a;
    smin = lo;
    smax = hi;
    aw = plane = sstride = size = 0;
    astep = sstep = 0;

    const long long w = e->w;
    const long long h = e->h;
    if (p < 1 || s < 1 || a < 1 || w < a || h < a)
        return;
    const long long cellsPerRow = w / a;
    const long long cellsPerPlane = (cellsPerRow * h) / a;
    const long long cells = cellsPerPlane * p * s;
    // Vote indices may reach one row past the last cell before the test
    // against size, so leave headroom below INT_MAX.
    if (cells > INT_MAX / 2)
        return;

    aw = static_cast<int>(cellsPerRow);
    plane = static_cast<int>(cellsPerPlane);
    sstride = plane * pres;
    size = static_cast<int>(cells);
    astep = static_cast<float>(2 * M_PI / pres);
    if (rule == ScaleSteps::ThroughMax)
        sstep = sres > 1 ? (smax - smin) / (sres - 1) : 0.0f;
    else
        sstep = (smax - smin) / sres;
}

void GHTState::quantizeGradients(const short* dx, const short* dy)
{
    const long long n = static_cast<long long>(edges->w) * edges->h;
    grad = new float[n > 0 ? n : 0];
    for (long long i = 0; i < n; ++i) {
        float g = static_cast<float>(std::atan2(static_cast<double>(dy[i]), static_cast<double>(dx[i])));
        if (g < 0)
            g = static_cast<float>(g + M_PI);
        if (astep != 0) {
            const float gq = g + astep / 2;
            const float m = static_cast<float>(std::fmod(static_cast<double>(gq), static_cast<double>(astep)));
            g = gq - m;
        }
        grad[i] = g;
    }
}

void GHTState::mapAccumulator(const char* path, int cells)
{
    // The name lies in a directory every user can write: never follow a
    // link there, and accept only a plain file of ours before truncating it.
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open");
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail("open");
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        fail("open");
    }
    if (ftruncate(fd, 0) != 0)
        fail("open");

    const off_t bytes = 2 * static_cast<off_t>(cells);
    if (lseek(fd, bytes - 1, SEEK_SET) == static_cast<off_t>(-1))
        fail("lseek");
    const char zero = 0;
    const ssize_t written = ::write(fd, &zero, 1);
    if (written != 1) {
        if (written == 0)
            errno = EIO;
        fail("write");
    }
    void* m = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        fail("mmap");
    accu = static_cast<quint16*>(m);
    size = cells;  // votes and the unmapping never reach past the mapping
    maxVotes = 0;
    close(fd);
}

void GHTState::unmapAccumulator()
{
    if (accu == nullptr)
        return;
    if (munmap(accu, 2 * static_cast<size_t>(size)) != 0)
        fail("GHough::~GHough: munmap");
    accu = nullptr;
}

QImage* GHTState::image(int pidx, int sidx, bool normalize)
{
    FATAL_ASSERT(pidx >= 0 && pidx < pres, "match-ght.cpp", 163,
                 "class QImage * GHough::image(int, int, bool)");
    FATAL_ASSERT(sidx >= 0 && sidx < sres, "match-ght.cpp", 164,
                 "class QImage * GHough::image(int, int, bool)");

    const int iw = accs > 0 ? edges->w / accs : 0;
    const int ih = accs > 0 ? edges->h / accs : 0;
    QImage* img = new QImage(iw, ih, QImage::Format_RGB32);
    if (accu == nullptr || size == 0) {
        img->fill(Qt::black);
        return img;
    }

    const unsigned t = maxVotes / 255u;
    // With no vote cast every cell is 0 and the factor has no meaning: black.
    const unsigned factor = (t == 0 && maxVotes != 0) ? 255u / maxVotes : 0u;
    const quint16* cell = accu + static_cast<long long>(pidx) * plane +
                          static_cast<long long>(sidx) * sstride;
    for (int row = 0; row < ih; ++row) {
        QRgb* out = reinterpret_cast<QRgb*>(img->scanLine(row));
        for (int col = 0; col < iw; ++col) {
            const unsigned v = *cell++;
            unsigned o;
            if (!normalize)
                o = v;
            else if (t != 0)
                o = v / t;
            else
                o = v * factor;
            if (o > 255)
                o = 255;
            out[col] = qRgb(o, o, o);
        }
    }
    return img;
}
