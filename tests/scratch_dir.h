#ifndef SCRATCH_DIR_H
#define SCRATCH_DIR_H

#include <string>

// The directory this test process keeps all its scratch in: made under
// $TMPDIR (or /tmp) before main, named by TMPDIR from then on, and removed
// with everything in it when the process that made it exits.  So a test's
// QTemporaryDir, and those of the children that re-run the binary (threadsafe
// death tests, which exit without cleaning up), all end up inside it.
const std::string& scratchDir();

#endif
