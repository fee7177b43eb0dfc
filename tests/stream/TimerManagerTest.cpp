/*
 * Checks that TimerManager, itself a QTimer, starts repeating on construction at 30 seconds with a
 * child timer at five minutes. It also checks that the global timerManager pointer follows the
 * most recent live instance.
 */
#include "stream/TimerManager.h"

#include <QEventLoop>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TimerManagerTest, RunsBothRepeatingTimersFromConstruction)
{
    // No instance exists before the block, so the global starts out null and is null again once
    // the block ends.
    EXPECT_EQ(timerManager, nullptr);
    {
        TimerManager l_timers;
        EXPECT_EQ(timerManager, &l_timers);
        // 30000 ms is the half-minute period, and the child below uses 300000 ms, which is five
        // minutes.
        EXPECT_EQ(l_timers.interval(), 30000);
        EXPECT_FALSE(l_timers.isSingleShot());
        EXPECT_TRUE(l_timers.isActive());

        QTimer* lp_fiveMinutes = l_timers.GetFiveMinuteTimer();
        ASSERT_NE(lp_fiveMinutes, nullptr);
        EXPECT_NE(lp_fiveMinutes, &l_timers);
        EXPECT_EQ(lp_fiveMinutes->parent(), &l_timers);
        EXPECT_EQ(lp_fiveMinutes->interval(), 300000);
        EXPECT_FALSE(lp_fiveMinutes->isSingleShot());
        EXPECT_TRUE(lp_fiveMinutes->isActive());
    }
    EXPECT_EQ(timerManager, nullptr);
}

TEST(TimerManagerTest, BothTimersKeepFiring)
{
    TimerManager l_timers;
    int l_halfMinuteTicks = 0;
    int l_fiveMinuteTicks = 0;
    QObject::connect(&l_timers, &QTimer::timeout, [&] { ++l_halfMinuteTicks; });
    QObject::connect(l_timers.GetFiveMinuteTimer(), &QTimer::timeout, [&] { ++l_fiveMinuteTicks; });
    // Restarting both timers at a few milliseconds lets the test see several ticks instead of
    // waiting minutes.
    l_timers.start(5);
    l_timers.GetFiveMinuteTimer()->start(7);

    QEventLoop l_loop;
    QTimer l_check;
    QObject::connect(&l_check, &QTimer::timeout, [&] {
        if (l_halfMinuteTicks >= 3 && l_fiveMinuteTicks >= 3)
            l_loop.quit();
    });
    l_check.start(2);
    // A five-second cap ends the loop even if the ticks stop, so the expectations below fail
    // instead of hanging.
    QTimer::singleShot(5000, &l_loop, &QEventLoop::quit);
    l_loop.exec();

    EXPECT_GE(l_halfMinuteTicks, 3);
    EXPECT_GE(l_fiveMinuteTicks, 3);
}

TEST(TimerManagerTest, TheLatestInstanceIsTheGlobal)
{
    auto lp_first = std::make_unique<TimerManager>();
    TimerManager l_second;
    EXPECT_EQ(timerManager, &l_second);
    // Destroying an older instance leaves the current global alone.
    lp_first.reset();
    EXPECT_EQ(timerManager, &l_second);
}

} // namespace
