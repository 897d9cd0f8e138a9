#include "ghtengine.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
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

namespace {

// The quantised direction of one gradient, as the engine stores it.
float quantizedDirection(short dx, short dy, float astep)
{
    float g = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
    if (g < 0)
        g = static_cast<float>(g + M_PI);
    if (astep != 0) {
        const float gq = g + astep / 2;
        const float m = static_cast<float>(std::fmod(static_cast<double>(gq), static_cast<double>(astep)));
        g = gq - m;
    }
    return g;
}

}  // namespace

void GHTState::quantizeGradients(const short* dx, const short* dy)
{
    const long long n = static_cast<long long>(edges->w) * edges->h;
    grad = new float[n > 0 ? n : 0];
    // Gradients repeat a lot (most pixels have none): remember the last
    // direction of each of a few thousand (dx, dy) pairs.  Every slot starts
    // out holding the pair (0, 0), so no slot is ever invalid.
    enum { cacheSlots = 4096 };
    std::vector<quint32> keys(cacheSlots, 0u);
    std::vector<float> values(cacheSlots, quantizedDirection(0, 0, astep));
    for (long long i = 0; i < n; ++i) {
        const quint32 key = (static_cast<quint32>(static_cast<quint16>(dx[i])) << 16) |
                            static_cast<quint16>(dy[i]);
        const quint32 slot = ((key * 2654435761u) >> 20) & (cacheSlots - 1);
        if (keys[slot] != key) {
            keys[slot] = key;
            values[slot] = quantizedDirection(dx[i], dy[i], astep);
        }
        grad[i] = values[slot];
    }
}

void VotePlan::prepare(const GHTState& g, const RTable& table)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const uchar* edgeCodes = g.edges->planes[0];

    // Edge pixels, and each distinct gradient value (told apart by its bits,
    // so even a NaN would keep a lookup of its own).
    std::vector<quint32> bits;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (edgeCodes[y * w + x] == 0) {
                quint32 b;
                std::memcpy(&b, &g.grad[y * w + x], sizeof b);
                bits.push_back(b);
                pixels.push_back(Pixel{x, y, 0});
            }
    std::vector<quint32> distinct(bits);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    directions.resize(distinct.size());
    for (std::size_t d = 0; d < distinct.size(); ++d)
        std::memcpy(&directions[d], &distinct[d], sizeof(float));
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k].direction = static_cast<int>(
            std::lower_bound(distinct.begin(), distinct.end(), bits[k]) - distinct.begin());
    windows.resize(directions.size());
    boxes.resize(directions.size() * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0));

    // Table entries in key order, with r * s per scale step.
    const std::size_t n = table.entries.size();
    keys.reserve(n);
    entryNumbers.reserve(n);
    const std::size_t cells = n * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0);
    scaled.resize(cells);
    offsetX.resize(cells);
    offsetY.resize(cells);
    int number = 0;
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it, ++number) {
        keys.push_back(it->first);
        entryNumbers.emplace_back(static_cast<const void*>(&*it), number);
        float s = g.smin;
        for (int sidx = 0; sidx < g.sres; ++sidx, s += g.sstep)
            scaled[static_cast<std::size_t>(sidx) * n + number] =
                static_cast<double>(it->second.r * s);
    }
    std::sort(entryNumbers.begin(), entryNumbers.end(),
              [](const std::pair<const void*, int>& a, const std::pair<const void*, int>& b) {
                  return std::less<const void*>()(a.first, b.first);
              });

    // Cell column and row offset per pixel column and row.
    columnCell.resize(w > 0 ? w : 0);
    rowCell.resize(h > 0 ? h : 0);
    if (g.accs > 0) {
        for (int x = 0; x < w; ++x)
            columnCell[x] = x / g.accs;
        for (int y = 0; y < h; ++y)
            rowCell[y] = (y / g.accs) * g.aw;
    }
    lastCell = (w > 0 && h > 0) ? columnCell[w - 1] + rowCell[h - 1] : 0;
    counts.assign(static_cast<std::size_t>(lastCell) + 1, 0u);
}

void VotePlan::rotate(const GHTState& g, const RTable& table, int pidx, float rot,
                      bool foldRepeated)
{
    const std::size_t n = keys.size();
    std::size_t number = 0;
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it, ++number) {
        const float ang = pidx * g.astep + it->second.alpha;
        const double ca = std::cos(static_cast<double>(ang));
        const double sa = std::sin(static_cast<double>(ang));
        for (int sidx = 0; sidx < g.sres; ++sidx) {
            const std::size_t at = static_cast<std::size_t>(sidx) * n + number;
            offsetX[at] = scaled[at] * ca;
            offsetY[at] = scaled[at] * sa;
        }
    }

    const auto end = table.entries.end();
    for (std::size_t d = 0; d < directions.size(); ++d) {
        float c = directions[d] - rot;
        if (foldRepeated) {
            while (c < 0)
                c = static_cast<float>(c + M_PI);
        } else if (c < 0) {
            c = static_cast<float>(c + M_PI);
        }
        const float lo = c - g.astep / 8;
        const float hi = c + g.astep / 8;
        // The table's own search, as the plain walk does it; then the entries
        // up to the first key above hi.
        const auto it = table.entries.lower_bound(lo);
        Window win{static_cast<int>(keys.size()), 0};
        if (it != end) {
            const std::pair<const void*, int> node(static_cast<const void*>(&*it), 0);
            win.first = std::lower_bound(entryNumbers.begin(), entryNumbers.end(), node,
                                         [](const std::pair<const void*, int>& a,
                                            const std::pair<const void*, int>& b) {
                                             return std::less<const void*>()(a.first, b.first);
                                         })
                            ->second;
            for (std::size_t k = win.first; k < keys.size() && !(hi < keys[k]); ++k)
                ++win.count;
        }
        windows[d] = win;
    }

    const double inf = std::numeric_limits<double>::infinity();
    for (int sidx = 0; sidx < g.sres; ++sidx)
        for (std::size_t d = 0; d < directions.size(); ++d) {
            Box b{inf, -inf, inf, -inf};
            const std::size_t row = static_cast<std::size_t>(sidx) * n;
            for (int k = windows[d].first; k < windows[d].first + windows[d].count; ++k) {
                const double ox = offsetX[row + k];
                const double oy = offsetY[row + k];
                if (!(ox == ox && oy == oy)) {
                    b = Box{inf, inf, inf, inf};  // no pixel passes
                    break;
                }
                b.minX = std::min(b.minX, ox);
                b.maxX = std::max(b.maxX, ox);
                b.minY = std::min(b.minY, oy);
                b.maxY = std::max(b.maxY, oy);
            }
            boxes[static_cast<std::size_t>(sidx) * directions.size() + d] = b;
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
    // A file-size limit must end in the write's own error, not in a signal.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    sigaction(SIGXFSZ, &ignore, &previous);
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
    // The file is sparse: on a full disk the votes would fault (SIGBUS) on
    // their first page.  Reserve its blocks now and report it with the sizing.
    const int reserved = posix_fallocate(fd, 0, bytes);
    if (reserved != 0 && reserved != EOPNOTSUPP) {
        errno = reserved;
        fail("write");
    }
    sigaction(SIGXFSZ, &previous, nullptr);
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
