#pragma once

// The client's managers on a fresh store, made in the main window's order, without the window:
// nothing listens, nothing logs in, and the server address points at a closed loopback port.
// Each fuzz input gets a fixture of its own, so no input sees what an earlier one left.

#include "FuzzSupport.h"

#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"

#include <QDir>

#include <memory>

namespace fuzz {

// Process-wide set-up every client fixture relies on: run once from LLVMFuzzerInitialize.
inline void PrepareClientProcess()
{
    EnsureApplication();
    // Everything the managers derive from the home folder stays in the scratch folder.
    qputenv("HOME", ScratchFolder().toUtf8());
    // Port 1 on loopback: a connection attempt, if one were ever made, is refused at once.
    qputenv("VARNHOLD_SERVER", "127.0.0.1:1");
}

class ClientFixture
{
public:
    // i_withUser: the settings of a configured client ("fuzzer", no UPnP), as after a first run.
    explicit ClientFixture(bool i_withUser)
    {
        d.Clear();
        mp_saver = std::make_unique<DataSaver>();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        mp_peerMessenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
        mp_saver->m_savedTypes.insert("global");
        mp_saver->m_savedTypes.insert("global_value");
        d.NewType("wish_list_item", true, false, true);
        mp_saver->m_savedTypes.insert("wish_list_item");
        mp_dnetManager = std::make_unique<DNetManager>();
        mp_sharedFoldersManager = std::make_unique<SharedFoldersManager>();
        mp_transferQueueManager = std::make_unique<TransferQueueManager>();
        // Listening would open a port named by the input; the peer messenger is driven directly.
        mp_saver->m_dataLoadedHandlers.erase(mp_peerMessenger.get());
        if (i_withUser) {
            SetSetting("username", "fuzzer");
            SetSetting("password", "fuzzer");
            SetSetting("use_upnp", "no");
            SetSetting("listening_port", "2235");
            SetSetting(
                "download_folder", (ScratchFolder() + QStringLiteral("/downloads")).toUtf8());
        }
    }

    ~ClientFixture()
    {
        mp_transferQueueManager.reset();
        mp_sharedFoldersManager.reset();
        mp_dnetManager.reset();
        mp_peerMessenger.reset();
        mp_server.reset();
        mp_saver.reset();
        FlushDeferredDeletes();
        d.Clear();
    }

    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    DataSaver& Saver() { return *mp_saver; }
    Server& GetServer() { return *mp_server; }
    PeerMessenger& Messenger() { return *mp_peerMessenger; }
    DNetManager& DNet() { return *mp_dnetManager; }
    SharedFoldersManager& Sharing() { return *mp_sharedFoldersManager; }
    TransferQueueManager& Transfers() { return *mp_transferQueueManager; }

private:
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_peerMessenger;
    std::unique_ptr<DNetManager> mp_dnetManager;
    std::unique_ptr<SharedFoldersManager> mp_sharedFoldersManager;
    std::unique_ptr<TransferQueueManager> mp_transferQueueManager;
};

} // namespace fuzz
