// Writes the 4 x 4 colour network the programs read as "nwork-16".
//
//   make-nwork16 [output file]      (default: nwork-16 in the working directory)
//
// The network is made by the core's own KohonenNetwork: the seven-value
// constructor, then every neuron's weights set to one tone of the palette
// below (RGB / 255), then write().  It is not trained: training would pull the
// neurons away from the tones the dangerous-class table is defined on.
// Class k is neuron k; classes 0, 1, 2, 3, 5 and 7 are the dangerous ones,
// so they hold the dark, low-saturation tones of the objects searched for.

#include <cstdio>

#include "kohonen.h"

namespace {

struct Tone {
    const char* name;
    int r, g, b;
};

const Tone palette[16] = {
    {"black", 0, 0, 0},                 // 0  dangerous
    {"dark grey", 45, 45, 45},          // 1  dangerous
    {"gunmetal", 40, 50, 60},           // 2  dangerous
    {"charcoal", 70, 70, 75},           // 3  dangerous
    {"sky blue", 135, 190, 235},        // 4
    {"dark brown-grey", 65, 55, 45},    // 5  dangerous
    {"skin", 225, 180, 150},            // 6
    {"slate grey", 95, 100, 105},       // 7  dangerous
    {"light grey", 190, 190, 190},      // 8
    {"white", 250, 250, 250},           // 9
    {"grass green", 90, 170, 80},       // 10
    {"sand", 230, 210, 140},            // 11
    {"brick red", 200, 60, 50},         // 12
    {"orange", 240, 150, 50},           // 13
    {"pale cyan", 170, 220, 230},       // 14
    {"beige", 240, 225, 210},           // 15
};

// Training parameters stored with the network; they only matter to whoever
// trains it further.
const float eta0 = 0.1f;
const float sigma0 = 1.0f;
const float tau1 = 1000.0f;
const float tau2 = 1000.0f;

}  // namespace

int main(int argc, char** argv)
{
    const char* out = argc > 1 ? argv[1] : "nwork-16";

    KohonenNetwork net(4, 4, 3, eta0, sigma0, tau1, tau2);
    for (int k = 0; k < 16; ++k) {
        float* w = net.neurons[k].weights;
        w[0] = palette[k].r / 255.0f;
        w[1] = palette[k].g / 255.0f;
        w[2] = palette[k].b / 255.0f;
    }

    if (!net.write(out)) {
        std::fprintf(stderr, "make-nwork16: cannot write %s\n", out);
        return 1;
    }
    std::printf("make-nwork16: wrote %s\n", out);
    return 0;
}
