#ifndef ASSERTIONS_H
#define ASSERTIONS_H

#include <QtGlobal>
#include <assert.h>

// Warning assertion: reports the condition with the given source name and
// line through qWarning and carries on.  The name and line are explicit so the
// report does not depend on where the build tree or the code lies.
#define WARN_ASSERT(cond, file, line)                                         \
    ((cond) ? (void)0                                                        \
            : qWarning("ASSERT: \"%s\" in %s (%d)", #cond, file, line))

// Fatal assertion: the C library's report, then abort.  Unlike assert() it
// stays active when NDEBUG is defined.
#define FATAL_ASSERT(cond, file, line, function)                              \
    ((cond) ? (void)0 : __assert_fail(#cond, file, line, function))

#endif
