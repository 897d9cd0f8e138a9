// The quantised gradient direction of every pixel of an engine's raster.

#include "ghtengine.h"

#include <vector>

void GHTState::quantizeGradients(const short* dx, const short* dy)
{
    const long long n = static_cast<long long>(edges->w) * edges->h;
    grad = new float[n > 0 ? n : 0];
    // Gradients repeat a lot (most pixels have none): remember the last
    // direction of each of a few thousand (dx, dy) pairs, which saves an
    // atan2 and an fmod per pixel.  Every slot starts out holding the pair
    // (0, 0), so no slot is ever invalid.
    enum { cacheSlots = 4096 };
    std::vector<quint32> keys(cacheSlots, 0u);
    std::vector<float> values(cacheSlots, ghtrule::quantizedDirection(0, 0, astep));
    for (long long i = 0; i < n; ++i) {
        const quint32 key = (static_cast<quint32>(static_cast<quint16>(dx[i])) << 16) |
                            static_cast<quint16>(dy[i]);
        const quint32 slot = ((key * 2654435761u) >> 20) & (cacheSlots - 1);
        if (keys[slot] != key) {
            keys[slot] = key;
            values[slot] = ghtrule::quantizedDirection(dx[i], dy[i], astep);
        }
        grad[i] = values[slot];
    }
}
