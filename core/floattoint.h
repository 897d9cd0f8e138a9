#ifndef FLOATTOINT_H
#define FLOATTOINT_H

// Float and double to int where the value may lie outside int's range, which
// a plain cast leaves undefined.  Both truncate toward zero; the bounds are
// INT_MIN and INT_MAX as values of the argument's type (as floats -2^31 and
// 2^31).

#include <climits>
#include <type_traits>

// Clamped to [INT_MIN, INT_MAX], infinities included; NaN gives 0.
template <typename Real>
inline int saturatingInt(Real v)
{
    static_assert(std::is_floating_point<Real>::value, "a floating-point value");
    if (!(v == v))
        return 0;
    if (v >= Real(INT_MAX))
        return INT_MAX;
    if (v <= Real(INT_MIN))
        return INT_MIN;
    return int(v);
}

// Only values strictly between the bounds: false for the others and NaN,
// *out then untouched.
template <typename Real>
inline bool truncatedInt(Real v, int* out)
{
    static_assert(std::is_floating_point<Real>::value, "a floating-point value");
    if (!(v > Real(INT_MIN) && v < Real(INT_MAX)))
        return false;
    *out = int(v);
    return true;
}

#endif
