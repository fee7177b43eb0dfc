#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Measures how late a 10 ms timer of this thread fires while the event loop runs: the longest
// time the loop was held beyond the timer's period.
class TimerProbe
{
public:
    static constexpr int kTimerMs = 10;

    TimerProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double l_gap = m_sinceLast.nsecsElapsed() / 1e6;
            m_sinceLast.restart();
            m_maxDelayMs = std::max(m_maxDelayMs, l_gap - kTimerMs);
        });
    }
    void Start()
    {
        m_maxDelayMs = 0;
        m_sinceLast.start();
        m_timer.start(kTimerMs);
    }
    double Stop()
    {
        m_timer.stop();
        return m_maxDelayMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    double m_maxDelayMs = 0;
};
