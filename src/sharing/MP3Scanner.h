#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <string>

// Reads every frame header of an MP3 file and decides its audio attributes by majority vote.
// Lives in a thread of its own; requests arrive as queued signal deliveries, one at a time.
class MP3Scanner : public QObject
{
    Q_OBJECT

public:
    explicit MP3Scanner(QObject* ip_parent = nullptr);
    ~MP3Scanner() override;

    // Makes the running scan and every later one fail at once. Safe from any thread.
    void Quit();

    // o_frequency is the sampling-frequency index of the frame header (0, 1 or 2), not Hz.
    // Returns false, leaving the outputs untouched, when no result can be decided.
    bool ScanMP3(const std::string& i_path, int& o_mpegVersion, std::string& o_channelMode,
        int& o_frequency, bool& o_isVBR, int& o_bitrate);

public slots:
    void OnMP3ScanRequired(QString i_file);

signals:
    void MP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency,
        bool i_isVBR, int i_bitrate);

private:
    bool IsQuitting();

    // Set from any thread, read by the scanning one.
    std::atomic<bool> m_quit;
};
