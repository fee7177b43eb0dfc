#pragma once

#include <QString>

// The server's readable log on stdout: one line per event, flushed at once so a reader of the
// pipe sees it immediately.
class ConsoleLog
{
public:
    static void SetQuiet(bool i_quiet);
    // Dropped when quiet.
    static void Line(const QString& i_text);
    // Printed even when quiet (the first line that announces the ports).
    static void Always(const QString& i_text);

private:
    static bool m_quiet;
};
