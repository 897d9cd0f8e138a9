#include <gtest/gtest.h>

#include "params.h"

// Nothing in this binary writes the parameters: they must hold the built-in
// defaults, each float the single-precision value nearest to the decimal.
TEST(Params, StartWithTheDefaults)
{
    struct Case {
        const char* name;
        double value;
        double expected;
    } cases[] = {
        {"sigma", params::sigma, 1.6},     {"tlow", params::tlow, 0.25},
        {"thigh", params::thigh, 0.4},     {"pres", double(params::pres), 16},
        {"sres", double(params::sres), 10}, {"accs", double(params::accs), 4},
        {"smin", params::smin, 0.5},       {"smax", params::smax, 1.5},
        {"len", params::defaults::len, 0.55}, {"intens", params::defaults::intens, 96},
    };
    for (const Case& t : cases)
        EXPECT_EQ(t.value, double(float(t.expected))) << t.name;
}
