/*
 * Writes each line to stdout as UTF-8 with a newline and flushes; the one static flag set by
 * SetQuiet silences Line but never Always.
 */
#include "ConsoleLog.h"

#include <cstdio>

bool ConsoleLog::m_quiet = false;

void ConsoleLog::SetQuiet(bool i_quiet)
{
    m_quiet = i_quiet;
}

void ConsoleLog::Line(const QString& i_text)
{
    if (!m_quiet)
        Always(i_text);
}

void ConsoleLog::Always(const QString& i_text)
{
    const QByteArray l_line = i_text.toUtf8() + '\n';
    std::fwrite(l_line.constData(), 1, static_cast<std::size_t>(l_line.size()), stdout);
    std::fflush(stdout);
}
