/*
 * Turns MP3Scanner::ScanMP3's return flag and five out-parameters into one Verdict value, so tests
 * can compare a whole scan result at once and see it printed on failure. Scan makes the call,
 * Scanned and NotScanned build expected values, and WriteFile puts test bytes on disk first.
 */
#pragma once

#include "sharing/MP3Scanner.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ostream>
#include <string>

// Everything ScanMP3 reports, in one comparable value.
struct Verdict
{
    bool m_scanned = false;
    int m_mpegVersion = 0;
    std::string m_channelMode;
    int m_frequency = 0;
    bool m_isVBR = false;
    int m_bitrate = 0;

    bool operator==(const Verdict& i_other) const
    {
        // When either side failed, only the flag is compared, so whatever a failed scan left in
        // the out-parameters never makes two failures differ.
        if (!m_scanned || !i_other.m_scanned)
            return m_scanned == i_other.m_scanned;
        return m_mpegVersion == i_other.m_mpegVersion && m_channelMode == i_other.m_channelMode
            && m_frequency == i_other.m_frequency && m_isVBR == i_other.m_isVBR
            && m_bitrate == i_other.m_bitrate;
    }
};

inline Verdict Scanned(int i_mpegVersion, const std::string& i_channelMode, int i_frequency,
    bool i_isVBR, int i_bitrate)
{
    return Verdict {true, i_mpegVersion, i_channelMode, i_frequency, i_isVBR, i_bitrate};
}

inline Verdict NotScanned()
{
    return Verdict {};
}

inline void PrintTo(const Verdict& i_verdict, std::ostream* ip_out)
{
    if (!i_verdict.m_scanned) {
        *ip_out << "(no result)";
        return;
    }
    *ip_out << "(MPEG-" << i_verdict.m_mpegVersion << ", \"" << i_verdict.m_channelMode
            << "\", frequency index " << i_verdict.m_frequency << ", "
            << (i_verdict.m_isVBR ? "vbr" : "cbr") << ", " << i_verdict.m_bitrate << " kbit/s)";
}

inline Verdict Scan(MP3Scanner& i_scanner, const QString& i_path)
{
    Verdict l_verdict;
    l_verdict.m_scanned = i_scanner.ScanMP3(i_path.toUtf8().toStdString(), l_verdict.m_mpegVersion,
        l_verdict.m_channelMode, l_verdict.m_frequency, l_verdict.m_isVBR, l_verdict.m_bitrate);
    return l_verdict;
}

inline bool WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    QFile l_file(i_path);
    // Truncate drops any older, longer content; a write shorter than the bytes also counts as
    // failure.
    return l_file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && l_file.write(i_bytes) == i_bytes.size();
}
