// The run guard and the run's event pumps.

#include "runguard.h"

#include <QApplication>
#include <QWidget>

namespace workbench {

namespace {
int runDepth = 0;
}

RunGuard::RunGuard(QWidget* mainWindow, std::function<void()> refresh)
    : mainWindow(mainWindow), refresh(std::move(refresh))
{
    // This is a counter rather than a flag, so nested guards keep active() true until the
    // outermost guard ends.
    ++runDepth;
    if (this->refresh)
        this->refresh();
}

RunGuard::~RunGuard()
{
    // The count drops before refresh runs, so the action update sees the run as over once the last
    // guard ends.
    --runDepth;
    if (refresh)
        refresh();
    if (mainWindow && mainWindow->isVisible())
        mainWindow->activateWindow();
}

bool RunGuard::active()
{
    return runDepth > 0;
}

void pump()
{
    QApplication::processEvents(QEventLoop::AllEvents, 125);
}

}  // namespace workbench
