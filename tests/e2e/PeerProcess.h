#pragma once

#include "DataFileSeed.h"

#include <QProcess>
#include <QString>

// Writes a data file with the varnhold-seed tool, in a process of its own: the store of this
// process may be in use by the client under test.
bool WriteSeed(const DataFileSeed& i_seed, const QString& i_path, QByteArray* op_output = nullptr);

// Another user: the real client binary, offscreen, with a home folder of its own holding its
// data file. Its shares live under that home too.
class PeerProcess
{
public:
    // The home is i_root/<user of the seed>; the seed is written there on each Start().
    PeerProcess(const QString& i_root, const DataFileSeed& i_seed);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Writes the data file unless it already exists (a restart keeps what the client saved),
    // then starts the client against the stand-in server on i_serverPort.
    bool Start(quint16 i_serverPort);
    // Ends it at once, as a crash or a pulled plug would: nothing is saved.
    void Kill();
    // Asks it to end (SIGTERM) and waits: the client saves its data file on the way out.
    bool Stop();
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }

    const QString& Home() const { return m_home; }
    QString DataFile() const { return m_home + QStringLiteral("/.Varnhold"); }
    const DataFileSeed& Seed() const { return m_seed; }
    DataFileSeed& Seed() { return m_seed; }
    // What the process wrote to stdout and stderr so far, for failure messages.
    QString Output();

private:
    QString m_home;
    DataFileSeed m_seed;
    QProcess m_process;
    QByteArray m_output;
};
