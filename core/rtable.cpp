#include "rtable.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "params.h"

void buildRTable(const Path& path, RTable& table)
{
    const int pres = params::pres;
    const float q = pres >= 1 ? float(M_PI / pres) : 0.0f;
    const long n = long(path.size());

    // An empty contour has no centroid; (0, 0) keeps the table well defined.
    double cx = 0.0;
    double cy = 0.0;
    if (n > 0) {
        for (const PathPoint& pt : path) {
            cx += pt.x;
            cy += pt.y;
        }
        cx /= double(n);
        cy /= double(n);
    }
    table.cx = float(cx);
    table.cy = float(cy);
    table.entries.clear();

    for (long j = 0; j < n; ++j) {
        const float x = path[j].x;
        const float y = path[j].y;
        const float r = float(std::sqrt((cx - x) * (cx - x) + (cy - y) * (cy - y)));
        const float alpha = float(std::atan2(cy - y, cx - x));

        // Neighbours five points back and ahead on the closed contour; the
        // modulo keeps contours of fewer than five points inside.
        const PathPoint& pa = path[((j - 5) % n + n) % n];
        const PathPoint& pb = path[(j + 5) % n];
        const float t = float(std::atan2(double(pb.y - pa.y), double(pb.x - pa.x)));
        float phi = float(t + M_PI / 2);
        if (phi < 0)
            phi = float(phi + M_PI);
        if (phi >= M_PI)
            phi = float(phi - M_PI);

        // Nearest multiple of q, halves going up.  Without a step (pres below
        // 1) the key is the folded direction itself.
        float key = phi;
        if (q != 0) {
            const float shifted = phi + q / 2;
            const float m = float(std::fmod(double(shifted), double(q)));
            key = shifted - m;
        }
        table.entries.insert({key, RTableEntry{r, alpha}});
    }
}

std::ostream& operator<<(std::ostream& os, const RTable& t)
{
    os << double(t.cx) << ' ' << double(t.cy) << std::endl;
    for (const auto& e : t.entries)
        os << double(e.first) << ' ' << double(e.second.r) << ' ' << double(e.second.alpha)
           << std::endl;
    return os;
}

std::istream& operator>>(std::istream& is, RTable& t)
{
    is >> t.cx >> t.cy;
    t.entries.clear();
    float key, r, alpha;
    while (is >> key >> r >> alpha)
        t.entries.insert({key, RTableEntry{r, alpha}});
    return is;
}
