// Linked into every test and bench binary that runs a GHT engine: the
// process votes into an accumulator file of its own, in its scratch
// directory.  So such runs go side by side, and none meets the file of a
// program the user has open, wherever the tree lies.  Children that re-run
// the binary (threadsafe death tests) share the file as forked ones do.
#include "accumulator-file.h"
#include "scratch_dir.h"

namespace {

struct PrivateAccumulator {
    PrivateAccumulator() { setAccumulatorFilePath((scratchDir() + "/ACCU.ght").c_str()); }
};

PrivateAccumulator accumulator;

}  // namespace
