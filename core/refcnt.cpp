/*
 * Builds and shares Raster byte planes: one plane for a grey image, three for a colour one (red,
 * green and blue), each with a table of pointers to the start of every row. Copy construction and
 * assignment make holders share the same planes through RefCount's shared counter. Only the holder
 * that drops the last reference frees the planes, in the destructor or in an assignment. detach()
 * gives a holder planes of its own while others still share the old ones, and toQImage() turns the
 * planes back into a 32-bit image.
 */
#include "refcnt.h"

#include <cstring>

Raster::Raster(const QImage& image)
    : RefCount(), c(MONO), w(0), h(0), planes{}, rowTables{}
{
    // The planes are read from 32-bit pixels; any other format (palette,
    // 8-bit grey, 1-bit, premultiplied, 24-bit...) is converted first.  A null
    // image gives an empty raster.
    QImage img = image;
    if (!img.isNull() && img.format() != QImage::Format_RGB32
        && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32
                                                        : QImage::Format_RGB32);
    if (img.isNull()) {
        alloc();
        return;
    }
    w = img.width();
    h = img.height();
    // In a grey image all three channels are equal, so MONO keeps only the red channel.
    c = img.allGray() ? MONO : COLOR;
    alloc();

    // Row by row: a scan line may be padded, and nothing past the last
    // pixel of a row is touched.
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uchar* p0 = rowTables[0][y];
        if (c == MONO) {
            for (int x = 0; x < w; ++x)
                p0[x] = uchar(qRed(line[x]));
        } else {
            uchar* p1 = rowTables[1][y];
            uchar* p2 = rowTables[2][y];
            for (int x = 0; x < w; ++x) {
                p0[x] = uchar(qRed(line[x]));
                p1[x] = uchar(qGreen(line[x]));
                p2[x] = uchar(qBlue(line[x]));
            }
        }
    }
}

Raster::Raster(int c, int w, int h)
    : RefCount(), c(c), w(w), h(h), planes{}, rowTables{}
{
    alloc();
}

// The base copy already joins other's counter; the assignment then drops and retakes that same
// reference, so the count ends one higher and only the pointers and sizes are copied.
Raster::Raster(const Raster& other)
    : RefCount(other), c(0), w(0), h(0), planes{}, rowTables{}
{
    *this = other;
}

Raster::~Raster()
{
    // True only for the last holder; earlier holders leave the planes to the others.
    if (DESTROY())
        dealloc();
}

Raster& Raster::operator=(const Raster& other)
{
    AssignResult result = assign(other);
    if (result == SELF_ASSIGNED)
        return *this;
    // The old planes are freed only when this was their last holder, and before their pointers are
    // overwritten.
    if (result == SHARED_OLD_LOST)
        dealloc();
    for (int k = 0; k < 3; ++k) {
        planes[k] = other.planes[k];
        rowTables[k] = other.rowTables[k];
    }
    c = other.c;
    w = other.w;
    h = other.h;
    return *this;
}

void Raster::alloc()
{
    // Any value but MONO takes three planes, HSI included. For example, a COLOR 640x480 raster
    // gets three planes of 307200 bytes and three tables of 480 row pointers.
    const int n = c == MONO ? 1 : 3;
    for (int k = 0; k < 3; ++k) {
        planes[k] = nullptr;
        rowTables[k] = nullptr;
    }
    const size_t size = size_t(w) * size_t(h);
    for (int k = 0; k < n; ++k) {
        planes[k] = new uchar[size];
        rowTables[k] = new uchar*[size_t(h)];
        for (int y = 0; y < h; ++y)
            rowTables[k][y] = planes[k] + size_t(y) * size_t(w);
    }
    qDebug("Raster::alloc(): size=%dx%d,colorspace=%d", w, h, c);
}

void Raster::dealloc()
{
    for (int k = 0; k < 3; ++k) {
        delete[] planes[k];
        delete[] rowTables[k];
        planes[k] = nullptr;
        rowTables[k] = nullptr;
    }
    qDebug("Raster::dealloc(): size=%dx%d,colorspace=%d", w, h, c);
}

void Raster::detach()
{
    if (!DETACH())
        return;
    // After DETACH this has a new counter but still points at the shared planes. old joins that
    // new counter, so its destruction only takes the count back to 1 and frees nothing the other
    // holders use.
    Raster old(*this);
    c = old.c;
    w = old.w;
    h = old.h;
    alloc();
    const size_t size = size_t(w) * size_t(h);
    // alloc always makes plane 0; planes 1 and 2 are copied only where both rasters have them.
    std::memcpy(planes[0], old.planes[0], size);
    for (int k = 1; k < 3; ++k)
        if (planes[k] && old.planes[k])
            std::memcpy(planes[k], old.planes[k], size);
}

QImage Raster::toQImage() const
{
    // For a 0x0 raster the image is null and is returned at once.
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uchar* p0 = rowTables[0][y];
        if (c == MONO) {
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(p0[x], p0[x], p0[x]);
        } else {
            const uchar* p1 = rowTables[1][y];
            const uchar* p2 = rowTables[2][y];
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(p0[x], p1[x], p2[x]);
        }
    }
    return image;
}
