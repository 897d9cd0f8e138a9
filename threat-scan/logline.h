#ifndef LOGLINE_H
#define LOGLINE_H

// The main windows' log line: printf-style text appended to the log view.

#include <cstdarg>

class QPlainTextEdit;

namespace workbench {

enum { LogBufferSize = 512 };

// Formats like printf into buffer (LogBufferSize bytes; a longer line is cut
// at 511 characters), reads the bytes as Latin-1 and appends them as the last
// line of the read-only view.  Does not process events.
void vlogLine(QPlainTextEdit* view, char* buffer, const char* format, va_list args);
void logLine(QPlainTextEdit* view, char* buffer, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace workbench

#endif
