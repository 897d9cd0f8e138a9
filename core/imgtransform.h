#ifndef IMGTRANSFORM_H
#define IMGTRANSFORM_H

#include "kohonen.h"
#include "refcnt.h"

enum { PIXEL_MAX = 255 };

// An image operation: in place, or from a source into a destination
// (destination first).  Entry points a class does not provide abort.
class Transform {
public:
    virtual ~Transform() {}
    virtual void apply(Raster& r);
    virtual void apply(Raster& dst, const Raster& src);
};

// A per-pixel rule: the walks call one of four hooks for every pixel.
class ScalarTransform : public Transform {
public:
    void apply(Raster& r) override;
    void apply(Raster& dst, const Raster& src) override;
    virtual void mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2);
    virtual void mapColorInPlace(uchar* p0, uchar* p1, uchar* p2);
    virtual void mapGray(uchar* d, uchar s);
    virtual void mapGrayInPlace(uchar* p);

protected:
    // The in-place walk over the n pixels of three colour planes:
    // mapColorInPlace on each.  A rule may walk them faster itself.
    virtual void mapColorPlanes(uchar* p0, uchar* p1, uchar* p2, size_t n);
};

// A per-pixel colour rule whose in-place hook is its copying one applied to
// the pixel itself.
class ColorTransform : public ScalarTransform {
public:
    void mapColorInPlace(uchar* p0, uchar* p1, uchar* p2) override
    {
        mapColor(p0, p1, p2, *p0, *p1, *p2);
    }
};

class Grayscale : public ColorTransform {
public:
    void apply(Raster& r) override;
    void apply(Raster& dst, const Raster& src) override;
    void mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2) override;
};

class RGBToHSI : public ColorTransform {
public:
    void apply(Raster& r) override;
    void apply(Raster& dst, const Raster& src) override;
    void mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2) override;
};

// One plane of a colour raster as a MONO view sharing the source's buffers.
class ExtractChannel : public Transform {
public:
    int channel;
    explicit ExtractChannel(int channel) : channel(channel) {}
    using Transform::apply;
    void apply(Raster& dst, const Raster& src) override;
};

// Neighbourhood operation on a MONO raster; the outer ring stays 0.
class ConvolutionTransform : public Transform {
public:
    int kh;
    int kw;
    const Raster* src;
    ConvolutionTransform(int kh, int kw) : kh(kh), kw(kw), src(nullptr) {}
    using Transform::apply;
    void apply(Raster& dst, const Raster& src) override;
    virtual uchar convolveAt(int row, int col) = 0;
};

enum { QUANTIZE = 0, CLASSIFY = 1 };

// Colour classification through the Kohonen network of "nwork-16".
class NetworkSegmentation : public Grayscale {
public:
    KohonenNetwork net;
    int mode;
    int nwsize;

    explicit NetworkSegmentation(int mode);
    // False when the network file could not be read or its network cannot
    // classify (no neuron, weights not of length 3 or not finite, too many
    // neurons for the grey levels in classify mode).  apply() then changes
    // nothing.
    bool usable() const { return ok; }

    void apply(Raster& r) override;
    void apply(Raster& dst, const Raster& src) override;
    void mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2) override;

protected:
    void mapColorPlanes(uchar* p0, uchar* p1, uchar* p2, size_t n) override;

private:
    bool ok;
    // Per colour channel, byte value and neuron: the squared difference the
    // winner search adds for it (float, widened to double), so a pixel's
    // search is two additions per neuron.  Empty for networks too large.
    std::vector<double> squares;
    enum { memoBits = 14 };
    std::vector<quint32> memoKeys;    // colour | 1 << 24 per slot, 0 when empty
    std::vector<uchar> memoWinners;
    int nearest(uchar s0, uchar s1, uchar s2);
};

// Recolours class codes: dangerous classes 0, the others 128 or 255.
class EdgeFind : public ScalarTransform {
public:
    bool markBorders;
    explicit EdgeFind(bool markBorders) : markBorders(markBorders) {}
    void apply(Raster& r) override;
    void apply(Raster& dst, const Raster& src) override;
    void mapGray(uchar* d, uchar s) override;
    void mapGrayInPlace(uchar* p) override;

    static bool equalsRight(const Raster& r, int i, int j)
    {
        return r.rowTables[0][i][j] == r.rowTables[0][i][j + 1];
    }
    static bool equalsBelow(const Raster& r, int i, int j)
    {
        return r.rowTables[0][i][j] == r.rowTables[0][i + 1][j];
    }
};

extern const uchar dangerousClasses[16];

enum { EDGE = 0, CANDIDATE = 128, NON_EDGE = 255 };

// Canny edge detector over plane 0; hands out the gradients when both
// pointers are given.
class Canny : public Transform {
public:
    float sigma;
    float tlow;
    float thigh;
    short** dx;
    short** dy;

    Canny(float sigma, float tlow, float thigh, short** dx, short** dy)
        : sigma(sigma), tlow(tlow), thigh(thigh), dx(dx), dy(dy) {}
    using Transform::apply;
    // A pair accepts() refuses is left alone: dst and the gradient pointers
    // keep what they held.
    void apply(Raster& dst, const Raster& src) override;

    // True when the detector can run on this pair: both at least 2 x 2 and of
    // one size, sigma finite, above 0 and not above maxKernelSigma.
    static bool accepts(const Raster& dst, const Raster& src, float sigma);
    // The kernel has 1 + 2 * ceil(2.5 * sigma) taps: this bound keeps it far
    // within int and memory whatever sigma a caller passes.
    static constexpr float maxKernelSigma = 10000.0f;
};

// The detector's chain, on row-major arrays of rows * cols values.
// cannyEdges returns false, touching nothing, when the image is smaller than
// 2 x 2 or sigma is not finite, above 0 and at most Canny::maxKernelSigma.
bool cannyEdges(const unsigned char* image, int rows, int cols, float sigma, float tlow,
                float thigh, unsigned char* edge, short** dx, short** dy);
void makeKernel(float sigma, float** kernel, int* windowsize);
void smoothImage(const unsigned char* image, int rows, int cols, float sigma, short** smoothed);
void derivatives(const short* smoothed, int rows, int cols, short** dx, short** dy);
void gradientMagnitude(const short* dx, const short* dy, int rows, int cols, short** magnitude);
void suppressNonMaxima(const short* magnitude, const short* dx, const short* dy, int rows,
                       int cols, unsigned char* result);
void hysteresis(const short* magnitude, const unsigned char* candidates, int rows, int cols,
                float tlow, float thigh, unsigned char* edge);

#endif
