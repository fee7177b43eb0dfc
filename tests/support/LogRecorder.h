#pragma once

#include "stream/Log.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Records every log line while it lives, so tests can assert on what was logged.
class LogRecorder
{
public:
    using Entry = std::pair<QString, QString>;

    LogRecorder()
    {
        SetLogSink([this](const QString& i_category, const QString& i_line) {
            m_entries.emplace_back(i_category, i_line);
        });
    }

    ~LogRecorder() { SetLogSink(LogSink()); }

    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // (category, full line) in the order they were logged.
    const std::vector<Entry>& Entries() const { return m_entries; }

    // Full lines, of every category or of one.
    QStringList Lines(const QString& i_category = QString()) const
    {
        QStringList l_lines;
        for (const Entry& l_entry : m_entries) {
            if (i_category.isNull() || l_entry.first == i_category)
                l_lines.append(l_entry.second);
        }
        return l_lines;
    }

    // Lines with their "[hh:mm:ss] " prefix removed; indentation is kept. A line without the
    // prefix is returned whole, so a test comparing texts notices it.
    QStringList Texts(const QString& i_category = QString()) const
    {
        static const QRegularExpression l_prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        QStringList l_texts;
        for (const QString& l_line : Lines(i_category)) {
            QString l_text(l_line);
            l_text.remove(l_prefix);
            l_texts.append(l_text);
        }
        return l_texts;
    }

    void Clear() { m_entries.clear(); }

private:
    std::vector<Entry> m_entries;
};
