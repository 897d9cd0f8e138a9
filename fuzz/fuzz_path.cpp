// Contour text: any bytes through the single-contour and the list readers.
// Every point read is a whole number; contours of moderate coordinates
// survive writing and reading back.  The first contour is drawn as the image
// views draw a model, under a placement scaled by the input's first byte.

#include <cmath>
#include <list>
#include <sstream>
#include <string>

#include <QImage>
#include <QPainter>

#include "fuzz_support.h"
#include "path.h"
#include "placement.h"

namespace {

void checkPoints(const Path& p)
{
    for (const PathPoint& pt : p) {
        if (!std::isfinite(pt.x) || !std::isfinite(pt.y))
            fuzz::broken("a contour point that is not finite");
        if (pt.x != std::trunc(pt.x) || pt.y != std::trunc(pt.y))
            fuzz::broken("a contour point that is not a whole number");
    }
}

// Six significant digits hold whole numbers below a million exactly.
bool writable(const std::list<Path>& l)
{
    for (const Path& p : l)
        for (const PathPoint& pt : p)
            if (std::fabs(pt.x) >= 1e6f || std::fabs(pt.y) >= 1e6f)
                return false;
    return true;
}

bool samePoints(const Path& a, const Path& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    {
        std::istringstream is(text);
        Path p;
        is >> p;
        checkPoints(p);
        QImage canvas(64, 48, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.setPen(Qt::red);
        const float scale = size > 0 ? data[0] / 16.0f : 1.0f;
        workbench::drawContour(&painter, workbench::placement(32, 24, scale, 0.7f, 10, 10), p);
        painter.end();
        // A second contour from where the first ended, as a list reader would.
        Path q;
        is >> q;
        checkPoints(q);
    }

    std::istringstream is(text);
    std::list<Path> l;
    is >> l;
    for (const Path& p : l) {
        if (p.empty())
            fuzz::broken("an empty contour in a list");
        checkPoints(p);
    }
    if (!writable(l))
        return 0;

    std::ostringstream os;
    os << l;
    std::istringstream back(os.str());
    std::list<Path> again;
    back >> again;
    if (again.size() != l.size())
        fuzz::broken("a written list reads back with another number of contours");
    auto a = l.begin();
    for (auto b = again.begin(); b != again.end(); ++a, ++b)
        if (!samePoints(*a, *b))
            fuzz::broken("a written contour reads back with other points");
    return 0;
}
