#ifndef KOHONEN_H
#define KOHONEN_H

#include <vector>

// One weight vector; owns its array.
struct Neuron {
    float* weights;
    int length;

    explicit Neuron(int n);  // weights drawn from drand48() - 0.5
    Neuron(const Neuron& other);
    Neuron& operator=(const Neuron& other);
    ~Neuron();
};

// Self-organising map of rows x cols neurons of dim weights, row-major.
class KohonenNetwork {
public:
    int step;
    int rows;
    int cols;
    int dim;
    float eta0;
    float sigma0;
    float tau1;
    float tau2;
    std::vector<Neuron> neurons;

    KohonenNetwork();
    KohonenNetwork(int rows, int cols, int dim, float eta0, float sigma0, float tau1, float tau2);

    int winner(const float* x) const;  // -1 without neurons
    float train(const float* x);       // without neurons: 0, nothing changes
    bool write(const char* file) const;
    // Refuses headers with a dimension outside 0..65536, more than 2^20
    // neurons or more than 1 GiB of weights, and words over 255 characters.
    bool read(const char* file);
};

#endif
