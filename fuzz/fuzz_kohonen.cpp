// Network files: any bytes through KohonenNetwork::read; a network that reads
// is searched, trained one step, written and read back.  The same bytes as
// "nwork-16" go through the segmentation in both modes on a small colour
// raster.

#include <cmath>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "fuzz_support.h"
#include "imgtransform.h"
#include "kohonen.h"
#include "refcnt.h"

namespace {

// Swallows the reader's error lines, which would otherwise be most of the
// output.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// Parameters the text form carries through unchanged in meaning: %g keeps six
// digits, which can push a value near the float limit out of range.
bool plainParameter(float v)
{
    return v == 0 || (std::isnormal(v) && std::fabs(v) < 1e37f);
}

// A 4 x 3 raster of assorted colours.
Raster colours()
{
    Raster r(COLOR, 4, 3);
    for (int i = 0; i < 12; ++i) {
        r.planes[0][i] = uchar(i * 23);
        r.planes[1][i] = uchar(255 - i * 17);
        r.planes[2][i] = uchar((i * 71) & 255);
    }
    return r;
}

void segment(int mode)
{
    NetworkSegmentation seg(mode);
    Raster r = colours();
    seg.apply(r);
    if (!seg.usable()) {
        if (r.c != COLOR || r.planes[0][5] != uchar(5 * 23))
            fuzz::broken("an unusable network changed the raster");
        return;
    }
    if (mode == CLASSIFY) {
        if (r.c != MONO)
            fuzz::broken("classification left a colour raster");
        for (int i = 0; i < 12; ++i)
            if (r.planes[0][i] % (256 / seg.nwsize) != 0)
                fuzz::broken("a class grey that is no multiple of the class step");
    }
}

void checkRoundTrip(const KohonenNetwork& net)
{
    if (!plainParameter(net.eta0) || !plainParameter(net.sigma0) || !plainParameter(net.tau1)
        || !plainParameter(net.tau2))
        return;
    // A failed read may have left fewer neurons than the header promises;
    // only a complete network is written as what it claims to be.
    if ((long long)net.rows * net.cols != (long long)net.neurons.size())
        return;
    const std::string path = fuzz::scratchDir() + "/written";
    fuzz::writeScratch("written", nullptr, 0);
    if (!net.write(path.c_str()))
        fuzz::broken("write failed on a network that was read");
    KohonenNetwork back;
    if (!back.read(path.c_str()))
        fuzz::broken("a written network does not read back");
    if (back.rows != net.rows || back.cols != net.cols || back.dim != net.dim
        || back.step != net.step || back.neurons.size() != net.neurons.size())
        fuzz::broken("header changed in the round trip");
    for (size_t k = 0; k < net.neurons.size(); ++k) {
        const Neuron& a = net.neurons[k];
        const Neuron& b = back.neurons[k];
        if (a.length != b.length
            || (a.length > 0 && std::memcmp(a.weights, b.weights, sizeof(float) * a.length) != 0))
            fuzz::broken("weights changed in the round trip");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static NullBuffer nothing;
    std::cerr.rdbuf(&nothing);
    std::cout.rdbuf(&nothing);
    fuzz::silenceQt();
    // The segmentation reads "nwork-16" from the working directory.
    fuzz::writeScratch("nwork-16", nullptr, 0);
    if (chdir(fuzz::scratchDir().c_str()) != 0)
        fuzz::broken("cannot enter the scratch directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeScratch("nwork-16", data, size);
    segment(CLASSIFY);
    segment(QUANTIZE);

    const std::string path = fuzz::writeScratch("nwork", data, size);
    KohonenNetwork net;
    const bool ok = net.read(path.c_str());
    if (!ok)
        return 0;
    if ((long long)net.rows * net.cols != (long long)net.neurons.size())
        fuzz::broken("a successful read holds another number of neurons than its header");

    int longest = 0;
    for (const Neuron& n : net.neurons) {
        if (n.length != net.dim)
            fuzz::broken("a neuron of another length than the header's dim");
        if (n.length > longest)
            longest = n.length;
    }
    if (!net.neurons.empty() && net.neurons.size() <= 4096) {
        std::vector<float> x((size_t)longest, 0.25f);
        const int k = net.winner(x.data());
        if (k < 0 || (size_t)k >= net.neurons.size())
            fuzz::broken("winner outside the network");
        KohonenNetwork trained = net;
        trained.train(x.data());
    }
    checkRoundTrip(net);
    return 0;
}
