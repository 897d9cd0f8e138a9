// The main windows' log line.

#include "logline.h"

#include <QPlainTextEdit>
#include <QString>

#include <cstdio>

namespace workbench {

void vlogLine(QPlainTextEdit* view, char* buffer, const char* format, va_list args)
{
    // vsnprintf never writes past the buffer; a longer line is cut.
    vsnprintf(buffer, LogBufferSize, format, args);
    view->appendPlainText(QString::fromLatin1(buffer));
}

void logLine(QPlainTextEdit* view, char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogLine(view, buffer, format, args);
    va_end(args);
}

}  // namespace workbench
