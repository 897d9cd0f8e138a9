// Writes the shipped model contours: each model is a polygon outline traced
// point by point, about one pixel apart, so the R-table build (which takes a
// point's tangent from the points five before and five after) sees a smooth,
// closed contour.
//
// Every side of the polygons runs at a multiple of 22.5 degrees and none is
// vertical.  With the default parameters the engine quantises gradient
// directions to multiples of 2 pi / 16 and looks up only the even multiples of
// the R-table's key step pi / 16, so sides at these angles vote with all their
// points; a normal of 0 lies on the fold of the direction range and would vote
// only half the time.  No side is long: a long straight side lets a model
// slide along any straight edge of an image and collect votes there.
//
// Usage: make-models DIR   (writes DIR/1-pistol.path, DIR/2-knife.path, ...)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Vertex {
    double x;
    double y;
};

struct Model {
    const char* file;
    double scale;                 // applied to the vertices before tracing
    std::vector<Vertex> vertices;  // a closed polygon, in image orientation (y down)
};

// Side view of a pistol, muzzle to the right: sights on the slide, a trigger
// guard and a grip slanted backwards.
Model pistol()
{
    return {"1-pistol.path", 0.9,
            {{0, 16}, {5, 4}, {17, 4}, {27, 0}, {40, 0}, {50, 4}, {72, 4}, {77, -1},
             {82, 4}, {94, 4}, {99, 16}, {87, 16}, {82, 21}, {58, 21}, {53, 33},
             {41, 38}, {36, 33}, {26, 57}, {14, 57}, {9, 52}, {19, 28}, {7, 23}}};
}

// A hunting knife, point to the right: pommel, waisted handle, cross guard,
// clipped spine, curved edge with a choil before the guard.
Model knife()
{
    return {"2-knife.path", 0.9,
            {{0, 13}, {5, 1}, {17, 6}, {33, 6}, {45, 1}, {50, -11}, {62, -11},
             {67, 1}, {90, 1}, {102, 6}, {118, 6}, {130, 11}, {118, 16}, {106, 21},
             {96, 25}, {81, 25}, {74, 32}, {67, 25}, {62, 37}, {50, 37}, {45, 25},
             {33, 20}, {17, 20}, {5, 25}}};
}

Vertex step(Vertex p, double degrees, double len)
{
    const double a = degrees * M_PI / 180;
    return {p.x + len * std::cos(a), p.y + len * std::sin(a)};
}

// Where the ray from p in the given direction first meets segment a-b, as the
// fraction along a-b, or -1.
double hit(Vertex p, double degrees, Vertex a, Vertex b)
{
    const double dx = std::cos(degrees * M_PI / 180), dy = std::sin(degrees * M_PI / 180);
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double den = dx * ey - dy * ex;
    if (std::fabs(den) < 1e-9)
        return -1;
    const double t = ((a.x - p.x) * ey - (a.y - p.y) * ex) / den;  // along the ray
    const double u = ((a.x - p.x) * dy - (a.y - p.y) * dx) / den;  // along a-b
    return t > 0 && u >= 0 && u <= 1 ? u : -1;
}

// A hand grenade: an oval body (an octagon, taller than wide, so that it does
// not look the same when turned by 45 degrees), the fuse on top and the lever
// running down its right shoulder.
Model grenade()
{
    // The body from its top corner, clockwise: side directions and lengths.
    const double dirs[8] = {22.5, 67.5, 112.5, 157.5, 202.5, 247.5, 292.5, 337.5};
    const double lens[8] = {22, 30, 30, 22, 22, 30, 30, 22};
    std::vector<Vertex> body = {{0, 0}};
    for (int i = 0; i < 7; ++i)
        body.push_back(step(body.back(), dirs[i], lens[i]));

    // Cut the top corner 4 below its tip; the fuse rises from the left cut.
    const double cut = 4 / std::tan(22.5 * M_PI / 180);
    const Vertex left = {-cut, 4};
    const Vertex f1 = step(left, -67.5, 12);
    const Vertex f2 = step(f1, 0, 14);
    const Vertex f3 = step(f2, 22.5, 30);
    std::vector<Vertex> outline = {left, f1, f2, f3};
    // The lever's end runs steeply back onto the body.
    for (int i = 0; i < 8; ++i) {
        const double u = hit(f3, 112.5, body[i], body[(i + 1) % 8]);
        if (u < 0)
            continue;
        const Vertex a = body[i], b = body[(i + 1) % 8];
        outline.push_back({a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)});
        for (int k = i + 1; k < 8; ++k)
            outline.push_back(body[k]);
        break;
    }
    return {"3-grenade.path", 1.2, outline};
}

// Walks every side in steps of at most one pixel and rounds each step to the
// pixel grid; repeated pixels are dropped.
std::vector<Vertex> trace(const Model& m)
{
    std::vector<Vertex> pts;
    const size_t n = m.vertices.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = {m.vertices[i].x * m.scale, m.vertices[i].y * m.scale};
        const Vertex b = {m.vertices[(i + 1) % n].x * m.scale, m.vertices[(i + 1) % n].y * m.scale};
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const int steps = std::max(1, (int)std::ceil(len));
        for (int k = 0; k < steps; ++k) {
            const double t = (double)k / steps;
            const Vertex p = {std::round(a.x + (b.x - a.x) * t), std::round(a.y + (b.y - a.y) * t)};
            if (!pts.empty() && pts.back().x == p.x && pts.back().y == p.y)
                continue;
            pts.push_back(p);
        }
    }
    while (pts.size() > 1 && pts.back().x == pts.front().x && pts.back().y == pts.front().y)
        pts.pop_back();
    // Whole, non-negative coordinates keep the files easy to read.
    double minx = pts[0].x, miny = pts[0].y;
    for (const Vertex& p : pts) {
        minx = std::min(minx, p.x);
        miny = std::min(miny, p.y);
    }
    for (Vertex& p : pts) {
        p.x -= minx - 10;
        p.y -= miny - 10;
    }
    return pts;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const Model& m : {pistol(), knife(), grenade()}) {
        const std::string name = std::string(argv[1]) + "/" + m.file;
        std::ofstream out(name);
        const std::vector<Vertex> pts = trace(m);
        for (const Vertex& p : pts)
            out << (long)p.x << ' ' << (long)p.y << '\n';
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name.c_str());
            return 1;
        }
        std::printf("%s: %zu points\n", name.c_str(), pts.size());
    }
    return 0;
}
