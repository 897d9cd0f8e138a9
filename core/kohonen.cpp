#include "kohonen.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QtEndian>

#include "regularfile.h"

// Limits of what read() accepts from a header.  Each dimension is at most
// 65536, a grid at most 2^20 neurons and the weights it calls for at most
// 1 GiB; beyond that a file is corrupt rather than a network.  Within them the
// neurons reserved up front are further limited to what the file can hold, so
// a short file never makes a large allocation.
static const long long maxHeaderDimension = 65536;
static const long long maxNeurons = 1LL << 20;
static const long long maxWeightBytes = 1LL << 30;

// Header words are extracted into buffers of this size.
static const int wordBufferSize = 256;

static const float minRadius = 1e-5f;

Neuron::Neuron(int n) : weights(new float[n > 0 ? n : 0]), length(n > 0 ? n : 0)
{
    for (int i = 0; i < length; ++i)
        weights[i] = (float)(drand48() - 0.5);
}

Neuron::Neuron(const Neuron& other) : weights(new float[other.length]), length(other.length)
{
    if (length > 0)
        std::memcpy(weights, other.weights, sizeof(float) * length);
}

Neuron& Neuron::operator=(const Neuron& other)
{
    if (this != &other) {
        float* copy = new float[other.length];
        if (other.length > 0)
            std::memcpy(copy, other.weights, sizeof(float) * other.length);
        delete[] weights;
        weights = copy;
        length = other.length;
    }
    return *this;
}

Neuron::~Neuron()
{
    delete[] weights;
}

KohonenNetwork::KohonenNetwork()
    : step(0), rows(0), cols(0), dim(0), eta0(0), sigma0(0), tau1(0), tau2(0)
{
}

KohonenNetwork::KohonenNetwork(int rows, int cols, int dim, float eta0, float sigma0, float tau1,
                               float tau2)
    : step(0), rows(rows), cols(cols), dim(dim), eta0(eta0), sigma0(sigma0), tau1(tau1),
      tau2(tau2)
{
    long long n = (rows > 0 && cols > 0) ? (long long)rows * cols : 0;
    neurons.reserve((size_t)n);
    for (long long k = 0; k < n; ++k)
        neurons.emplace_back(dim);
}

int KohonenNetwork::winner(const float* x) const
{
    int best = -1;
    double bestDist = 0;
    for (size_t k = 0; k < neurons.size(); ++k) {
        const Neuron& n = neurons[k];
        double dist = 0;
        for (int j = 0; j < n.length; ++j) {
            float d = x[j] - n.weights[j];
            dist += d * d;
        }
        if (best < 0 || dist < bestDist) {
            best = (int)k;
            bestDist = dist;
        }
    }
    return best;
}

// The schedules depend on the step count alone.
static float radiusAt(int t, float sigma0, float tau1)
{
    float e1 = (float)std::exp(-(float)t / tau1);
    return sigma0 * e1;
}

static float rateAt(int t, float eta0, float tau2)
{
    float e2 = (float)std::exp(-(float)t / tau2);
    double a = eta0 * e2;
    if (!(a >= 0.012))  // a rate that is not a number falls back too
        a = 0.012;
    return (float)a;
}

float KohonenNetwork::train(const float* x)
{
    if (neurons.empty())
        return 0;

    const int t = step;
    const int k = winner(x);
    const int c = cols > 0 ? cols : 1;
    const int qr = k / c;
    const int qc = k % c;

    const float r = radiusAt(t, sigma0, tau1);
    const float a = rateAt(t, eta0, tau2);

    float total = 0;
    auto move = [&](Neuron& n, float factor) {
        float sum = 0;
        for (int j = 0; j < n.length; ++j) {
            float delta = factor * (x[j] - n.weights[j]);
            n.weights[j] = n.weights[j] + delta;
            sum += std::fabs(delta);
        }
        total += sum;
    };

    if (r >= minRadius) {
        // -2t in float equals the integer product converted, without its overflow.
        const float e3 = (float)std::exp(-2.0f * (float)t / tau1);
        for (size_t i = 0; i < neurons.size(); ++i) {
            long long dr = (long long)(i / c) - qr;
            long long dc = (long long)(i % c) - qc;
            float d = (float)std::sqrt((double)(dr * dr + dc * dc));
            float g = (float)std::exp(-d / (2 * sigma0 * e3 + 1e-9f));
            move(neurons[i], g * a);
        }
    } else {
        move(neurons[k], a);
    }

    // A file may hold any step count; the last one an int holds stays.
    if (step < INT_MAX)
        ++step;
    if (step % 1000 == 0) {
        const Neuron& w = neurons[k];
        std::printf("%d:[%d(%d,%d)][%g,%g](", step, k, qr, qc, (double)rateAt(step, eta0, tau2),
                    (double)radiusAt(step, sigma0, tau1));
        for (int j = 0; j < w.length; ++j)
            std::printf("%g,", (double)x[j]);
        std::printf(")(");
        for (int j = 0; j < w.length; ++j)
            std::printf("%g,", (double)w.weights[j]);
        std::printf(")%g\n", (double)total);
        std::fflush(stdout);
    }
    return total;
}

