// Processes that vote into one accumulator file at the same time (the test
// process's own, which its forks share), as two threat-scans or a
// threat-scan and a ght-explore on one machine do: an engine locks the file
// while it maps it, and one that finds it locked votes into a private file.
// No process faults, and every run gives what it gives alone.

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "accumulator-file.h"
#include "ghough.h"
#include "params.h"
#include "sharing_support.h"

namespace {

using sharing::Scene;

// What ght-explore's engine holds: its candidates and a hash of its whole
// accumulator.
std::string describe(const GHough& g)
{
    std::string text;
    for (const GHCandidate& c : g.candidates)
        text += std::to_string(c.x) + ',' + std::to_string(c.y) + ',' + std::to_string(c.sidx) +
                ',' + std::to_string(c.pidx) + ',' + std::to_string(c.votes) + ' ';
    quint64 hash = 14695981039346656037ull;
    for (int i = 0; i < g.size; ++i)
        hash = (hash ^ g.accu[i]) * 1099511628211ull;
    return text + std::to_string(hash) + " max " + std::to_string(g.maxVotes);
}

// ght-explore's engine over the scene with the pistol.
GHough* exploreEngine(const Scene& s)
{
    GHough* g = new GHough(new Raster(*s.edges), s.dx, s.dy, params::pres, params::sres,
                           params::accs, params::smin, params::smax, accumulatorFilePath());
    g->accumulate(s.tables[0], 8);
    return g;
}

// Reads until the writer closes: what a child reported.
std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    return text;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// A child's end: exit status 0 unless the process dies on the way.
void expectCleanExit(pid_t pid, const char* who)
{
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << who << " died with signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << who;
    }
}

class SharingTest : public ::testing::Test {
protected:
    SharingTest() { qputenv("QT_LOGGING_RULES", "*.debug=false"); }
};

}  // namespace

// A ght-explore holds its engine (an open image) in one process; a
// threat-scan open runs meanwhile in another.  The open votes into a
// private file with the result of an open alone, and leaves the kept
// engine's accumulator as it was; once the engine is gone, the next open
// uses the named file again.
TEST_F(SharingTest, anOpenWhileAnotherProcessKeepsItsEngineVotesPrivately)
{
    const Scene& s = sharing::deskScene();
    bool scratch = false;
    const std::string aloneScan = sharing::threatScanRun(s, &scratch);
    ASSERT_FALSE(scratch);
    std::string aloneExplore;
    {
        GHough* g = exploreEngine(s);
        EXPECT_FALSE(g->scratch);
        aloneExplore = describe(*g);
        delete g;
    }

    int report[2], proceed[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(proceed), 0);
    const pid_t explorer = fork();
    ASSERT_GE(explorer, 0);
    if (explorer == 0) {
        close(report[0]);
        close(proceed[1]);
        GHough* g = exploreEngine(s);
        writeAll(report[1], g->scratch ? "scratch\n" : "named\n");
        char go;
        if (read(proceed[0], &go, 1) != 1)
            _exit(2);
        // The other process has run: the engine's cells are still its own.
        writeAll(report[1], describe(*g));
        delete g;
        _exit(0);
    }
    close(report[1]);
    close(proceed[0]);
    char line[16] = {};
    for (size_t n = 0; n < sizeof line - 1 && read(report[0], line + n, 1) == 1 && line[n] != '\n';)
        ++n;
    EXPECT_STREQ(line, "named\n");

    scratch = false;
    EXPECT_EQ(sharing::threatScanRun(s, &scratch), aloneScan);
    EXPECT_TRUE(scratch) << "the kept engine holds the file";

    ASSERT_EQ(write(proceed[1], "g", 1), 1);
    close(proceed[1]);
    EXPECT_EQ(readAll(report[0]), aloneExplore);
    close(report[0]);
    expectCleanExit(explorer, "the explorer");

    scratch = false;
    EXPECT_EQ(sharing::threatScanRun(s, &scratch), aloneScan);
    EXPECT_FALSE(scratch);
}

// Two threat-scans and two ght-explores opening over and over at once: none
// dies (a file sized under a live mapping ends its votes with SIGBUS) and
// every run gives the result of a run alone, on the named file or on a
// private one.
TEST_F(SharingTest, processesOpeningAtOnceNeverFaultAndMatchTheirRunsAlone)
{
    const Scene& s = sharing::deskScene();
    bool scratch = false;
    const std::string aloneScan = sharing::threatScanRun(s, &scratch);
    std::string aloneExplore;
    {
        GHough* g = exploreEngine(s);
        aloneExplore = describe(*g);
        delete g;
    }

    const int runs = 12;
    struct Child {
        pid_t pid;
        int report;
        bool explorer;
    };
    std::vector<Child> children;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    for (int k = 0; k < 4; ++k) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const bool explorer = k % 2 == 1;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0)  // all start when the parent closes it
                _exit(2);
            int wrong = 0;
            int privately = 0;
            for (int r = 0; r < runs; ++r) {
                bool scratchRun = false;
                if (explorer) {
                    GHough* g = exploreEngine(s);
                    scratchRun = g->scratch;
                    usleep(20000);  // the image stays open a while
                    wrong += describe(*g) != aloneExplore;
                    delete g;
                } else {
                    wrong += sharing::threatScanRun(s, &scratchRun) != aloneScan;
                }
                privately += scratchRun;
            }
            writeAll(report[1], std::to_string(wrong) + ' ' + std::to_string(privately));
            _exit(0);
        }
        close(report[1]);
        children.push_back({pid, report[0], explorer});
    }
    close(start[0]);
    close(start[1]);

    int privately = 0;
    for (const Child& c : children) {
        const std::string got = readAll(c.report);
        close(c.report);
        const char* who = c.explorer ? "a ght-explore" : "a threat-scan";
        expectCleanExit(c.pid, who);
        int wrong = -1, scratchRuns = 0;
        ASSERT_EQ(sscanf(got.c_str(), "%d %d", &wrong, &scratchRuns), 2) << who;
        EXPECT_EQ(wrong, 0) << who << ": runs unlike a run alone";
        privately += scratchRuns;
    }
    printf("%d of %d runs voted into a private file\n", privately, 4 * runs);
}
