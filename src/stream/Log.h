#pragma once

#include <QString>

#include <functional>

// Receives every finished log line; the diagnostics view installs one.
using LogSink = std::function<void(const QString& i_category, const QString& i_line)>;

// An empty sink drops lines from then on.
void SetLogSink(LogSink i_sink);

// Level 1 for main events, 2 for decisions, 3 for detail; each level above 1 indents by three
// spaces, and levels below 1 count as 1. The line gets a "[hh:mm:ss] " prefix. Called on another
// thread than the application's, the line is handed to the sink through the event loop.
void Log(const QString& i_category, int i_level, const QString& i_text);

// The finished line Log hands to the sink: "[hh:mm:ss] ", three spaces per level above 1, text.
QString FormatLogLine(int i_level, const QString& i_text);
