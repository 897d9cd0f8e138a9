// Start-up's model library: "../models" in listing order, the digit rule,
// entries that are no contour files (a FIFO among them), the slot,
// path-buffer and contour-size limits, and the "opendir" exit.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hostile_support.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "scratch_dir.h"
#include "threatscan.h"
#include "threatscan_support.h"

namespace {

// A library entry is taken when its first character is an ASCII digit, so " 3blank", "-1", "_5"
// and "model7" are left out.
bool takenByDigitRule(const char* name)
{
    return name[0] >= '0' && name[0] <= '9';
}

// The names of ../models that begin with a digit, in the order the
// directory lists them.
std::vector<std::string> listedDigitNames()
{
    // Opens the same relative path the loader uses, so it sees the entries in the same listing
    // order.
    std::vector<std::string> names;
    DIR* d = opendir("../models");
    while (struct dirent* e = readdir(d))
        if (takenByDigitRule(e->d_name))
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// The loaded names in slot order, from slot 0 to modelCount - 1.
std::vector<std::string> loadedNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < modelCount; ++i)
        names.push_back(modelTables[i]->name);
    return names;
}

class StartupTest : public ::testing::Test {
protected:
    // The library and params::pres are global, so each test frees the one and restores the other
    // to keep the next test's start-up clean.
    void TearDown() override
    {
        freeModelLibrary();
        params::pres = params::defaults::pres;
    }
    // The fixture's scratch tree. Files written into tree.models() are what loadModelLibrary finds
    // as ../models.
    WorkTree tree;
};

}  // namespace

TEST_F(StartupTest, takesDigitEntriesInListingOrderWithTheirContours)
{
    tree.writeModel(QStringLiteral("12.path"), "10 20\n30 40\n50 20\n");
    // An empty file, a comment-only file, a directory and a FIFO each still take a slot with an
    // empty contour, as the else branch below expects.
    tree.writeModel(QStringLiteral("7"), "");
    tree.writeModel(QStringLiteral("0abc"), "# no contour here\n");
    tree.writeModel(QStringLiteral("9half"), "1 1\n2 2\nend\n3 3\n");
    tree.writeModel(QStringLiteral("model7"), "1 2\n");
    tree.writeModel(QStringLiteral(" 3blank"), "1 2\n");
    tree.writeModel(QStringLiteral("-1"), "1 2\n");
    tree.writeModel(QStringLiteral("_5"), "1 2\n");
    QDir(tree.models()).mkdir(QStringLiteral("4dir"));
    QDir(tree.models()).mkdir(QStringLiteral("adir"));
    ASSERT_EQ(mkfifo(QFile::encodeName(tree.models() + QStringLiteral("/5fifo")).constData(), 0600), 0);

    {
        HangGuard guard;  // a FIFO must not block start-up
        loadModelLibrary();
    }

    // The set comparison checks that the digit rule picked exactly these six names. The vector
    // comparison below then checks that their slots follow readdir's order, not a sorted one.
    const std::vector<std::string> expected = listedDigitNames();
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()),
              (std::set<std::string>{"12.path", "7", "0abc", "9half", "4dir", "5fifo"}));
    ASSERT_EQ(modelCount, 6);
    EXPECT_EQ(loadedNames(), expected) << "numbered in listing order, names as listed";

    for (int i = 0; i < modelCount; ++i) {
        const std::string name = modelTables[i]->name;
        const Path& p = *modelPaths[i];
        const RTable& t = *modelTables[i];
        // Each slot's table has one entry per contour point.
        EXPECT_EQ(t.entries.size(), p.size()) << name;
        if (name == "12.path") {
            ASSERT_EQ(p.size(), 3u);
            EXPECT_EQ(p[1].x, 30);
            EXPECT_EQ(p[1].y, 40);
            // Worked centroid of (10,20), (30,40), (50,20): x is 90/3 = 30 and y is 80/3.
            EXPECT_FLOAT_EQ(t.cx, 30);
            EXPECT_FLOAT_EQ(t.cy, 80.0f / 3);
        } else if (name == "9half") {
            EXPECT_EQ(p.size(), 2u) << "points before the first line without a number";
        } else {
            EXPECT_TRUE(p.empty()) << name << ": no contour, yet a slot of its own";
        }
    }
    // Slots past modelCount up to MaxModels stay null.
    for (int i = modelCount; i < MaxModels; ++i) {
        EXPECT_EQ(modelPaths[i], nullptr);
        EXPECT_EQ(modelTables[i], nullptr);
    }
}

TEST_F(StartupTest, buildsTheTablesWithThePresOfStartUp)
{
    tree.writeModel(QStringLiteral("1ring"),
                    "0 10\n7 7\n10 0\n7 -7\n0 -10\n-7 -7\n-10 0\n-7 7\n0 10\n7 7\n10 0\n7 -7\n");
    // pres is set before loading, so every key the tables hold must be a whole multiple of pi/4
    // within 1e-4. The tables thus take pres as it stands at start-up.
    params::pres = 4;
    loadModelLibrary();
    ASSERT_EQ(modelCount, 1);
    const double step = M_PI / 4;
    for (const auto& e : modelTables[0]->entries) {
        const double k = e.first / step;
        EXPECT_NEAR(k, std::round(k), 1e-4) << "key " << e.first << " not a multiple of pi/4";
    }
}

