#pragma once

#include <QTimer>

// The application's two periodic ticks: this timer fires every 30 seconds, the owned one every
// 5 minutes. Both repeat and run from construction.
class TimerManager : public QTimer
{
    Q_OBJECT

public:
    static constexpr int HalfMinuteInterval = 30000;
    static constexpr int FiveMinuteInterval = 300000;

    explicit TimerManager(QObject* ip_parent = nullptr);
    ~TimerManager() override;

    QTimer* GetFiveMinuteTimer() const { return mp_fiveMinuteTimer; }

private:
    QTimer* mp_fiveMinuteTimer;
};

extern TimerManager* timerManager;
