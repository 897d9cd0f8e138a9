// The two float-to-int conversions at and around the bounds of int, for both
// argument types: a bound off by one or compared in the wrong type shows as
// an undefined conversion under the sanitizers or as a wrong value here.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "floattoint.h"

namespace {

struct Case {
    double v;
    bool fits;      // truncatedInt converts it
    int saturated;  // saturatingInt's result, also truncatedInt's when it fits
};

// v is c.v in the type under test.
template <typename Real>
void expectBoth(const Case& c, Real v)
{
    EXPECT_EQ(saturatingInt(v), c.saturated);
    int out = 12345;
    EXPECT_EQ(truncatedInt(v, &out), c.fits);
    EXPECT_EQ(out, c.fits ? c.saturated : 12345) << "untouched unless it fits";
}

}  // namespace

TEST(FloatToInt, DoublesTruncateInsideAndSaturateAtTheBounds)
{
    const Case cases[] = {
        {0.0, true, 0},
        {-0.5, true, 0},
        {1.9, true, 1},
        {-1.9, true, -1},
        {2147483646.9, true, 2147483646},
        {2147483647.0, false, INT_MAX},
        {2147483647.5, false, INT_MAX},
        {-2147483647.9, true, -2147483647},
        {-2147483648.0, false, INT_MIN},
        {-2147483648.9, false, INT_MIN},
        {1e300, false, INT_MAX},
        {-1e300, false, INT_MIN},
        {INFINITY, false, INT_MAX},
        {-INFINITY, false, INT_MIN},
        {NAN, false, 0},
        {-NAN, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::fixed << c.v);
        expectBoth(c, c.v);
    }
}

TEST(FloatToInt, FloatsHaveTheBoundsAsFloats)
{
    // INT_MAX as a float is 2^31; the float below it is 2^31 - 128.
    const Case cases[] = {
        {1.5, true, 1},
        {-1.5, true, -1},
        {2147483520.0, true, 2147483520},
        {2147483648.0, false, INT_MAX},
        {-2147483520.0, true, -2147483520},
        {-2147483648.0, false, INT_MIN},
        {-2147483904.0, false, INT_MIN},
        {0x1p127, false, INT_MAX},
        {-0x1p127, false, INT_MIN},
        {INFINITY, false, INT_MAX},
        {-INFINITY, false, INT_MIN},
        {NAN, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::fixed << c.v);
        ASSERT_TRUE(std::isnan(c.v) || double(float(c.v)) == c.v) << "a float value";
        expectBoth(c, float(c.v));
    }
}
