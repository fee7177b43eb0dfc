#include "stream/Log.h"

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

void Log(const QString& i_category, int i_level, const QString& i_text)
{
    // A copy, so a sink that replaces itself while running stays alive until it returns.
    const LogSink l_sink = CurrentSink();
    if (!l_sink)
        return;
    l_sink(i_category, FormatLogLine(i_level, i_text));
}

QString FormatLogLine(int i_level, const QString& i_text)
{
    const int l_indent = i_level > 1 ? 3 * (i_level - 1) : 0;
    return QLatin1Char('[') + QTime::currentTime().toString(Qt::TextDate) + QLatin1String("] ")
        + QString(l_indent, QLatin1Char(' ')) + i_text;
}
