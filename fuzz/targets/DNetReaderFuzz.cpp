// What a distributed-network parent sends: the input is the byte stream of the parent
// connection, written into a loopback socket the manager has accepted as its parent.
#include "FuzzSupport.h"

#include "dnet/DNetManager.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/StreamOps.h"

#include <cassert>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnsureApplication();
    qputenv("VARNHOLD_SERVER", "127.0.0.1:1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    d.Clear();
    {
        DataSaver l_saver;
        CreateSettingsTypes();
        Server l_server;
        l_server.CreateData();
        DNetManager l_dnet;
        int l_searches = 0;
        QObject::connect(&l_dnet, &DNetManager::DNetSearchRequest,
            [&l_searches](std::string, quint32, std::string) { ++l_searches; });

        fuzz::SocketPair l_pair;
        if (!l_pair.IsConnected()) {
            return 0;
        }
        l_dnet.OnDNetConnectionAccepted("parent", l_pair.Local());
        assert(l_dnet.HasParent());
        QPointer<QTcpSocket> lp_parent = l_pair.Local();
        l_pair.SendFromRemote(l_bytes);
        // The parent closes after its last byte; the manager reads all it was sent first.
        l_pair.Remote()->disconnectFromHost();
        fuzz::RunEventsUntil([&l_dnet] { return !l_dnet.HasParent(); }, 2000);
        assert(!l_dnet.HasParent());
        // A search request is at least a length, a code byte, the marker and three fields.
        assert(static_cast<std::size_t>(l_searches) * 21 <= i_size);
        fuzz::FlushDeferredDeletes();
        assert(lp_parent.isNull());
    }
    fuzz::FlushDeferredDeletes();
    d.Clear();
    return 0;
}
