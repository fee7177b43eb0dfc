#include "stream/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <QTime>

#include <utility>

namespace {

LogSink& CurrentSink()
{
    static LogSink l_sink;
    return l_sink;
}

} // namespace

void SetLogSink(LogSink i_sink)
{
    CurrentSink() = std::move(i_sink);
}

namespace {

void Deliver(const QString& i_category, const QString& i_line)
{
    // A copy, so a sink that replaces itself while running stays alive until it returns.
    const LogSink l_sink = CurrentSink();
    if (l_sink)
        l_sink(i_category, i_line);
}

} // namespace

void Log(const QString& i_category, int i_level, const QString& i_text)
{
    const QString l_line = FormatLogLine(i_level, i_text);
    // Sinks write to widgets and plain containers: lines from worker threads reach them on the
    // application's thread, in the order they were logged.
    QCoreApplication* lp_application = QCoreApplication::instance();
    if (lp_application && lp_application->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            lp_application, [i_category, l_line] { Deliver(i_category, l_line); },
            Qt::QueuedConnection);
        return;
    }
    Deliver(i_category, l_line);
}

QString FormatLogLine(int i_level, const QString& i_text)
{
    const int l_indent = i_level > 1 ? 3 * (i_level - 1) : 0;
    return QLatin1Char('[') + QTime::currentTime().toString(Qt::TextDate) + QLatin1String("] ")
        + QString(l_indent, QLatin1Char(' ')) + i_text;
}
