#pragma once

// What the fuzz targets share: the application object, a private scratch folder, a reader over
// the input bytes and a connected pair of loopback sockets.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class MemStream;

namespace fuzz {

// The one QCoreApplication of the process, created on first use. Qt's own warnings are dropped
// (a fuzzer makes millions of them); fatal messages still abort.
void EnsureApplication();

// A folder of this process under $VARNHOLD_FUZZ_SCRATCH (scripts/fuzz and ctest name folders
// they own), else under /dev/shm or the temporary folder; created on first use and never
// removed by the process itself.
const QString& ScratchFolder();
// A path inside the scratch folder.
std::string ScratchPath(const char* ip_name);
bool WriteFile(const std::string& i_path, const uint8_t* ip_data, std::size_t i_size);

// A stream holding the bytes, ready to be read.
MemStream StreamOf(const uint8_t* ip_data, std::size_t i_size);

// Takes fixed-width values from the front of the input; what is missing reads as zero.
class InputReader
{
public:
    InputReader(const uint8_t* ip_data, std::size_t i_size)
        : mp_data(ip_data)
        , m_size(i_size)
    { }

    uint8_t TakeByte();
    uint32_t TakeUInt32();
    // The next i_count bytes (fewer at the end).
    QByteArray TakeBytes(std::size_t i_count);
    // Everything not taken yet.
    QByteArray TakeRest();
    std::size_t Remaining() const { return m_size - m_position; }
    const uint8_t* Position() const { return mp_data + m_position; }

private:
    const uint8_t* mp_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// Runs the event loop until the condition holds or the time is up; true when it holds.
bool RunEventsUntil(const std::function<bool()>& i_condition, int i_timeoutMs);
// Deletes every object whose deleteLater() is pending.
void FlushDeferredDeletes();

// Two ends of one TCP connection over 127.0.0.1: mp_remote plays the other user, mp_local is
// the end the code under test owns (as if just accepted). Both are deleted with the pair unless
// somebody else already took or deleted them.
class SocketPair
{
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    bool IsConnected() const { return m_connected; }
    QTcpSocket* Remote() const { return mp_remote.data(); }
    QTcpSocket* Local() const { return mp_local.data(); }
    // Writes everything from the remote end and waits until the kernel has taken it.
    bool SendFromRemote(const QByteArray& i_bytes);

private:
    QPointer<QTcpSocket> mp_remote;
    QPointer<QTcpSocket> mp_local;
    bool m_connected = false;
};

} // namespace fuzz
