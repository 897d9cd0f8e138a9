// One accumulator plane rendered as a grey image.

#include <QImage>

#include "assertions.h"
#include "ghtengine.h"

QImage* GHTState::image(int pidx, int sidx, bool normalize)
{
    FATAL_ASSERT(pidx >= 0 && pidx < pres, "match-ght.cpp", 163,
                 "class QImage * GHough::image(int, int, bool)");
    FATAL_ASSERT(sidx >= 0 && sidx < sres, "match-ght.cpp", 164,
                 "class QImage * GHough::image(int, int, bool)");

    // A mapped accumulator has a valid geometry: accs >= 1, size > 0.
    const int iw = edges->w / accs;
    const int ih = edges->h / accs;
    QImage* img = new QImage(iw, ih, QImage::Format_RGB32);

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
