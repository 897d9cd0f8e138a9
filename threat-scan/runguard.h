#ifndef RUNGUARD_H
#define RUNGUARD_H

// A run of the open pipeline: the guard that holds the commands while it
// lasts, and the event pumps that keep the windows alive during it.

#include <functional>

class QWidget;

namespace workbench {

// Marks a run of the open pipeline.  refresh (the main window's action
// update) runs when the run starts and when it ends: while it lasts, every
// command that could open a window inside the run's pumps or change the
// image is disabled, so the pumps never stand still behind a modal box.  A
// direct call of open() meanwhile is refused with the "already being edited"
// box and of close() ignored.  At the end the main window, when shown, is
// activated again so that its menu keys work after the windows the run showed.
class RunGuard {
public:
    RunGuard(QWidget* mainWindow, std::function<void()> refresh);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    static bool active();

private:
    QWidget* mainWindow;
    std::function<void()> refresh;
};

// The run's progress shows: pending events are handled, for at most 125 ms
// so that a busy queue cannot stall the run.
void pump();

}  // namespace workbench

#endif
