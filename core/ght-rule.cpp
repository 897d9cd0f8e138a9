// The quantisation of a gradient direction (the rest of the rule is inline
// in ght-rule.h).

#include "ght-rule.h"

namespace ghtrule {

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

}  // namespace ghtrule
