// Number conversion, log line, pixel mapping, placement matrices, the image
// switch, the run guard and the accumulator limits of the workbench.

#include <gtest/gtest.h>

#include <QImage>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cmath>
#include <limits>
#include <string>

#include "ghtdialogbase.h"
#include "imagechooserbase.h"
#include "logline.h"
#include "numbers.h"
#include "openfront.h"
#include "params.h"
#include "placement.h"
#include "threatscan.h"
#include "threatscan_support.h"
#include "wmainwindow.h"

using namespace workbench;

TEST(NumberRules, toFloatReadsALeadingNumberAfterBlanksAndIgnoresTheRest)
{
    struct Case {
        const char* text;
        float value;
        bool ok;
    };
    // The cases show that toFloat reads only a leading number after blanks. "2.5px" gives 2.5, "7
    // 8" gives 7 and "1,5" gives 1. A text with no number at its start, even a lone sign or point,
    // gives 0 and sets ok to false.
    const Case cases[] = {
        {"1.6", 1.6f, true},
        {"2.5px", 2.5f, true},
        {"12e-1", 1.2f, true},
        {"   0.25", 0.25f, true},
        {"\t-3", -3.0f, true},
        {"+.5", 0.5f, true},
        {"1e-05", 1e-05f, true},
        {"7 8", 7.0f, true},
        {"", 0.0f, false},
        {"abc", 0.0f, false},
        {"px2.5", 0.0f, false},
        {"-", 0.0f, false},
        {".", 0.0f, false},
        {"1,5", 1.0f, true},  // the decimal point is '.', whatever the locale
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected flag, so the second check fails unless toFloat
        // writes the flag itself, on success and on refusal alike.
        bool ok = !c.ok;
        EXPECT_EQ(toFloat(QString::fromLatin1(c.text), &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    // An exponent past the float range comes back as infinity, and "nan" comes back as NaN. Only
    // the value is checked here, not the ok flag.
    EXPECT_TRUE(std::isinf(toFloat(QStringLiteral("1e999"))));
    EXPECT_TRUE(std::isnan(toFloat(QStringLiteral("nan"))));
}

TEST(NumberRules, toIntTakesBlanksSignAndDigitsOnly)
{
    struct Case {
        const char* text;
        int value;
        bool ok;
    };
    // The cases show that toInt accepts only the whole text as blanks, one optional sign and
    // decimal digits. Leading zeros pass, and both ends of the int range pass. 2147483648 and
    // longer digit runs fail with 0, as do fractions, exponents, inner blanks, a bare sign and a
    // hex prefix.
    const Case cases[] = {
        {"16", 16, true},
        {"  16  ", 16, true},
        {"\t-4\n", -4, true},
        {"+7", 7, true},
        {"007", 7, true},
        {"2147483647", 2147483647, true},
        {"-2147483648", std::numeric_limits<int>::min(), true},
        {"2147483648", 0, false},
        {"99999999999999999999", 0, false},
        {"16.5", 0, false},
        {"2.5", 0, false},
        {"1e3", 0, false},
        {"12 3", 0, false},
        {"abc", 0, false},
        {"", 0, false},
        {"   ", 0, false},
        {"+", 0, false},
        {"- 5", 0, false},
        {"0x10", 0, false},
    };
    for (const Case& c : cases) {
        // The same opposite start as in the toFloat cases, so a refusal must clear the flag
        // itself.
        bool ok = !c.ok;
        EXPECT_EQ(toInt(QString::fromLatin1(c.text), &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(NumberRules, formatNumberUsesSixSignificantDigitsAndTheScratchString)
{
    struct Case {
        float value;
        const char* text;
    };
    // Six significant digits: 2.345678 shows as "2.34568" and 1234567 as "1.23457e+06". Trailing
    // zeros go, so 96 gives "96", and a small value such as 1e-05 keeps its exponent form.
    const Case cases[] = {
        {1.6f, "1.6"}, {0.25f, "0.25"}, {0.4f, "0.4"},   {2.345678f, "2.34568"},
        {96.0f, "96"}, {1e-05f, "1e-05"}, {0.55f, "0.55"}, {1234567.0f, "1.23457e+06"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatNumber(c.value), QLatin1String(c.text));
        // formatNumber also leaves its text in the global numberText, which the Canny dialog test
        // later reads back.
        EXPECT_EQ(numberText, QLatin1String(c.text));
    }
    // An int argument gives the same plain digits as the float path.
    EXPECT_EQ(formatNumber(16), QStringLiteral("16"));
    EXPECT_EQ(numberText, QStringLiteral("16"));
    // A value shown with six digits reads back as that shorter value.
    EXPECT_EQ(toFloat(formatNumber(2.345678f)), 2.34568f);
}

TEST(LogLine, appendsLatin1LinesAndCutsLongOnesAt511)
{
    // Called before any widget is built, because Qt widgets need an application object to exist
    // first.
    testApp();
    // The main window's own log view.
    WMainWindow window;
    QPlainTextEdit* view = window.logView();
    // The log cannot be typed into; text reaches it only through calls such as logLine.
    EXPECT_TRUE(view->isReadOnly());
    char buffer[LogBufferSize];

    logLine(view, buffer, "Reading image %s...", "/tmp/a.png");
    // %f prints six decimals, as the expected second block shows: 1.5707963 becomes 1.570796.
    logLine(view, buffer, "%d: %s (%f,%f)@%f/%f: %f,%f", 0, "1sq.path", 80.0, 60.0, 1.0,
            1.5707963, 1.25, 0.0);
    // The byte 0xE9 is read as Latin-1 and must arrive as é, which the expected UTF-8 text spells
    // out.
    logLine(view, buffer, "caf\xe9");
    // A 600-character name overruns the buffer. The line is cut to 511 characters and byte 511
    // holds the terminator, so LogBufferSize is at least 512.
    const std::string longName(600, 'x');
    logLine(view, buffer, "Reading image %s...", longName.c_str());

    // Four calls give exactly four blocks, so no blank lines are added between the appended lines.
    ASSERT_EQ(view->blockCount(), 4);
    EXPECT_EQ(view->document()->findBlockByNumber(0).text(), QStringLiteral("Reading image /tmp/a.png..."));
    EXPECT_EQ(view->document()->findBlockByNumber(1).text(),
              QStringLiteral("0: 1sq.path (80.000000,60.000000)@1.000000/1.570796: 1.250000,0.000000"));
    EXPECT_EQ(view->document()->findBlockByNumber(2).text(), QString::fromUtf8("caf\xc3\xa9"));
    const QString cut = view->document()->findBlockByNumber(3).text();
    EXPECT_EQ(cut.size(), 511);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Reading image xxx")));
    EXPECT_EQ(buffer[511], '\0');
}

// Halves round away from zero: 0.5 gives 1, -0.5 gives -1, and 2.5 gives 3 rather than the even 2.
// 0.49 stays at 0, and -0.51 gives -1.
TEST(PixelMapping, mapToPixelAndQTransformMapRoundHalvesAwayFromZero)
{
    struct Case {
        double dx;
        double dy;
        int x;
        int y;
    };
    // Translation by a fraction applied to the point (0, 0).
    const Case cases[] = {
        {0.5, -0.5, 1, -1},   {2.5, -2.5, 3, -3}, {0.49, -0.49, 0, 0},
        {-0.51, 0.51, -1, 1}, {1.5, 3.5, 2, 4},   {-1.5, -3.5, -2, -4},
    };
    for (const Case& c : cases) {
        QTransform m;
        // The origin is translated by the fraction itself, so the mapped point before rounding is
        // exactly (dx, dy).
        m.translate(c.dx, c.dy);
        EXPECT_EQ(mapToPixel(m, QPoint(0, 0)), QPoint(c.x, c.y)) << c.dx << "," << c.dy;
        // QTransform::map on a QPoint must follow the same rule, since the
        // shade test and the labels both place points with it.
        EXPECT_EQ(m.map(QPoint(0, 0)), QPoint(c.x, c.y)) << c.dx << "," << c.dy;
    }
    // Scaled and turned: 7 * 0.5 = 3.5 -> 4, -7 * 0.5 = -3.5 -> -4.
    QTransform m;
    m.scale(0.5, 0.5);
    EXPECT_EQ(mapToPixel(m, QPoint(7, -7)), QPoint(4, -4));
    EXPECT_EQ(m.map(QPoint(7, -7)), QPoint(4, -4));
}

TEST(Placement, translateScaleRotateThenCentroidActsLastGivenFirst)
{
    // Quarter turn at (100, 50), model centroid (20, 30): a point 10 px to the
    // right of the centroid goes below the position (clockwise on screen).
    const float quarter = 1.5707963f;
    // The centroid (20, 30) lands on (100, 50). (30, 30) lies 10 px to its right, and the quarter
    // turn carries it 10 px down to (100, 60). (20, 40) lies 10 px below, so it goes 10 px left to
    // (90, 50).
    QTransform m = placement(100, 50, 1, matchDegrees(quarter), 20, 30);
    EXPECT_EQ(mapToPixel(m, QPoint(20, 30)), QPoint(100, 50));
    EXPECT_EQ(mapToPixel(m, QPoint(30, 30)), QPoint(100, 60));
    EXPECT_EQ(mapToPixel(m, QPoint(20, 40)), QPoint(90, 50));

    // Scale 0.5, no turn: offsets halve around the position.
    m = placement(100, 50, 0.5f, 0, 20, 30);
    // At scale 0.5 the 20 px offset of (40, 30) becomes 10 px, giving (110, 50). (20, 10), 20 px
    // above, gives (100, 40).
    EXPECT_EQ(mapToPixel(m, QPoint(40, 30)), QPoint(110, 50));
    EXPECT_EQ(mapToPixel(m, QPoint(20, 10)), QPoint(100, 40));

    // Scale 1, angle 0: a shift by position minus centroid.
    m = placement(100, 50, 1, 0, 20, 30);
    // With no scale and no turn the origin moves by (100 - 20, 50 - 30) = (80, 20).
    EXPECT_EQ(mapToPixel(m, QPoint(0, 0)), QPoint(80, 20));
}

TEST(Placement, degreesOfAMatchAreFormedInFloatBeforeTheDoubleFactor)
{
    // angle * 180 rounds to float first; a double product would differ here.
    const float angle = 0.1f;
    // The angle is rounded to float after multiplying by 180 and only then widened and multiplied
    // by the double factor.
    const double viaFloat = double(angle * 180.0f) * 0.3183098861837907;
    // This proves that for 0.1 the all-double product differs, so the check below can tell the two
    // orders of rounding apart.
    ASSERT_NE(viaFloat, double(angle) * 180.0 * 0.3183098861837907);
    EXPECT_EQ(matchDegrees(angle), viaFloat);
}

TEST(ImageSwitch, choosesTheImageByIdAndNothingElse)
{
    // chooseImage maps id 0, 1 and 2 to originalImage, segmentedImage and edgeImage. Any other id
    // gives null, and so does an id whose global is null.
    QImage a(2, 2, QImage::Format_RGB32);
    QImage b(3, 3, QImage::Format_RGB32);
    QImage c(4, 4, QImage::Format_RGB32);
    // These globals point at stack images only for the length of this test and are set back to
    // null at its end, since the window tests read them too.
    originalImage = &a;
    segmentedImage = &b;
    edgeImage = &c;
    EXPECT_EQ(chooseImage(0), &a);
    EXPECT_EQ(chooseImage(1), &b);
    EXPECT_EQ(chooseImage(2), &c);
    for (int id : {-1, 3, 100})
        EXPECT_EQ(chooseImage(id), nullptr) << id;
    segmentedImage = nullptr;
    EXPECT_EQ(chooseImage(1), nullptr);
    originalImage = nullptr;
    edgeImage = nullptr;
}

TEST(RunGuardTest, isActiveExactlyWhileARunHoldsItAndRefreshesAtBothEnds)
{
    // What each refresh sees: the commands follow active().
    std::vector<bool> seen;
    // Each guard calls refresh when it is built and when it ends. The expected {true, true, true,
    // false} shows that the inner guard's end still sees active() true while the outer guard
    // lives. So active() follows the number of guards held, not a single flag.
    auto refresh = [&seen] { seen.push_back(RunGuard::active()); };
    EXPECT_FALSE(RunGuard::active());
    {
        RunGuard outer(nullptr, refresh);
        EXPECT_TRUE(RunGuard::active());
        {
            RunGuard inner(nullptr, refresh);
            EXPECT_TRUE(RunGuard::active());
        }
        EXPECT_TRUE(RunGuard::active());
    }
    EXPECT_FALSE(RunGuard::active());
    // The recorded values show four refreshes, two per guard: inner and outer each report once at
    // construction and once at destruction.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false}));
}

TEST(AccumulatorLimits, refuseEnginesWithoutCellsOrBeyondTheLimit)
{
    struct Case {
        int w, h, pres, sres, accs;
        bool ok;
    };
    // A cell is accs by accs pixels: 4x4 with accs 4 is exactly one cell, and 3 pixels in either
    // direction is less than one. A zero in pres, sres or accs is refused, and so is a size past
    // the byte limit, whether or not the size fits an int. The 44 GB case is 640 * 480 * 720 * 100
    // cells at 2 bytes each.
    const Case cases[] = {
        {640, 480, 16, 10, 4, true},
        {4, 4, 16, 10, 4, true},      // exactly one cell
        {3, 100, 16, 10, 4, false},   // narrower than a cell
        {100, 3, 16, 10, 4, false},   // lower than a cell
        {640, 480, 720, 100, 1, false},  // 44 GB
        {640, 480, 0, 10, 4, false},
        {640, 480, 16, 0, 4, false},
        {640, 480, 16, 10, 0, false},
        {1 << 15, 1 << 15, 720, 100, 1, false},  // would overflow an int
    };
    for (const Case& c : cases) {
        QString p = accumulatorProblem(QStringLiteral("img.png"), c.w, c.h, c.pres, c.sres, c.accs);
        // (&c - cases) is the index of the case, printed so that a failure names which row broke.
        EXPECT_EQ(p.isEmpty(), c.ok) << "case " << (&c - cases) << ": " << c.w << "x" << c.h << " " << c.pres << "/" << c.sres << "/"
                                     << c.accs << ": " << p.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(p.contains(QStringLiteral("img.png"))) << p.toStdString();
        }
    }
    // The boundary: 2 bytes per cell, at most maxAccumulatorBytes (2^30).
    // 1024 x 1024 pixels, accs 1: 2^20 cells per plane; 512 planes fill it.
    ASSERT_EQ(params::limits::maxAccumulatorBytes, 1LL << 30);
    // Worked boundary: 1024 * 1024 / 1 = 2^20 cells per plane, times pres * sres = 512 planes,
    // times 2 bytes, is exactly 2^30, which is accepted. One more row adds 1024 * 512 * 2 bytes
    // and is refused.
    EXPECT_TRUE(accumulatorProblem(QStringLiteral("a"), 1024, 1024, 512, 1, 1).isEmpty());
    EXPECT_FALSE(accumulatorProblem(QStringLiteral("a"), 1024, 1025, 512, 1, 1).isEmpty());
}

TEST(GhtValues, acceptOnlyWhatTheEngineCanUse)
{
    struct Case {
        const char *pres, *sres, *accs, *smin, *smax;
        bool ok;
    };
    // The integers follow the toInt rules and must lie in pres 1..720, sres 1..100 and accs 1..64.
    // smin must be a positive finite number, and smax must be finite and not below smin, though
    // equal is allowed ("1", "1"). Any refusal must also fill problem.
    const Case cases[] = {
        {"16", "10", "4", "0.5", "1.5", true},
        {" 8 ", "1", "1", "1", "1", true},
        {"720", "100", "64", "0.1", "10", true},
        {"16.5", "10", "4", "0.5", "1.5", false},
        {"16", "2.5", "4", "0.5", "1.5", false},
        {"16", "10", "abc", "0.5", "1.5", false},
        {"0", "10", "4", "0.5", "1.5", false},
        {"16", "0", "4", "0.5", "1.5", false},
        {"16", "10", "0", "0.5", "1.5", false},
        {"-16", "10", "4", "0.5", "1.5", false},
        {"721", "10", "4", "0.5", "1.5", false},
        {"16", "101", "4", "0.5", "1.5", false},
        {"16", "10", "65", "0.5", "1.5", false},
        {"16", "10", "4", "0", "1.5", false},
        {"16", "10", "4", "-0.5", "1.5", false},
        {"16", "10", "4", "x", "1.5", false},
        {"16", "10", "4", "nan", "1.5", false},
        {"16", "10", "4", "0.5", "inf", false},
        {"16", "10", "4", "1.5", "0.5", false},
    };
    for (const Case& c : cases) {
        // Every field starts at -1, so the check on pres shows whether a refusal wrote into the
        // output.
        GhtValues v{-1, -1, -1, -1, -1};
        QString problem;
        bool ok = readGhtValues(QString::fromLatin1(c.pres), QString::fromLatin1(c.sres),
                                QString::fromLatin1(c.accs), QString::fromLatin1(c.smin),
                                QString::fromLatin1(c.smax), &v, &problem);
        EXPECT_EQ(ok, c.ok) << c.pres << " " << c.sres << " " << c.accs << " " << c.smin << " "
                            << c.smax;
        // problem is empty exactly when the values are accepted, never as well as a refusal.
        EXPECT_EQ(problem.isEmpty(), c.ok);
        if (!ok) {
            EXPECT_EQ(v.pres, -1) << "nothing is handed out on a refusal";
        }
    }
    GhtValues v;
    QString problem;
    // An accepted read passes each parsed value through unchanged, with the blanks and conversions
    // of the number rules.
    ASSERT_TRUE(readGhtValues(QStringLiteral("8"), QStringLiteral("5"), QStringLiteral("2"),
                              QStringLiteral("0.75"), QStringLiteral("1.25"), &v, &problem));
    EXPECT_EQ(v.pres, 8);
    EXPECT_EQ(v.sres, 5);
    EXPECT_EQ(v.accs, 2);
    EXPECT_EQ(v.smin, 0.75f);
    EXPECT_EQ(v.smax, 1.25f);
}
