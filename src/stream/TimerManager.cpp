/*
 * Starts both repeating timers on construction and publishes itself in the global pointer, which
 * the destructor clears only while it still points here.
 */
#include "stream/TimerManager.h"

TimerManager* timerManager = nullptr;

TimerManager::TimerManager(QObject* ip_parent)
    : QTimer(ip_parent)
    , mp_fiveMinuteTimer(new QTimer(this))
{
    timerManager = this;
    setSingleShot(false);
    mp_fiveMinuteTimer->setSingleShot(false);
    start(HalfMinuteInterval);
    mp_fiveMinuteTimer->start(FiveMinuteInterval);
}

TimerManager::~TimerManager()
{
    if (timerManager == this)
        timerManager = nullptr;
}
