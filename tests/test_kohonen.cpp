// KohonenNetwork: winner search, training schedules, the network file.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kohonen.h"

namespace {

// drand48's state, so a test can replay the exact sequence a constructor drew.
struct RandomState {
    // The three 16-bit words of drand48's state, as seed48 takes and returns them.
    unsigned short s[3];
    // seed48 installs a new state and hands back the one it replaced, so seeding with zeros is the
    // only way to read the state; reseeding with the copy then leaves the generator as it was.
    void save()
    {
        unsigned short zero[3] = {0, 0, 0};
        unsigned short* cur = seed48(zero);  // returns the previous state
        std::memcpy(s, cur, sizeof s);
        seed48(s);
    }
    // Rewinds the generator to the saved point, so the next drand48 calls repeat what was drawn
    // after save().
    void restore() { seed48(s); }
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file is truncated on opening, so a shorter text fully replaces a longer one left by an
// earlier case.
void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Byte i takes bits 8i to 8i+7, so the result is little-endian whatever the host's byte order,
// matching the format line in the header.
std::string littleEndian(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = (char)((bits >> (8 * i)) & 0xff);
    return s;
}

// A network file: the header text, zero bytes to offset 256, the weights.
std::string networkFile(const std::string& header, const std::vector<float>& weights)
{
    std::string s = header;
    // A header of 256 bytes or more is kept whole and the weights follow it directly, which the
    // too-long-line cases below rely on.
    if (s.size() < 256)
        s.resize(256, '\0');
    for (float w : weights)
        s += littleEndian(w);
    return s;
}

// A 2 x 2 grid of 3-dimensional neurons: 4 neurons and 12 weights, with step 12.
const char* const goodHeader = "kohonen network v1.0\n"
                               "dimensions: 2 2 3\n"
                               "parameters: 0.5 2 1000 2000\n"
                               "step: 12\n"
                               "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n";

// The values run from -0.25 up to 0.4375 in steps of 1/16; each is an exact float, so tests can
// compare them with ==.
std::vector<float> twelveWeights()
{
    std::vector<float> w;
    for (int i = 0; i < 12; ++i)
        w.push_back(0.0625f * i - 0.25f);
    return w;
}

// An ASSERT here only leaves this helper, not the calling test, so a size mismatch also shows up
// as later failures.
void setWeights(KohonenNetwork& net, const std::vector<std::vector<float>>& w)
{
    ASSERT_EQ(net.neurons.size(), w.size());
    for (size_t k = 0; k < w.size(); ++k) {
        ASSERT_EQ((size_t)net.neurons[k].length, w[k].size());
        for (size_t j = 0; j < w[k].size(); ++j)
            net.neurons[k].weights[j] = w[k][j];
    }
}

// The header's fields, in the file's order.
struct Header {
    // The order matches the header's dimensions, parameters and step lines, so a case can be
    // written as a braced list.
    int rows, cols, dim;
    float eta0, sigma0, tau1, tau2;
    int step;
};

// Floats are compared with EXPECT_EQ, so the values must match bit for bit and not just be close.
void expectHeader(const KohonenNetwork& net, const Header& h)
{
    EXPECT_EQ(net.rows, h.rows);
    EXPECT_EQ(net.cols, h.cols);
    EXPECT_EQ(net.dim, h.dim);
    EXPECT_EQ(net.eta0, h.eta0);
    EXPECT_EQ(net.sigma0, h.sigma0);
    EXPECT_EQ(net.tau1, h.tau1);
    EXPECT_EQ(net.tau2, h.tau2);
    EXPECT_EQ(net.step, h.step);
}

// Each test gets a fresh temporary directory, removed when the fixture is destroyed, so file names
// such as "net" never collide between tests.
class NetworkFileTest : public ::testing::Test {
protected:
    // isValid is false when the directory could not be created; every path built from it would
    // then be meaningless.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

}  // namespace

// ---------------------------------------------------------------- neurons

TEST(Neuron, WeightsComeFromDrand48InIndexOrder)
{
    RandomState st;
    // The state is saved before the constructor and restored after it, so the drand48 calls in the
    // loop replay exactly the values the constructor drew.
    st.save();
    Neuron n(5);
    st.restore();
    ASSERT_EQ(n.length, 5);
    for (int i = 0; i < 5; ++i) {
        // Each weight is drand48() - 0.5, rounded to float, taken in index order, so it lies in
        // [-0.5, 0.5).
        EXPECT_EQ(n.weights[i], (float)(drand48() - 0.5)) << i;
        EXPECT_GE(n.weights[i], -0.5f);
        EXPECT_LT(n.weights[i], 0.5f);
    }
}

TEST(Neuron, CopiesOwnTheirWeights)
{
    Neuron a(3);
    // Both the copy constructor and assignment are covered: c starts with a different length, so
    // assignment must replace its array, not just copy values into it.
    Neuron b(a);
    Neuron c(1);
    c = a;
    ASSERT_NE(b.weights, a.weights);
    ASSERT_NE(c.weights, a.weights);
    ASSERT_EQ(c.length, 3);
    const float first = a.weights[0];
    // Changing a after the copies shows that each copy has its own array and no later write
    // reaches it.
    a.weights[0] = 42.0f;
    EXPECT_EQ(b.weights[0], first);
    EXPECT_EQ(c.weights[0], first);
    c = c;  // self-assignment keeps the array
    EXPECT_EQ(c.weights[0], first);

    // Growth of the neuron array copies and destroys elements.
    std::vector<Neuron> v;
    for (int i = 0; i < 20; ++i) {
        v.emplace_back(2);
        v.back().weights[0] = (float)i;
    }
    // Every element keeps the weight it was given across the vector's reallocations.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(v[i].weights[0], (float)i);
}

// ---------------------------------------------------------------- construction

TEST(KohonenNetworkConstruction, DefaultIsEmptyAndZero)
{
    KohonenNetwork net;
    // A default network has every header field at zero and no neurons.
    expectHeader(net, {0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0});
    EXPECT_TRUE(net.neurons.empty());
}

TEST(KohonenNetworkConstruction, SevenValuesDrawWeightsNeuronByNeuron)
{
    RandomState st;
    st.save();
    // The arguments are rows, columns, dimension, eta0, sigma0, tau1 and tau2; step starts at 0,
    // and the 2 x 3 = 6 neurons draw their 4 weights each, neuron 0 first.
    KohonenNetwork net(2, 3, 4, 0.5f, 2.0f, 100.0f, 200.0f);
    st.restore();
    expectHeader(net, {2, 3, 4, 0.5f, 2.0f, 100.0f, 200.0f, 0});
    ASSERT_EQ(net.neurons.size(), 6u);
    for (const Neuron& n : net.neurons) {
        ASSERT_EQ(n.length, 4);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(n.weights[j], (float)(drand48() - 0.5));
    }
}

// ---------------------------------------------------------------- winner

TEST(KohonenWinner, NearestNeuronWithTiesToTheLowerIndex)
{
    struct Case {
        const char* what;
        std::vector<std::vector<float>> weights;
        std::vector<float> x;
        int expected;
    };
    // In "tie after a worse one", neuron 0 is at squared distance 50 and neurons 1 and 2 are both
    // at 1, so the first of the tied pair, 1, wins. In "exact copy" neurons 1 and 2 both have
    // distance 0 and 1 wins.
    const std::vector<Case> cases = {
        {"nearest", {{0, 0}, {1, 1}, {0.4f, 0.6f}}, {0.5f, 0.5f}, 2},
        {"first is nearest", {{0.5f, 0.5f}, {1, 1}, {0, 0}}, {0.5f, 0.5f}, 0},
        {"tie keeps lower", {{1, 0}, {0, 1}, {0, 1}, {1, 0}}, {0, 0}, 0},
        {"tie after a worse one", {{5, 5}, {0, 1}, {1, 0}}, {0, 0}, 1},
        {"exact copy", {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.3f, 0.4f}}, {0.3f, 0.4f}, 1},
        // 4096^2 + 0.5^2 is not a float: only a double sum tells it from 4096^2.
        {"double accumulation", {{4096, 0.5f}, {4096, 0}}, {0, 0}, 1},
    };
    for (const Case& c : cases) {
        // A 1 x N grid of 2-dimensional neurons. The rates do not matter, since winner() does not
        // train.
        KohonenNetwork net(1, (int)c.weights.size(), 2, 0.5f, 1, 100, 100);
        setWeights(net, c.weights);
        EXPECT_EQ(net.winner(c.x.data()), c.expected) << c.what;
    }
}

TEST(KohonenWinner, EmptyNetworkHasNoWinner)
{
    KohonenNetwork net;
    const float x[3] = {0, 0, 0};
    // With no neurons winner() reports -1; train then changes nothing, returns 0 and leaves step
    // where it was.
    EXPECT_EQ(net.winner(x), -1);
    EXPECT_EQ(net.train(x), 0.0f);
    EXPECT_EQ(net.step, 0);
}

// ---------------------------------------------------------------- training

// One step on a 3 x 3 grid of one-dimensional neurons, all at 0 but the
// centre (0.9), towards x = 1: the centre wins, and every neuron's change
// shows its neighbourhood factor.
TEST(KohonenTrain, NeighbourhoodAndRateFollowTheSchedules)
{
    struct Case {
        const char* what;
        int step;
        float eta0, sigma0, tau1, tau2;
    };
    // In "rate floor", 0.5 * e^-30 is far below 0.012, so the floor is used. eta0 of 0.001 and
    // 0.01 start under the floor, while 0.013 starts above it and is used unchanged.
    const std::vector<Case> cases = {
        {"first step", 0, 0.5f, 2.0f, 1000, 1000},
        {"width shrinks with exp(-2t/tau1)", 500, 0.5f, 2.0f, 1000, 4000},
        {"rate from tau2", 700, 0.8f, 3.0f, 5000, 300},
        {"rate floor", 3000, 0.5f, 2.0f, 100000, 100},
        {"small eta0 floors at once", 0, 0.001f, 2.0f, 1000, 1000},
        {"just below the floor", 0, 0.01f, 2.0f, 1000, 1000},
        {"just above the floor", 0, 0.013f, 2.0f, 1000, 1000},
    };
    for (const Case& c : cases) {
        KohonenNetwork net(3, 3, 1, c.eta0, c.sigma0, c.tau1, c.tau2);
        // Index 4 is the centre of the 3 x 3 grid, and it is the neuron nearest to x = 1.
        setWeights(net, {{0}, {0}, {0}, {0}, {0.9f}, {0}, {0}, {0}, {0}});
        net.step = c.step;
        const float x = 1.0f;

        const double t = c.step;
        // Expected rate: eta0 * e^(-t/tau2), but never below 0.012.
        const double rate = std::max(c.eta0 * std::exp(-t / c.tau2), 0.012);
        // Expected width of the neighbourhood function; at the first step with sigma0 = 2 it is 4.
        const double width = 2 * c.sigma0 * std::exp(-2 * t / c.tau1);
        // This keeps every case on the neighbourhood path; the next test shows that a radius below
        // 1e-5 moves only the winner.
        ASSERT_GE(c.sigma0 * std::exp(-t / c.tau1), 1e-5) << c.what;

        const float total = net.train(&x);
        double expectedTotal = 0;
        for (int i = 0; i < 9; ++i) {
            // Grid offset of neuron i from the centre, with row-major indices i = 3 * row +
            // column; the distance is Euclidean on the grid.
            const int dr = i / 3 - 1, dc = i % 3 - 1;
            const double g = std::exp(-std::sqrt(double(dr * dr + dc * dc)) / width);
            const double before = i == 4 ? 0.9 : 0.0;
            // Each weight moves by g * rate * (x - w). At the first step, a corner neuron has g =
            // e^(-sqrt(2)/4) ≈ 0.702 and moves by about 0.351; the centre has g = 1 and moves by
            // 0.5 * 0.1 = 0.05.
            const double delta = g * rate * (1.0 - before);
            expectedTotal += delta;
            EXPECT_NEAR(net.neurons[i].weights[0], before + delta, 2e-6) << c.what << " neuron " << i;
        }
        // train returns the total change; here every change is positive, so this is also their
        // plain sum.
        EXPECT_NEAR(total, expectedTotal, 1e-5) << c.what;
        // Each call to train advances step by exactly one.
        EXPECT_EQ(net.step, c.step + 1) << c.what;
    }
}

TEST(KohonenTrain, WithoutRadiusOnlyTheWinnerMoves)
{
    struct Case {
        const char* what;
        float sigma0;
        int step;
        float tau1;
    };
    // Without a radius: after 20000 steps with tau1 = 1000, 1 * e^-20 ≈ 2e-9, which is below 1e-5.
    const std::vector<Case> cases = {
        {"sigma0 zero", 0.0f, 0, 1000},
        {"radius decayed below 1e-5", 1.0f, 20000, 1000},
    };
    for (const Case& c : cases) {
        // tau2 = 1e9 keeps the rate at practically 0.3 for every step used here.
        KohonenNetwork net(1, 3, 2, 0.3f, c.sigma0, c.tau1, 1e9f);
        setWeights(net, {{0, 0}, {0.5f, 0.5f}, {1, 1}});
        net.step = c.step;
        // Squared distances are 0.52, 0.02 and 0.52, so the middle neuron wins; its two weights
        // move by +0.1 * rate and -0.1 * rate.
        const float x[2] = {0.6f, 0.4f};
        const float rate = (float)std::max(0.3 * std::exp(-(double)c.step / 1e9), 0.012);
        const float total = net.train(x);
        EXPECT_EQ(net.neurons[0].weights[0], 0.0f) << c.what;
        EXPECT_EQ(net.neurons[2].weights[1], 1.0f) << c.what;
        EXPECT_NEAR(net.neurons[1].weights[0], 0.5 + rate * 0.1, 1e-6) << c.what;
        EXPECT_NEAR(net.neurons[1].weights[1], 0.5 - rate * 0.1, 1e-6) << c.what;
        // The total is rate * 0.2, not 0, so the returned total adds the sizes of the changes
        // whatever their sign.
        EXPECT_NEAR(total, rate * 0.2, 1e-6) << c.what;
    }
}

TEST(KohonenTrain, ProgressLineEveryThousandSteps)
{
    // sigma0 = 0: only the winner (3, at grid row 1 and column 1) moves, at
    // the floor rate 0.012.
    KohonenNetwork net(2, 2, 2, 0.001f, 0.0f, 1000, 1000);
    // The three neurons at (9, 9) are far from x, so neuron 3 at the origin wins; with 2 columns,
    // index 3 is row 1, column 1.
    setWeights(net, {{9, 9}, {9, 9}, {9, 9}, {0, 0}});
    const float x[2] = {0.5f, 0.25f};

    // Going from step 998 to 999 prints nothing.
    net.step = 998;
    testing::internal::CaptureStdout();
    net.train(x);  // to 999: silent
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The previous step moved neuron 3, so its weights are reset before the printed step.
    setWeights(net, {{9, 9}, {9, 9}, {9, 9}, {0, 0}});
    testing::internal::CaptureStdout();
    net.train(x);  // to 1000
    net.train(x);  // to 1001: silent
    // The line holds the new step, the winner with its row and column, the rate and radius, the
    // input, the winner's new weights and the total, each vector element followed by a comma. At
    // rate 0.012 the winner moves to (0.006, 0.003), for a total of 0.009; the radius is 0 because
    // sigma0 is 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1000:[3(1,1)][0.012,0](0.5,0.25,)(0.006,0.003,)0.009\n");

    // The rate and radius printed are those of the new step count.
    KohonenNetwork net2(1, 2, 1, 0.5f, 1.0f, 1000, 1000);
    setWeights(net2, {{0}, {1}});
    // Neuron 0 equals y, so it wins. Moving from step 1999 to 2000 shows which step count the
    // printed values use.
    net2.step = 1999;
    const float y = 0.0f;
    testing::internal::CaptureStdout();
    net2.train(&y);
    const std::string line = testing::internal::GetCapturedStdout();
    // rate 0.5 * e^-2, radius e^-2: "0.0676676" and "0.135335"
    EXPECT_EQ(line.rfind("2000:[0(0,0)][0.0676676,0.135335](0,)(", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
}

// ---------------------------------------------------------------- writing

TEST_F(NetworkFileTest, WritesHeaderPaddingAndLittleEndianWeights)
{
    // 16 neurons times 3 weights make 48 floats, or 192 bytes after the 256-byte header: 448 bytes
    // in all. tau2 = 1e-5 shows how small parameters are printed ("1e-05").
    KohonenNetwork net(4, 4, 3, 0.5f, 2.0f, 1000.0f, 1e-5f);
    net.step = 7;
    net.neurons[0].weights[0] = 1.0f;
    net.neurons[15].weights[2] = -2.5f;

    const std::string file = path("net");
    writeAll(file, std::string(1000, 'x'));  // truncated, not overwritten in part
    // With umask 0, the file's mode shows exactly the permissions write asks for. The unlink makes
    // write create the file, since opening an existing file does not change its mode.
    const mode_t old = umask(0);
    ::unlink(file.c_str());
    const bool ok = net.write(file.c_str());
    // The umask is restored before any ASSERT can leave the test, so a failure does not leak a
    // zero umask into later tests.
    umask(old);
    ASSERT_TRUE(ok);

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    const std::string bytes = readAll(file);
    ASSERT_EQ(bytes.size(), 448u);
    const std::string header = "kohonen network v1.0\n"
                               "dimensions: 4 4 3\n"
                               "parameters: 0.5 2 1000 1e-05\n"
                               "step: 7\n"
                               "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n";
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // Between the end of the header text and offset 256 there are only zero bytes.
    EXPECT_EQ(bytes.substr(header.size(), 256 - header.size()),
              std::string(256 - header.size(), '\0'));
    // Offset 256 holds neuron 0's first weight (1.0f), and 444 = 256 + 47 * 4 holds the last
    // float, neuron 15's third weight (-2.5f).
    EXPECT_EQ(bytes.substr(256, 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(bytes.substr(444, 4), std::string("\x00\x00\x20\xc0", 4));

    // An existing, longer file is truncated.
    writeAll(file, std::string(1000, 'x'));
    ASSERT_TRUE(net.write(file.c_str()));
    EXPECT_EQ(readAll(file).size(), 448u);
}

TEST_F(NetworkFileTest, EmptyNetworkIsItsHeaderAlone)
{
    // Zero rows give no neurons; the file is the header text alone, with no zero padding.
    KohonenNetwork net(0, 5, 3, 0.5f, 1, 2, 3);
    ASSERT_TRUE(net.write(path("empty").c_str()));
    EXPECT_EQ(readAll(path("empty")), "kohonen network v1.0\n"
                                      "dimensions: 0 5 3\n"
                                      "parameters: 0.5 1 2 3\n"
                                      "step: 0\n"
                                      "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n");

    // ... and reads back as a network without neurons.
    KohonenNetwork back;
    testing::internal::CaptureStderr();
    // Reading it back succeeds without any message, even though the file ends before offset 256.
    EXPECT_TRUE(back.read(path("empty").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(back.cols, 5);
    EXPECT_TRUE(back.neurons.empty());
}

TEST_F(NetworkFileTest, WriteFailures)
{
    KohonenNetwork net(2, 2, 3, 0.5f, 1, 2, 3);

    testing::internal::CaptureStderr();
    // A path whose directory does not exist fails without writing anything to stderr.
    EXPECT_FALSE(net.write(path("no/such/dir/net").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "cannot open: silent";

    testing::internal::CaptureStderr();
    // /dev/full opens but every write fails, and only this write error is reported.
    EXPECT_FALSE(net.write("/dev/full"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KohonenNetwork::write: error writing to file /dev/full\n");
}

// ---------------------------------------------------------------- reading

TEST_F(NetworkFileTest, RoundTripIsBitExact)
{
    // The extreme values test exactness: step is INT_MAX, 1e-38 lies below the smallest normal
    // float, and 7e-8 must be printed with enough digits to parse back to the same float.
    KohonenNetwork net(3, 5, 3, 0.25f, 1.5f, 123.5f, 7e-8f);
    net.step = 2147483647;
    net.neurons[4].weights[1] = 1e-38f;
    // -0.0f compares equal to 0.0f, so the weights are checked with memcmp, which also catches a
    // lost sign bit.
    net.neurons[9].weights[0] = -0.0f;
    ASSERT_TRUE(net.write(path("rt").c_str()));

    KohonenNetwork back;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(back.read(path("rt").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectHeader(back, {3, 5, 3, 0.25f, 1.5f, 123.5f, 7e-8f, 2147483647});
    ASSERT_EQ(back.neurons.size(), 15u);
    for (size_t k = 0; k < 15; ++k) {
        ASSERT_EQ(back.neurons[k].length, 3);
        // 12 bytes are the 3 floats of one neuron.
        EXPECT_EQ(std::memcmp(back.neurons[k].weights, net.neurons[k].weights, 12), 0) << k;
    }
}

TEST_F(NetworkFileTest, HeaderAcceptanceRules)
{
    struct Case {
        const char* what;
        std::string header;
        bool ok;
    };
    const std::string longWord(256, 'w');
    // Exactly one space may follow the last number of a line, and an empty line between header
    // lines is allowed. Extra spaces, carriage returns, another version or another format line
    // make the file unreadable, as does any line or word longer than 255 characters.
    const std::vector<Case> cases = {
        {"well formed", goodHeader, true},
        {"one space after each last number",
         "kohonen network v1.0\ndimensions: 2 2 3 \nparameters: 0.5 2 1000 2000 \n"
         "step: 12 \nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         true},
        {"blank line between header lines",
         "kohonen network v1.0\ndimensions: 2 2 3\n\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         true},
        {"two spaces after dimensions",
         "kohonen network v1.0\ndimensions: 2 2 3  \nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"two spaces after parameters",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000  \n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"two spaces after step",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12  \nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"carriage return on the first line",
         "kohonen network v1.0\r\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"carriage return on the last line",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\r\n",
         false},
        {"other version",
         "kohonen network v1.1\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"misspelt word",
         "kohonen network v1.0\ndimension: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"word without colon",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"big endian",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,BIG_ENDIAN,ROW_MAJOR\n",
         false},
        {"too few numbers",
         "kohonen network v1.0\ndimensions: 2 2\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"not a number",
         "kohonen network v1.0\ndimensions: 2 x 3\nparameters: 0.5 2 1000 2000\n"
         "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"missing format line",
         "kohonen network v1.0\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\nstep: 12\n",
         false},
        {"first line longer than 255",
         "kohonen network v1.0" + std::string(300, ' ')
             + "\ndimensions: 2 2 3\nparameters: 0.5 2 1000 2000\n"
               "step: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"word longer than 255",
         "kohonen network v1.0\n" + longWord
             + " 2 2 3\nparameters: 0.5 2 1000 2000\nstep: 12\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"dimensions word after a long prefix",
         "kohonen network v1.0\n" + std::string(300, 'd')
             + "dimensions: 2 2 3\nparameters: 0.5 2 1000 2000\nstep: 12\n"
               "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
         false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        const std::string file = path("hdr");
        // Every case uses the same 12 weights, at offset 256 or straight after a longer header.
        writeAll(file, networkFile(c.header, twelveWeights()));
        KohonenNetwork net;
        testing::internal::CaptureStderr();
        const bool ok = net.read(file.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.what;
        // Every rejection gives the same single line naming the file; an accepted file prints
        // nothing.
        EXPECT_EQ(err, c.ok ? "" : "KohonenNetwork::read: error reading file " + file + "\n")
            << c.what;
        if (c.ok) {
            // An accepted header gives the 2 x 2 grid of 4 neurons; its last weight and its step
            // come from the file.
            ASSERT_EQ(net.neurons.size(), 4u) << c.what;
            EXPECT_EQ(net.neurons[3].weights[2], twelveWeights()[11]) << c.what;
            EXPECT_EQ(net.step, 12) << c.what;
        }
    }
}

TEST_F(NetworkFileTest, AbsurdDimensionsAreReadErrors)
{
    struct Case {
        const char* dims;
        bool ok;
    };
    // Each dimension must lie between 0 and 65536. At most 2^20 neurons and 1 GiB of weights are
    // allowed: 1024 * 1024 * 257 * 4 bytes is just over 2^30. A size of zero in any dimension is
    // accepted.
    const std::vector<Case> cases = {
        {"-1 4 3", false},
        {"4 -1 3", false},
        {"4 4 -3", false},
        {"65537 1 1", false},
        {"1 65537 1", false},
        {"1 1 65537", false},
        {"99999999999 1 1", false},        // not an int
        {"1025 1024 1", false},            // more than 2^20 neurons
        {"1024 1024 257", false},          // more than 1 GiB of weights
        {"65536 65536 0", false},          // 2^32 neurons of nothing
        {"1 1 0", true},                   // one neuron without weights
        {"0 65536 65536", true},           // no neuron at all
    };
    for (const Case& c : cases) {
        const std::string file = path("dims");
        // No weights follow the header; only the accepted "1 1 0" needs none.
        writeAll(file, networkFile(std::string("kohonen network v1.0\ndimensions: ") + c.dims
                                       + "\nparameters: 1 1 1 1\nstep: 0\n"
                                         "FLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
                                   {}));
        KohonenNetwork net;
        testing::internal::CaptureStderr();
        EXPECT_EQ(net.read(file.c_str()), c.ok) << c.dims;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.ok) << c.dims << ": " << err;
        // Whatever the outcome, no more than one neuron is built, so absurd sizes never lead to
        // mass allocation.
        EXPECT_LE(net.neurons.size(), 1u) << c.dims;
    }
}

TEST_F(NetworkFileTest, FileEndingInsideTheWeightsKeepsWhatWasRead)
{
    // The header asks for 1000 x 1000 neurons; two and a third follow.
    std::vector<float> w = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    // 1000 * 1000 neurons is within the 2^20 limit, so the header is accepted and only the missing
    // weights cause the failure.
    const std::string file = path("short");
    writeAll(file, networkFile("kohonen network v1.0\ndimensions: 1000 1000 3\n"
                               "parameters: 1 1 1 1\nstep: 0\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
                               w));
    KohonenNetwork net;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(net.read(file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KohonenNetwork::read: error reading file " + file + "\n");
    EXPECT_EQ(net.rows, 1000);
    ASSERT_EQ(net.neurons.size(), 3u);
    // The 7 floats fill neurons 0 and 1 and neuron 2's first weight.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(net.neurons[i / 3].weights[i % 3], w[i]) << i;
    // Neuron 2's other weights were never read; they keep drand48 values in [-0.5, 0.5).
    for (int j = 1; j < 3; ++j) {
        EXPECT_GE(net.neurons[2].weights[j], -0.5f);
        EXPECT_LT(net.neurons[2].weights[j], 0.5f);
    }
    EXPECT_LT(net.neurons.capacity(), 10u) << "reservation bounded by the file";

    // Same with a complete header of 2 x 2 and one weight missing.
    std::vector<float> eleven = twelveWeights();
    // With 11 weights, neuron 3 gets its first two weights; its second is eleven[10].
    eleven.pop_back();
    writeAll(file, networkFile(goodHeader, eleven));
    KohonenNetwork net2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(net2.read(file.c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(net2.neurons.size(), 4u);
    EXPECT_EQ(net2.neurons[3].weights[1], eleven[10]);
}

TEST_F(NetworkFileTest, FieldsBeforeAFailureKeepTheirValues)
{
    const std::string file = path("partial");
    // The misspelt "parameterz" stops the read after the dimensions line.
    writeAll(file, networkFile("kohonen network v1.0\ndimensions: 3 5 2\n"
                               "parameterz: 1 1 1 1\nstep: 9\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n",
                               {}));
    KohonenNetwork net;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(net.read(file.c_str()));
    testing::internal::GetCapturedStderr();
    // The dimensions read before the failure stay. step keeps its default of 0 because its line
    // was never reached, and no neurons are built.
    EXPECT_EQ(net.rows, 3);
    EXPECT_EQ(net.cols, 5);
    EXPECT_EQ(net.dim, 2);
    EXPECT_EQ(net.step, 0);
    EXPECT_TRUE(net.neurons.empty());
}

TEST_F(NetworkFileTest, PaddingAndTrailingBytesAreIgnored)
{
    std::string bytes = networkFile(goodHeader, twelveWeights());
    const size_t headerEnd = std::string(goodHeader).size();
    // The bytes from the header's end up to offset 256 are overwritten with 'z'; the reader must
    // skip them, and also ignore the text added after the weights.
    for (size_t i = headerEnd; i < 256; ++i)
        bytes[i] = 'z';
    bytes += "trailing garbage";
    writeAll(path("pad"), bytes);
    KohonenNetwork net;
    ASSERT_TRUE(net.read(path("pad").c_str()));
    ASSERT_EQ(net.neurons.size(), 4u);
    // The first weight is still read from offset 256: -0.25f, the first of twelveWeights.
    EXPECT_EQ(net.neurons[0].weights[0], -0.25f);
    EXPECT_EQ(net.neurons[3].weights[2], twelveWeights()[11]);
}

TEST_F(NetworkFileTest, MissingFileIsAReadError)
{
    KohonenNetwork net;
    const std::string file = path("absent");
    testing::internal::CaptureStderr();
    // A file that cannot be opened gives the same error line as a malformed one.
    EXPECT_FALSE(net.read(file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KohonenNetwork::read: error reading file " + file + "\n");
}
