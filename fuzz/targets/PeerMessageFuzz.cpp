// Frames on a peer connection after framing, handed to PeerMessenger::HandleMessage with every
// manager listening as in the program. The first byte says where the frames arrive:
//   bit 0 clear: on a new connection, so the first frame is the init message;
//   bit 0 set:   on an open messaging connection with the user "peer";
//   bit 1 set:   the fuzzer writes the bodies of share lists and search results plainly and
//                they are compressed here, as the sending client does, before handling.
// The rest is the wire stream: a 32-bit length and that many bytes, again and again.
//
// The user "peer" has no address, so no reaction ever opens a connection; the socket the frames
// arrive on is never connected, so what the client answers goes nowhere.
#include "ClientFixture.h"

#include "stream/Compression.h"
#include "stream/StreamOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cassert>

namespace {

const char* const kPeer = "peer";

QString SharedRoot()
{
    return fuzz::ScratchFolder() + QStringLiteral("/shared");
}

void MakeSharedFiles()
{
    QDir().mkpath(SharedRoot() + QStringLiteral("/music/live"));
    const char* const l_files[] = {"music/song one.mp3", "music/live/Encore.MP3", "readme.txt"};
    for (const char* lp_name : l_files) {
        QFile l_file(SharedRoot() + QLatin1Char('/') + QLatin1String(lp_name));
        if (l_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            l_file.write(QByteArray(64, 'x'));
        }
    }
}

// The body after the code, compressed as a sending client does.
MemStream Compressed(const MemStream& i_frame)
{
    MemStream l_frame = i_frame;
    unsigned int l_code = 0;
    Read(l_frame, l_code);
    return CompressMessage(l_code, l_frame);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::PrepareClientProcess();
    MakeSharedFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    fuzz::InputReader l_input(ip_data, i_size);
    const uint8_t l_flags = l_input.TakeByte();
    const bool l_messaging = l_flags & 1;
    const bool l_compress = l_flags & 2;
    {
        fuzz::ClientFixture l_client(true);
        PeerMessenger& l_messenger = l_client.Messenger();

        Item* lp_share = d.GetType("shared_folder")->GetItem(SharedRoot().toUtf8());
        lp_share->NewItem("shared_public");
        l_client.Sharing().Init();
        l_client.Sharing().WaitForIndex();

        // Our own attempts to reach the peer, one per connection type: the indirect tokens are
        // 1 ("P"), 2 ("F") and 3 ("D"), so an indirect response can name each of them.
        l_messenger.ConnectToUser(kPeer, "P");
        l_messenger.ConnectToUser(kPeer, "F");
        l_messenger.ConnectToUser(kPeer, "D");
        // Search token 1 is ours, and the peer's share list was asked for.
        l_client.GetServer().FileSearch("song live");
        l_messenger.GetUserSharedFiles(kPeer);

        QPointer<QTcpSocket> lp_socket = new QTcpSocket;
        if (l_messaging) {
            Item* lp_item = d.GetType("peer_socket")->NewItem(Value(lp_socket.data()));
            lp_item->Connect(d.GetType("user")->GetItem(kPeer));
            lp_item->Connect(
                d.GetType("connection_open_time")
                    ->GetItem(QDateTime::currentDateTime().toString(Qt::TextDate).toUtf8()));
        } else {
            d.GetType("uninitialized_socket")->NewItem(Value(lp_socket.data()));
        }

        while (lp_socket && l_input.Remaining() >= 4) {
            const uint32_t l_length = l_input.TakeUInt32();
            if (l_length > l_input.Remaining()) {
                break; // the rest of the frame never arrives
            }
            const QByteArray l_bytes = l_input.TakeBytes(l_length);
            MemStream l_frame;
            l_frame.WriteBuffer(l_bytes.constData(), static_cast<unsigned long>(l_bytes.size()));
            const bool l_isInit
                = !d.GetType("uninitialized_socket")->HasItem(Value(lp_socket.data())).IsNull();
            if (l_compress && !l_isInit) {
                l_frame = Compressed(l_frame);
            }
            if (!l_messenger.HandleMessage(lp_socket, l_frame)) {
                l_messenger.DisposeOfSocket(lp_socket);
                break;
            }
            fuzz::FlushDeferredDeletes();
            // Only a messaging connection reads further frames: a file connection reads its
            // token, and other connections are handed over or closed.
            if (l_isInit
                && (!lp_socket
                    || d.GetType("peer_socket")->HasItem(Value(lp_socket.data())).IsNull())) {
                break;
            }
        }
        fuzz::FlushDeferredDeletes();
        if (lp_socket && !lp_socket->parent()) {
            l_messenger.DisposeOfSocket(lp_socket);
            fuzz::FlushDeferredDeletes();
        }
    }
    fuzz::FlushDeferredDeletes();
    return 0;
}
