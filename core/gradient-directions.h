#ifndef GRADIENT_DIRECTIONS_H
#define GRADIENT_DIRECTIONS_H

// The quantised gradient direction of every pixel of one raster, for one
// rotation step.  Every model searched on an open's edges needs the same
// directions, so its engines share them instead of computing them each.

#include <memory>

class GradientDirections {
public:
    // ghtrule::quantizedDirection of the w * h gradients (dx, dy).
    GradientDirections(const short* dx, const short* dy, int w, int h, float astep);
    GradientDirections(const GradientDirections&) = delete;
    GradientDirections& operator=(const GradientDirections&) = delete;

    const float* data() const { return values.get(); }
    // True when these are the directions of a w * h raster at this step.
    bool fit(int width, int height, float step) const
    {
        return width == w && height == h && step == astep;
    }

private:
    int w;
    int h;
    float astep;
    std::unique_ptr<float[]> values;
};

#endif