TEST_F(StartupTest, emptyDirectoryGivesNoModels)
{
    // A directory with only a non-digit entry yields no models at all.
    tree.writeModel(QStringLiteral("readme"), "1 2\n");
    loadModelLibrary();
    EXPECT_EQ(modelCount, 0);
}

TEST_F(StartupTest, beyondSixtyFourTheRestIsNamedOnTheErrorStream)
{
    // Seventy numbered models against 64 slots: the first 64 in listing order load, and the six
    // after them are named on the error stream.
    for (int i = 0; i < 70; ++i)
        tree.writeModel(QStringLiteral("%1.path").arg(i), "1 2\n3 4\n");
    testing::internal::CaptureStderr();
    loadModelLibrary();
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_EQ(modelCount, 64);
    const std::vector<std::string> listed = listedDigitNames();
    ASSERT_EQ(listed.size(), 70u);
    EXPECT_EQ(loadedNames(), std::vector<std::string>(listed.begin(), listed.begin() + 64));
    for (size_t i = 64; i < listed.size(); ++i)
        EXPECT_NE(err.find(listed[i]), std::string::npos) << listed[i] << " not named in: " << err;
    // The space and newline around the name keep "1.path" from matching inside a note for
    // "61.path".
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(err.find(" " + listed[i] + "\n"), std::string::npos) << listed[i];
}

TEST_F(StartupTest, contoursOfMoreThanTheLimitAreLeftOutWithANote)
{
    // A contour of exactly maxModelPoints loads. One point more keeps the whole model out, with a
    // single-line note whose text shows the limit as 10000.
    const int limit = params::limits::maxModelPoints;
    tree.writeModel(QStringLiteral("1full.path"), hostile::contourOf(limit));
    tree.writeModel(QStringLiteral("2over.path"), hostile::contourOf(limit + 1));
    tree.writeModel(QStringLiteral("3small.path"), "1 2\n3 4\n5 9\n");
    testing::internal::CaptureStderr();
    loadModelLibrary();
    const std::string err = testing::internal::GetCapturedStderr();

    // Two slots, not three: an over-long contour takes no slot at all, unlike the empty contours
    // of the first test.
    ASSERT_EQ(modelCount, 2);
    std::vector<std::string> names = loadedNames();
    // Sorted because listing order is not what this test checks.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1full.path", "3small.path"}));
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ(modelPaths[i]->size(), std::string(modelTables[i]->name) == "1full.path" ? 10000u : 3u);
    EXPECT_EQ(err, "threat-scan: model with more than 10000 points, not loaded: 2over.path\n");
}

TEST_F(StartupTest, namesTooLongForThePathBufferAreSkippedWithANote)
{
    // "../models/" + name + NUL must fit 256 bytes: 245 characters do, 246 not.
    const std::string fits = "1" + std::string(244, 'a');
    // "../models/" is 10 bytes, so 10 + 245 + 1 = 256 fits the buffer and a 246-character name
    // would need 257.
    const std::string tooLong = "2" + std::string(245, 'b');
    tree.writeModel(QString::fromStdString(fits), "1 2\n3 4\n");
    tree.writeModel(QString::fromStdString(tooLong), "1 2\n3 4\n");
    testing::internal::CaptureStderr();
    loadModelLibrary();
    const std::string err = testing::internal::GetCapturedStderr();

    // The name too long for the buffer takes no slot; only its note on the error stream remains.
    ASSERT_EQ(modelCount, 1);
    EXPECT_EQ(std::string(modelTables[0]->name), fits);
    EXPECT_EQ(modelPaths[0]->size(), 2u);
    EXPECT_NE(err.find(tooLong), std::string::npos) << err;
}

TEST(StartupExit, missingModelDirectoryEndsWithOpendirWhereAndStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again from its start, so the tree
    // has a fixed place: in the scratch directory it shares with its parent.
    const QString root = QString::fromStdString(scratchDir()) + QStringLiteral("/startup-without-models");
    // Cleared first so that a tree left over from an earlier run cannot hold a models directory.
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/run")));
    std::string searched;
    // canonicalFilePath resolves any links in the scratch path, since the printed location is a
    // resolved one. Each regex metacharacter is then escaped so the path matches literally.
    for (char c : (QFileInfo(root).canonicalFilePath() + QStringLiteral("/models")).toStdString()) {
        if (std::strchr(".[]()*+?{}|^$\\", c))
            searched += '\\';
        searched += c;
    }
    // The child runs in root/run, so ../models is root/models, which does not exist. The loader
    // must print opendir's error line and the place it looked, then exit with status 1, with
    // nothing else on the error stream.
    EXPECT_EXIT(
        {
            if (chdir(QFile::encodeName(root + QStringLiteral("/run")).constData()) == 0)
                loadModelLibrary();
        },
        ::testing::ExitedWithCode(1),
        "^opendir: No such file or directory\nthreat-scan: the models were looked for in " + searched +
            "\n$");
    // Removes the tree again, so later runs start without it.
    QDir(root).removeRecursively();
}
