#include "path.h"

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <locale.h>
#include <ostream>

#include "floattoint.h"

namespace {

// One line of a contour file; longer lines end the contour.
char lineBuffer[256];

// Qt sets the C library's locale from the environment, so plain strtod would
// expect a decimal comma under some locales; contour files always use the
// point.
locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// A file value to a whole-number coordinate: to float, truncated toward zero.
// NaN becomes 0; values beyond the int range, infinities included, are clamped
// to INT_MIN or INT_MAX (as floats -2^31 and 2^31).  Those are clamped before
// the narrowing to float, which they would overflow.
float toWhole(double v)
{
    if (!(v > double(INT_MIN) && v < double(INT_MAX)))
        return float(saturatingInt(v));
    return float(saturatingInt(float(v)));
}

}  // namespace

bool readPathUpTo(std::istream& is, Path& p, std::size_t maxPoints)
{
    p.clear();
    for (;;) {
        is.getline(lineBuffer, sizeof lineBuffer);
        if (is.fail())
            break;
        char* end = nullptr;
        const double x = strtod_l(lineBuffer, &end, cLocale());
        if (end == lineBuffer)
            break;
        const double y = strtod_l(end, nullptr, cLocale());
        p.push_back(PathPoint{toWhole(x), toWhole(y)});
        if (p.size() > maxPoints)
            return false;
    }
    return true;
}

std::istream& operator>>(std::istream& is, Path& p)
{
    readPathUpTo(is, p, SIZE_MAX);
    return is;
}

std::ostream& operator<<(std::ostream& os, const Path& p)
{
    for (const PathPoint& pt : p)
        os << double(pt.x) << ' ' << double(pt.y) << std::endl;
    return os;
}

std::istream& operator>>(std::istream& is, std::list<Path>& l)
{
    l.clear();
    Path work;
    for (;;) {
        is >> work;
        if (is.fail())
            break;
        if (!work.empty())
            l.push_back(work);
    }
    return is;
}

std::ostream& operator<<(std::ostream& os, const std::list<Path>& l)
{
    for (const Path& p : l)
        os << p << std::endl;
    return os;
}