bool KohonenNetwork::write(const char* file) const
{
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (fd < 0)
        return false;
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return false;
    }

    std::fprintf(f, "kohonen network v1.0\n");
    std::fflush(f);
    std::fprintf(f, "dimensions: %d %d %d\n", rows, cols, dim);
    std::fflush(f);
    std::fprintf(f, "parameters: %g %g %g %g\n", (double)eta0, (double)sigma0, (double)tau1,
                 (double)tau2);
    std::fflush(f);
    std::fprintf(f, "step: %d\n", step);
    std::fflush(f);
    std::fprintf(f, "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n");
    std::fflush(f);

    // Seeking past the end leaves a hole that reads as zero bytes; without
    // weights nothing extends the file beyond the header.
    std::fseek(f, 256, SEEK_SET);
    std::vector<unsigned char> bytes;
    for (const Neuron& n : neurons) {
        if (n.length == 0)
            continue;
        bytes.resize((size_t)n.length * 4);
        qToLittleEndian<float>(n.weights, n.length, bytes.data());
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }

    std::fflush(f);
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0)
        failed = true;
    if (failed)
        std::cerr << "KohonenNetwork::write: error writing to file " << file << std::endl;
    return !failed;
}

// Extracts one whitespace-delimited word, skipping leading white space as
// operator>> does.  A word longer than the buffer the format allows fails.
static bool readWord(std::istream& is, std::string& word)
{
    word.clear();
    is >> std::ws;
    if (!is.good())
        return false;
    for (;;) {
        int ch = is.peek();
        if (ch == std::char_traits<char>::eof()) {
            is.clear(is.rdstate() & ~std::ios::failbit);
            break;
        }
        if (std::isspace((unsigned char)ch))
            break;
        if ((int)word.size() >= wordBufferSize - 1)
            return false;
        word.push_back((char)is.get());
    }
    return !word.empty();
}

// Reads a line of at most max characters; the newline must follow them.
static bool readLine(std::istream& is, char* buf, int max)
{
    is.getline(buf, max + 1);
    return !is.fail();
}

bool KohonenNetwork::read(const char* file)
{
    // Only a regular file: a FIFO or a device would block the read.
    RegularFileStream is(file);
    auto fail = [&]() {
        std::cerr << "KohonenNetwork::read: error reading file " << file << std::endl;
        return false;
    };
    if (!is.is_open())
        return fail();

    char line[wordBufferSize];
    std::string word;

    if (!readLine(is, line, 255) || std::strcmp(line, "kohonen network v1.0") != 0)
        return fail();

    if (!readWord(is, word))
        return fail();
    is >> rows >> cols >> dim;
    if (!is || word != "dimensions:")
        return fail();
    if (rows < 0 || cols < 0 || dim < 0 || rows > maxHeaderDimension
        || cols > maxHeaderDimension || dim > maxHeaderDimension)
        return fail();
    const long long count = (long long)rows * cols;
    if (count > maxNeurons || count * dim * 4 > maxWeightBytes)
        return fail();
    if (!readLine(is, line, 1))
        return fail();

    if (!readWord(is, word))
        return fail();
    is >> eta0 >> sigma0 >> tau1 >> tau2;
    if (!is || word != "parameters:")
        return fail();
    if (!readLine(is, line, 1))
        return fail();

    if (!readWord(is, word))
        return fail();
    is >> step;
    if (!is || word != "step:")
        return fail();
    if (!readLine(is, line, 1))
        return fail();

    if (!readLine(is, line, 49) || std::strcmp(line, "FLOAT,LITTLE_ENDIAN,ROW_MAJOR") != 0)
        return fail();

    // Reserve no more than the file can hold: a header that promises more
    // than is there ends in a read error at the end of the file anyway.
    long long reserve = count;
    if (dim > 0) {
        is.seekg(0, std::ios::end);
        long long size = (long long)is.tellg();
        long long fit = size > 256 ? (size - 256) / (4LL * dim) + 1 : 1;
        if (fit < reserve)
            reserve = fit;
    }
    neurons.reserve(neurons.size() + (size_t)reserve);
    is.seekg(256, std::ios::beg);
    if (!is)
        return fail();

    std::vector<unsigned char> bytes((size_t)dim * 4);
    for (long long k = 0; k < count; ++k) {
        neurons.emplace_back(dim);
        Neuron& n = neurons.back();
        if (dim > 0) {
            is.read((char*)bytes.data(), (std::streamsize)bytes.size());
            // Keep what arrived; the rest of the neuron keeps its random weights.
            qFromLittleEndian<float>(bytes.data(), is.gcount() / 4, n.weights);
        }
        if (!is)
            return fail();
    }
    return true;
}
