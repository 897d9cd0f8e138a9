/*
 * Tests the text reading and writing of contours (Path), of lists of contours and of R-tables, and
 * buildRTable, which turns a contour into a table of centroid distance and direction keyed by a
 * quantised normal angle. Small helpers convert between Path and coordinate pairs and capture
 * whatever a reader left unread, so each case checks the parsed points, the stream state and the
 * leftover text together. The builder tests set the global params::pres, which the RTableBuild
 * fixture saves and restores around each test. The round-trip tests feed a writer's output
 * straight back into the matching reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "params.h"
#include "path.h"
#include "rtable.h"

namespace {

// Flattens a Path into (x, y) pairs so whole contours compare with one EXPECT_EQ and print
// readably on failure.
std::vector<std::pair<float, float>> points(const Path& p)
{
    std::vector<std::pair<float, float>> v;
    for (const PathPoint& pt : p)
        v.emplace_back(pt.x, pt.y);
    return v;
}

// Inverse of points(): builds a Path from pairs, keeping their order.
Path makePath(const std::vector<std::pair<float, float>>& v)
{
    Path p;
    for (const auto& xy : v)
        p.push_back(PathPoint{xy.first, xy.second});
    return p;
}

// Returns every character the stream's buffer still holds; istreambuf_iterator reads the buffer
// directly, and the flags are cleared first so a failed or ended stream can still be inspected.
std::string rest(std::istream& is)
{
    is.clear();
    return std::string(std::istreambuf_iterator<char>(is), {});
}

using Points = std::vector<std::pair<float, float>>;

// 2147483647 is not representable in a float and rounds up to 2^31, so any value clamped to either
// int bound compares equal to this or its negation.
const float big = 2147483648.0f;  // INT_MAX and -INT_MIN as floats

}  // namespace

// ---------------------------------------------------------------------------
// Reading one contour

TEST(ReadPath, LinesPointsAndStreamState)
{
    // "1 2" plus 252 spaces is exactly 255 characters; line256 adds one more, which is the first
    // length the reader rejects.
    const std::string line255 = "1 2" + std::string(252, ' ');
    const std::string line256 = line255 + " ";
    struct Case {
        const char* name;
        std::string text;
        // Coordinates after the reader truncates toward zero, e.g. 10.9 gives 10 and -5.5 gives
        // -5.
        Points expected;
        bool good;         // the stream is good afterwards (else failed)
        std::string left;  // what a reader finds after it
    } cases[] = {
        {"two points to the end", "10 20\n30 40\n", {{10, 20}, {30, 40}}, false, ""},
        {"last line without newline", "10 20\n30 40", {{10, 20}, {30, 40}}, false, ""},
        {"truncated toward zero", "10.9 -5.5\n-0.5 0.5\n12.9 -3.7\n",
         {{10, -5}, {0, 0}, {12, -3}}, false, ""},
        {"missing y gives 0", "  7\n", {{7, 0}}, false, ""},
        {"rest of the line ignored", "5 6 junk 7\n\t8e1\t-2e0 x\n", {{5, 6}, {80, -2}}, false, ""},
        {"strtod forms", "+3 .5e1\n0x10 -0\n", {{3, 5}, {16, 0}}, false, ""},
        {"comment line first", "# model\n1 2\n", {}, true, "1 2\n"},
        {"empty line first", "\n1 2\n", {}, true, "1 2\n"},
        {"empty input", "", {}, false, ""},
        {"ended by an empty line", "1 2\n3 4\n\n5 6\n", {{1, 2}, {3, 4}}, true, "5 6\n"},
        {"ended by a word", "1 2\nend\n5 6\n", {{1, 2}}, true, "5 6\n"},
        {"255 characters fit", line255 + "\n3 4\n", {{1, 2}, {3, 4}}, false, ""},
        {"256 characters end it", "9 9\n" + line256 + "\n3 4\n", {{9, 9}}, false,
         " \n3 4\n"},
        {"300 characters end it", "9 9\n" + std::string(300, '1') + "\n", {{9, 9}}, false,
         std::string(45, '1') + "\n"},
    };
    // Where the whole input is points the stream ends failed; a blank line, comment or word ends
    // the contour, is consumed, and leaves the stream good. In the 300-character case the reader
    // has taken 255 characters, so 45 remain before the newline.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::istringstream is(t.text);
        // Seeding a point shows the reader replaces rather than appends.
        Path p = makePath({{99, 99}});  // the reader empties it first
        std::istream& result = is >> p;
        // The operator returns its own stream, so reads can be chained or tested in a condition.
        EXPECT_EQ(&result, &is);
        EXPECT_EQ(points(p), t.expected);
        EXPECT_EQ(bool(is), t.good);
        if (t.good) {
            // A good result must also not be at end of file, since the terminator line was
            // followed by more input.
            EXPECT_FALSE(is.eof());
        }
        EXPECT_EQ(rest(is), t.left);
    }
}

// Each value is parsed to float first and then clamped and truncated, so float rounding can push
// an in-range integer past INT_MAX.
TEST(ReadPath, ValuesOutsideTheIntRangeAreClamped)
{
    // NaN becomes 0; beyond the int range (infinities too) the value is
    // clamped to INT_MIN or INT_MAX before the truncation.
    struct Case {
        const char* line;
        float x, y;
    } cases[] = {
        {"1e300 -1e300", big, -big},
        {"inf -infinity", big, -big},
        {"nan 5", 0, 5},
        {"-nan nan(123)", 0, 0},
        {"3e9 -3e9", big, -big},
        {"2147483647 -2147483648", big, -big},
        {"2147483600 -2147483600", big, -big},  // in range, but not as a float
        {"2147483520 -2147483520", 2147483520.0f, -2147483520.0f},
        {"16777217.9 -16777217.9", 16777218.0f, -16777218.0f},  // float first
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.line);
        // Each case gets a newline so the line ends the normal way.
        std::istringstream is(std::string(t.line) + "\n");
        Path p;
        is >> p;
        // Asserted, not expected, because indexing an empty Path below would be out of range.
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].x, t.x);
        EXPECT_EQ(p[0].y, t.y);
    }
}

// Under a decimal-comma LC_NUMERIC a locale-dependent parse would stop at the dot; the reader must
// still take 1.9 and 2.5e1.
TEST(ReadPath, DecimalPointWhateverTheLocale)
{
    // A null name only queries the setting; the returned string may be overwritten by later
    // setlocale calls, so it is copied at once.
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    const std::string previous = saved ? saved : "C";
    // Installed locale names differ between systems, so several spellings are tried.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    bool found = false;
    for (const char* name : names)
        if (setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    std::istringstream is("1.9 2.5e1\n");
    Path p;
    is >> p;
    // Restored right after the read and before any check, so later tests run under the original
    // locale whatever the outcome.
    setlocale(LC_NUMERIC, previous.c_str());
    // 1.9 truncates to 1 and 2.5e1 gives 25.
    EXPECT_EQ(points(p), (Points{{1, 25}}));
}

// A blank line ends the first contour and leaves the stream good, so the same Path can be read
// again; the second read runs to the end and fails.
TEST(ReadPath, ConsecutiveContoursOfOneStream)
{
    std::istringstream is("1 2\n\n3 4\n5 6\n");
    Path p;
    is >> p;
    EXPECT_EQ(points(p), (Points{{1, 2}}));
    EXPECT_TRUE(is.good());
    is >> p;
    EXPECT_EQ(points(p), (Points{{3, 4}, {5, 6}}));
    EXPECT_TRUE(is.fail());
}

// ---------------------------------------------------------------------------
// Writing contours, reading and writing lists

namespace {

// Counts the flushes that reach the buffer.
class CountingBuf : public std::stringbuf {
public:
    int syncs = 0;

protected:
    // Each flush of the ostream calls sync on its buffer; the count is kept and the base behaviour
    // preserved.
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};

}  // namespace

// Points are written with default float formatting, six significant digits, so -1234567 becomes
// -1.23457e+06, and the stream is flushed once per point, never for an empty path.
TEST(WritePath, OneLinePerPointFlushedEach)
{
    struct Case {
        Points pts;
        std::string text;
    } cases[] = {
        {{{12, 34}, {5, 6}}, "12 34\n5 6\n"},
        {{{-7, 0}, {123456, -1234567}}, "-7 0\n123456 -1.23457e+06\n"},
        {{{1.5f, 0.25f}}, "1.5 0.25\n"},
        {{}, ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.text);
        CountingBuf buf;
        std::ostream os(&buf);
        std::ostream& result = os << makePath(t.pts);
        EXPECT_EQ(&result, &os);
        EXPECT_EQ(buf.str(), t.text);
        EXPECT_EQ(buf.syncs, int(t.pts.size()));
    }
}

// A contour is appended only when a blank line ends it; empty contours from runs of blank or
// comment lines are skipped, and the last contour is lost when the input ends without a blank
// line.
TEST(PathList, ReadSkipsEmptyContoursAndDropsAnUnendedLastOne)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Points> expected;
    } cases[] = {
        {"last contour runs to the end", "1 2\n3 4\n\n5 6\n", {{{1, 2}, {3, 4}}}},
        {"every contour ended", "1 2\n3 4\n\n5 6\n\n", {{{1, 2}, {3, 4}}, {{5, 6}}}},
        {"blank lines in a row", "\n\n1 2\n\n\n\n3 4\n\n\n", {{{1, 2}}, {{3, 4}}}},
        {"comment lines", "# a\n1 2\n# b\n3 4\n# c\n", {{{1, 2}}, {{3, 4}}}},
        {"empty input", "", {}},
        {"overlong line stops the list",
         "1 2\n\n3 4\n" + std::string(300, '5') + "\n\n6 7\n\n", {{{1, 2}}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::istringstream is(t.text);
        // The stale contour shows the list is cleared before reading.
        std::list<Path> l{makePath({{9, 9}})};  // emptied first
        std::istream& result = is >> l;
        EXPECT_EQ(&result, &is);
        std::vector<Points> got;
        for (const Path& p : l)
            got.push_back(points(p));
        EXPECT_EQ(got, t.expected);
        // Every case ends the list with a failed stream, including the overlong line, which also
        // discards the contour "3 4" and everything after it.
        EXPECT_TRUE(is.fail());
    }
}

// The writer ends each contour with a blank line, so unlike hand-written input the last contour is
// ended and all three read back.
TEST(PathList, WrittenListReadsBack)
{
    const std::list<Path> l{makePath({{1, 2}, {3, 4}}), makePath({{5, 6}}),
                            makePath({{-10, 20}, {30, -40}, {0, 0}})};
    std::ostringstream os;
    os << l;
    EXPECT_EQ(os.str(), "1 2\n3 4\n\n5 6\n\n-10 20\n30 -40\n0 0\n\n");

    std::istringstream is(os.str());
    std::list<Path> back;
    is >> back;
    ASSERT_EQ(back.size(), l.size());
    auto it = l.begin();
    for (const Path& p : back)
        EXPECT_EQ(points(p), points(*it++));
}

// ---------------------------------------------------------------------------
// R-tables

namespace {

class RTableBuild : public ::testing::Test {
protected:
    // params::pres is global; saving and restoring it keeps one test's setting from leaking into
    // the next.
    void SetUp() override { savedPres = params::pres; }
    void TearDown() override { params::pres = savedPres; }
    int savedPres = 0;
};

// Keys in the table's iteration order, which the expectations below treat as ascending.
std::vector<float> keys(const RTable& t)
{
    std::vector<float> v;
    for (const auto& e : t.entries)
        v.push_back(e.first);
    return v;
}

// n collinear points from the origin in steps of (dx, dy).
Path line(int n, int dx, int dy)
{
    Path p;
    for (int i = 0; i < n; ++i)
        p.push_back(PathPoint{float(i * dx), float(i * dy)});
    return p;
}

const double pi = M_PI;

}  // namespace

// With pres 16 the key step is pi/16; sixteen rounded points of a radius-40 circle must give
// sixteen keys in [0, pi], each a multiple of that step.
TEST_F(RTableBuild, CircleGivesOneQuantisedEntryPerPoint)
{
    params::pres = 16;
    Path circle;
    double sx = 0, sy = 0;
    for (int i = 0; i < 16; ++i) {
        const float x = std::round(100 + 40 * std::cos(i * pi / 8));
        const float y = std::round(50 + 40 * std::sin(i * pi / 8));
        circle.push_back(PathPoint{x, y});
        sx += x;
        sy += y;
    }
    RTable t;
    buildRTable(circle, t);
    ASSERT_EQ(t.entries.size(), 16u);
    EXPECT_FLOAT_EQ(t.cx, float(sx / 16));
    EXPECT_FLOAT_EQ(t.cy, float(sy / 16));
    const double q = pi / 16;
    for (const auto& e : t.entries) {
        SCOPED_TRACE(e.first);
        EXPECT_GE(e.first, 0.0f);
        EXPECT_LE(e.first, float(pi));
        EXPECT_NEAR(e.first / q, std::round(e.first / q), 1e-4);
        // The tolerance allows for rounding the points to whole pixels.
        EXPECT_NEAR(e.second.r, 40, 1.0);
    }
    // Each point's entry points at the centroid.
    for (const PathPoint& pt : circle) {
        // The expected alpha is the direction from the point to the centroid, atan2(cy - y, cx -
        // x).
        const float alpha = float(std::atan2(double(t.cy) - pt.y, double(t.cx) - pt.x));
        bool found = false;
        for (const auto& e : t.entries)
            found = found || std::fabs(e.second.alpha - alpha) < 1e-3f;
        EXPECT_TRUE(found) << pt.x << "," << pt.y;
    }
}

TEST_F(RTableBuild, KeysOfStraightContours)
{
    // On a straight contour of 20 points every point's neighbours five back
    // and ahead (wrapping round) lie on the line, so every tangent is the
    // line's direction or its reverse.
    struct Case {
        const char* name;
        int pres;
        Path path;
        std::vector<float> expected;  // in key order
    } cases[] = {
        // tangent 0: normal pi/2, the key 8*pi/16
        {"horizontal", 16, line(20, 1, 0), std::vector<float>(20, float(pi / 2))},
        // normal 0 keeps key 0; the wrapped points' normal lies just below
        // pi and gets key pi: the two keys stay apart
        {"vertical", 16, line(20, 0, 1), []() {
             std::vector<float> v(10, 0.0f);
             v.insert(v.end(), 10, float(pi / 16) * 16);
             return v;
         }()},
        // with one step the normal pi/2 lies half-way and goes up to pi
        {"half-way goes up", 1, line(20, 1, 0), std::vector<float>(20, float(pi))},
        // normal 3*pi/4, half-way between pi/2 and pi: the half step added in
        // float takes it up
        {"diagonal", 2, line(20, 1, 1), std::vector<float>(20, float(pi))},
        // normal pi/4 lies a float step below half-way: down to 0
        {"anti-diagonal", 2, line(20, 1, -1), std::vector<float>(20, 0.0f)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        params::pres = t.pres;
        RTable table;
        buildRTable(t.path, table);
        std::vector<float> got = keys(table);
        // Asserted so the element loop below cannot index past either vector.
        ASSERT_EQ(got.size(), t.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], t.expected[i], 1e-6) << i;
    }
}

TEST_F(RTableBuild, ShortContoursStayInside)
{
    // 5 and 10 points: both neighbours are the point itself, tangent
    // atan2(0, 0) = 0.  Fewer than 5: indices modulo n.
    params::pres = 16;
    const float half = float(pi / 2);
    const float quarter = float(pi / 4);
    const float threeQuarters = float(3 * pi / 4);
    struct Case {
        const char* name;
        Path path;
        std::vector<float> expected;
        float cx, cy;
    } cases[] = {
        {"one point", makePath({{3, 4}}), {half}, 3, 4},
        {"two points", makePath({{0, 0}, {10, 4}}), {half, half}, 5, 2},
        {"square of four", makePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
         {quarter, quarter, threeQuarters, threeQuarters}, 5, 5},
        {"three points", makePath({{0, 0}, {10, 0}, {10, 10}}),
         // j=0: from 1 to 2 (up), j=1: from 2 to 0 (down-left), j=2: from 0 to 1
         {0, half, threeQuarters}, 20.0f / 3, 10.0f / 3},
        {"five points", line(5, 3, 7), std::vector<float>(5, half), 6, 14},
        {"ten points", line(10, 2, 1), std::vector<float>(10, half), 9, 4.5f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        RTable table;
        buildRTable(t.path, table);
        EXPECT_FLOAT_EQ(table.cx, t.cx);
        EXPECT_FLOAT_EQ(table.cy, t.cy);
        std::vector<float> got = keys(table);
        ASSERT_EQ(got.size(), t.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], t.expected[i], 1e-6) << i;
    }
}

// The square's centroid is (5, 5), so every corner lies sqrt(50) away; from (0, 0) it points at
// pi/4, from (10, 10) at -3pi/4. Sorting by alpha makes the check independent of key order.
TEST_F(RTableBuild, DistanceAndDirectionToTheCentroid)
{
    params::pres = 16;
    RTable t;
    buildRTable(makePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), t);
    std::vector<std::pair<float, float>> got;
    for (const auto& e : t.entries)
        got.emplace_back(e.second.alpha, e.second.r);
    std::sort(got.begin(), got.end());
    const float r = float(std::sqrt(50.0));
    const std::vector<std::pair<float, float>> expected{
        {float(-3 * pi / 4), r}, {float(-pi / 4), r}, {float(pi / 4), r}, {float(3 * pi / 4), r}};
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_FLOAT_EQ(got[i].second, expected[i].second) << i;
    }
}

// A rebuild replaces the previous entries and centroid: 20 entries become 4 and cx becomes 5.
TEST_F(RTableBuild, RebuildReplacesAndReadsPresAtTheCall)
{
    params::pres = 16;
    RTable t;
    buildRTable(line(20, 1, 0), t);
    buildRTable(makePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), t);
    EXPECT_EQ(t.entries.size(), 4u);
    EXPECT_FLOAT_EQ(t.cx, 5);

    params::pres = 2;  // a later change leaves the table alone
    // The entries built under pres 16 still start at pi/4 after pres changes.
    EXPECT_NEAR(t.entries.begin()->first, pi / 4, 1e-6);
    buildRTable(makePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), t);
    // pi/4 lies half-way between 0 and pi/2; float rounding decides, but the
    // key is a multiple of pi/2 either way.
    for (float k : keys(t))
        EXPECT_NEAR(k / (pi / 2), std::round(k / (pi / 2)), 1e-6) << k;
}

// An empty contour leaves no entries and a centroid of (0, 0).
TEST_F(RTableBuild, EmptyContourAndNoKeyStep)
{
    params::pres = 16;
    RTable t;
    buildRTable(line(20, 1, 0), t);
    buildRTable(Path(), t);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_EQ(t.cx, 0.0f);
    EXPECT_EQ(t.cy, 0.0f);

    // Without a key step the folded normal is the key itself.
    for (int pres : {0, -3}) {
        SCOPED_TRACE(pres);
        params::pres = pres;
        buildRTable(makePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), t);
        std::vector<float> got = keys(t);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_NEAR(got[0], pi / 4, 1e-6);
        EXPECT_NEAR(got[3], 3 * pi / 4, 1e-6);
        for (float k : got) {
            EXPECT_TRUE(std::isfinite(k));
            EXPECT_GE(k, 0.0f);
            EXPECT_LT(k, float(pi));
        }
    }
}

// The first line holds the centroid, then one "key r alpha" line per entry in key order, with
// equal keys in insertion order and six significant digits.
TEST(RTableText, WriterFormat)
{
    RTable t;
    t.cx = 1.5f;
    t.cy = 2;
    t.entries.insert({0.19635f, RTableEntry{1234567, -1}});
    t.entries.insert({0.0f, RTableEntry{3, 0.5f}});
    t.entries.insert({0.19635f, RTableEntry{2, 3.14159274f}});  // after the equal key
    std::ostringstream os;
    std::ostream& result = os << t;
    EXPECT_EQ(&result, &os);
    EXPECT_EQ(os.str(), "1.5 2\n0 3 0.5\n0.19635 1.23457e+06 -1\n0.19635 2 3.14159\n");
}

// Numbers are read as a flat whitespace-separated sequence: centroid, then key/r/alpha triples
// until a read fails; an incomplete final triple is dropped and the stream always ends failed.
TEST(RTableText, ReaderStopsAtTheFirstBadNumber)
{
    struct Case {
        const char* name;
        std::string text;
        float cx, cy;
        std::vector<std::vector<float>> entries;  // key, r, alpha
    } cases[] = {
        {"incomplete last triple", "1 2 0.5 3 4 0.5 5", 1, 2, {{0.5f, 3, 4}}},
        {"line breaks carry no meaning", "1\n2 0.5\n3\n4\n", 1, 2, {{0.5f, 3, 4}}},
        {"stops at a word", "0 0\n1 2 3\nfoo 4 5 6\n", 0, 0, {{1, 2, 3}}},
        {"equal keys keep their order", "0 0\n1 2 3\n1 5 6\n0 7 8\n", 0, 0,
         {{0, 7, 8}, {1, 2, 3}, {1, 5, 6}}},
        {"no centroid", "x 1 2 3 4 5", 0, 0, {}},
        {"centroid only", "3 4\n", 3, 4, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        RTable table;
        // This stale entry must vanish, showing the reader clears the table first.
        table.entries.insert({9.0f, RTableEntry{9, 9}});
        std::istringstream is(t.text);
        std::istream& result = is >> table;
        EXPECT_EQ(&result, &is);
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(table.cx, t.cx);
        EXPECT_EQ(table.cy, t.cy);
        std::vector<std::vector<float>> got;
        for (const auto& e : table.entries)
            got.push_back({e.first, e.second.r, e.second.alpha});
        EXPECT_EQ(got, t.entries);
    }
}

// Tolerances cover the six-digit text the writer produces.
TEST_F(RTableBuild, TextRoundTrip)
{
    params::pres = 16;
    Path p;
    // Coordinates are truncated to ints, as a contour read from text would be.
    for (int i = 0; i < 40; ++i)
        p.push_back(PathPoint{float(int(60 + 35 * std::cos(i * 0.157))),
                              float(int(80 + 20 * std::sin(i * 0.157)))});
    RTable t;
    buildRTable(p, t);
    std::stringstream ss;
    ss << t;
    RTable back;
    ss >> back;
    EXPECT_NEAR(back.cx, t.cx, 1e-4);
    EXPECT_NEAR(back.cy, t.cy, 1e-4);
    ASSERT_EQ(back.entries.size(), t.entries.size());
    auto it = t.entries.begin();
    for (const auto& e : back.entries) {
        EXPECT_NEAR(e.first, it->first, 1e-5);
        EXPECT_NEAR(e.second.r, it->second.r, 1e-4);
        EXPECT_NEAR(e.second.alpha, it->second.alpha, 1e-5);
        ++it;
    }
}
