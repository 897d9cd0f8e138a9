#include "gradient-directions.h"

#include <QtGlobal>

#include <vector>

#include "ght-rule.h"

GradientDirections::GradientDirections(const short* dx, const short* dy, int width, int height,
                                       float step)
    : w(width), h(height), astep(step)
{
    const long long n = static_cast<long long>(w) * h;
    values.reset(new float[n > 0 ? n : 0]);
    float* grad = values.get();
    // Gradients repeat a lot (most pixels have none): remember the last
    // direction of each of a few thousand (dx, dy) pairs, which saves an
    // atan2 and an fmod per pixel.  Every slot starts out holding the pair
    // (0, 0), so no slot is ever invalid.
    enum { cacheSlots = 4096 };
    std::vector<quint32> keys(cacheSlots, 0u);
    std::vector<float> cached(cacheSlots, ghtrule::quantizedDirection(0, 0, astep));
    for (long long i = 0; i < n; ++i) {
        const quint32 key = (static_cast<quint32>(static_cast<quint16>(dx[i])) << 16) |
                            static_cast<quint16>(dy[i]);
        const quint32 slot = ((key * 2654435761u) >> 20) & (cacheSlots - 1);
        if (keys[slot] != key) {
            keys[slot] = key;
            cached[slot] = ghtrule::quantizedDirection(dx[i], dy[i], astep);
        }
        grad[i] = cached[slot];
    }
}
