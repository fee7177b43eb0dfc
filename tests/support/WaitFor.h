#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Runs the event loop until the condition holds or the time is up; true when it holds.
inline bool WaitFor(const std::function<bool()>& i_condition, int i_milliseconds = 3000)
{
    QElapsedTimer l_timer;
    l_timer.start();
    while (!i_condition()) {
        if (l_timer.elapsed() > i_milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
