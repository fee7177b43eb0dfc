/*
 * Tests Log, which builds a line from a bracketed local time and the text indented by level, and
 * hands the category and line to the sink installed with SetLogSink. LogRecorder installs such a
 * sink while it lives. The tests read its Lines as the whole line and its Texts as the part after
 * the time. Without a sink, lines are dropped rather than kept. A sink may replace itself during
 * its own call. Lines logged on another thread are posted to the application thread and delivered
 * there in order once posted meta-call events are processed.
 */
#include "support/LogRecorder.h"

#include "stream/Log.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(LogTest, LineCarriesTheTimeAndIndentsPerLevel)
{
    LogRecorder l_recorder;
    const struct
    {
        int m_level;
        int m_spaces;
    } l_cases[] = {{1, 0}, {2, 3}, {3, 6}, {4, 9}, {0, 0}, {-3, 0}};
    for (const auto& l_case : l_cases)
        Log(QStringLiteral("Shared"), l_case.m_level, QStringLiteral("text"));

    const QStringList l_texts = l_recorder.Texts();
    ASSERT_EQ(l_texts.size(), static_cast<int>(std::size(l_cases)));
    for (std::size_t l_index = 0; l_index < std::size(l_cases); ++l_index) {
        EXPECT_EQ(l_texts.at(static_cast<int>(l_index)),
            QString(l_cases[l_index].m_spaces, QLatin1Char(' ')) + QStringLiteral("text"))
            << "level " << l_cases[l_index].m_level;
    }
}

TEST(LogTest, LevelTwoHasFourSpacesAfterTheBracket)
{
    LogRecorder l_recorder;
    Log(QStringLiteral("Search"), 1, QStringLiteral("main"));
    Log(QStringLiteral("Search"), 2, QStringLiteral("step"));
    const QStringList l_lines = l_recorder.Lines();
    ASSERT_EQ(l_lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] main$"))
                    .match(l_lines.at(0))
                    .hasMatch())
        << l_lines.at(0).toStdString();
    // At level 2 the single space after the bracket plus 3 spaces of indent makes the four spaces
    // matched here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]    step$"))
                    .match(l_lines.at(1))
                    .hasMatch())
        << l_lines.at(1).toStdString();
}

TEST(LogTest, TimeIsTheCurrentLocalTime)
{
    LogRecorder l_recorder;
    const QTime l_before = QTime::currentTime();
    Log(QStringLiteral("Transfer Queue"), 1, QStringLiteral("x"));
    const QStringList l_lines = l_recorder.Lines();
    ASSERT_EQ(l_lines.size(), 1);
    // Characters 1 to 8 are the HH:MM:SS between the brackets.
    const QTime l_logged = QTime::fromString(l_lines.at(0).mid(1, 8), Qt::TextDate);
    ASSERT_TRUE(l_logged.isValid()) << l_lines.at(0).toStdString();
    // Allow for a second boundary and for midnight between the two readings.
    const int l_difference = std::abs(l_before.secsTo(l_logged));
    // Across midnight, secsTo wraps to nearly a full day. For example, from 23:59:59 to 00:00:00
    // gives -86399, and its absolute value is at least 86398.
    EXPECT_TRUE(l_difference <= 2 || l_difference >= 86398) << l_difference;
}

TEST(LogTest, CategoriesReachTheSinkUnchanged)
{
    LogRecorder l_recorder;
    Log(QStringLiteral("Peer Messenger"), 1, QStringLiteral("a"));
    Log(QStringLiteral("Port Forwarding"), 3, QStringLiteral("b"));
    Log(QStringLiteral("Peer Messenger"), 2, QStringLiteral("c"));
    ASSERT_EQ(l_recorder.Entries().size(), 3u);
    EXPECT_EQ(l_recorder.Entries().at(1).first, QStringLiteral("Port Forwarding"));
    EXPECT_EQ(l_recorder.Texts(QStringLiteral("Peer Messenger")),
        (QStringList {QStringLiteral("a"), QStringLiteral("   c")}));
    EXPECT_EQ(l_recorder.Texts(QStringLiteral("Port Forwarding")),
        (QStringList {QStringLiteral("      b")}));
    EXPECT_TRUE(l_recorder.Texts(QStringLiteral("Search")).isEmpty());
}

TEST(LogTest, LinesWithoutASinkAreDropped)
{
    // Logged with no sink, this line never appears later. The recorder below sees only "heard",
    // and l_later sees nothing at all.
    Log(QStringLiteral("Shared"), 1, QStringLiteral("nobody listens"));
    std::vector<LogRecorder::Entry> l_seen;
    {
        LogRecorder l_recorder;
        Log(QStringLiteral("Shared"), 1, QStringLiteral("heard"));
        l_seen = l_recorder.Entries();
    }
    Log(QStringLiteral("Shared"), 1, QStringLiteral("after"));
    ASSERT_EQ(l_seen.size(), 1u);
    EXPECT_TRUE(l_seen.front().second.endsWith(QStringLiteral("] heard")));

    LogRecorder l_later;
    EXPECT_TRUE(l_later.Entries().empty());
}

TEST(LogTest, SinkMayReplaceItselfWhileRunning)
{
    int l_calls = 0;
    // The sink removes itself from inside its own call. The second Log must then find no sink, so
    // the lambda runs only once.
    SetLogSink([&l_calls](const QString&, const QString&) {
        ++l_calls;
        SetLogSink(LogSink());
    });
    Log(QStringLiteral("Shared"), 1, QStringLiteral("once"));
    Log(QStringLiteral("Shared"), 1, QStringLiteral("dropped"));
    EXPECT_EQ(l_calls, 1);
}

TEST(LogTest, LinesFromAWorkerThreadReachTheSinkOnTheApplicationThreadInOrder)
{
    std::vector<QThread*> l_threads;
    std::vector<QString> l_lines;
    SetLogSink([&](const QString&, const QString& i_line) {
        l_threads.push_back(QThread::currentThread());
        l_lines.push_back(i_line);
    });
    // Every line is logged from the worker thread. The check after join shows the sink is not
    // called from the worker itself.
    std::thread l_worker([] {
        for (int l_index = 0; l_index < 50; ++l_index)
            Log(QStringLiteral("Port Forwarding"), 2, QString::number(l_index));
    });
    l_worker.join();
    EXPECT_TRUE(l_lines.empty()) << "nothing reaches the sink from the worker itself";

    // Processing the posted MetaCall events on the application object runs the queued sink calls
    // on this thread.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    // The sink is cleared before the test ends, because it captures l_threads and l_lines by
    // reference.
    SetLogSink(LogSink());
    ASSERT_EQ(l_lines.size(), 50u);
    for (int l_index = 0; l_index < 50; ++l_index) {
        // At level 2, "]" is followed by one space and a 3-space indent, which gives the four
        // spaces expected before the number.
        EXPECT_TRUE(
            l_lines.at(l_index).endsWith(QStringLiteral("]    ") + QString::number(l_index)))
            << l_lines.at(l_index).toStdString();
        EXPECT_EQ(l_threads.at(l_index), QCoreApplication::instance()->thread());
    }
}

} // namespace
