#ifndef CHILD_REPORT_H
#define CHILD_REPORT_H

// A test's work in a forked child (one that drops to another uid, or whose
// system calls are filtered), with what the child has to say sent back.

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildReport {
    int status = -1;   // as waitpid gives it
    std::string text;  // what work returned; empty when the child died first
};

// Runs work in a forked child, which exits with status 0 once its report is
// written (2 when the write fails); work may end the child itself.
inline ChildReport inForkedChild(const std::function<std::string()>& work)
{
    ChildReport report;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return report;
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return report;
    }
    if (child == 0) {
        close(ends[0]);
        const std::string text = work();
        _exit(write(ends[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 2);
    }
    close(ends[1]);
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        report.text.append(buffer, std::size_t(n));
    close(ends[0]);
    if (waitpid(child, &report.status, 0) != child)
        report.status = -1;
    return report;
}

#endif
