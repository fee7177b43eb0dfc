#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event-loop thread, so a logout or a
// kill runs the same orderly shutdown as closing the window (the data file is saved). The
// handler only writes a byte to a pipe; a socket notifier reads it.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* ip_parent = nullptr);
    ~ShutdownSignals() override;

    // A signal came, perhaps before the event loop ran.
    bool WasRequested() const { return m_requested; }

signals:
    void ShutdownRequested();

private slots:
    void OnSignalByte();

private:
    QSocketNotifier* mp_notifier = nullptr;
    bool m_requested = false;
};
