// The whole road against the stand-in central server and its search hub: login, the possible
// parents list, attaching to the hub, a search from another user arriving through it, and the
// answer reaching that user over a peer connection.

#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/FileInfo.h"
#include "support/RawPeer.h"
#include "support/WaitFor.h"
#include "testnet/TestNet.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The stand-in server with its console log, read while the event loop runs (the client under
// test lives in this process and needs the loop to make progress).
class LoggingServer
{
public:
    // Kills a server still running when the fixture ends and waits up to WaitTimeoutMs for it to
    // exit, so the process does not outlive the test.
    ~LoggingServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(WaitTimeoutMs);
        }
    }

    bool Start()
    {
        m_process.start(QStringLiteral(VARNHOLD_SERVER_BINARY),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--hub-port"),
                QStringLiteral("0")});
        // Each poll calls Output(), which appends newly readable stdout to m_output, so the first
        // line builds up there while WaitFor waits.
        if (!WaitFor([this] { return Output().contains('\n'); }, WaitTimeoutMs)) {
            return false;
        }
        // Only the text before the first newline is parsed; the later lines stay in m_output for
        // CountLines and CountStarts.
        const QString l_first = QString::fromUtf8(m_output.left(m_output.indexOf('\n')));
        const QRegularExpressionMatch l_match
            = QRegularExpression(QStringLiteral("^listening on [\\d.]+:(\\d+) hub (\\d+)$"))
                  .match(l_first);
        // A first line that does not match leaves both ports at 0, and Start then returns false
        // because only m_port is checked.
        m_port = l_match.hasMatch() ? static_cast<quint16>(l_match.captured(1).toUInt()) : 0;
        m_hubPort = l_match.hasMatch() ? static_cast<quint16>(l_match.captured(2).toUInt()) : 0;
        return m_port != 0;
    }

    // The buffer is never cleared, so every count made through it covers the whole log since the
    // start and can only grow between calls.
    const QByteArray& Output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    // CountLines counts the text followed by a newline, so it matches only a finished line ending
    // in that text; CountStarts needs a newline before the text, so it counts lines that begin
    // with it but never the very first line.
    int CountLines(const QByteArray& i_line) { return Output().count(i_line + '\n'); }
    int CountStarts(const QByteArray& i_start) { return Output().count('\n' + i_start); }
    qint64 Pid() const { return m_process.processId(); }
    quint16 Port() const { return m_port; }
    quint16 HubPort() const { return m_hubPort; }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
    quint16 m_hubPort = 0;
};

} // namespace

// Together with qRegisterMetaType in SetUp, this lets std::string travel as a signal argument, as
// DNetSearchRequest's user and text do.
Q_DECLARE_METATYPE(std::string)

class DNetHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<std::string>();
        ASSERT_TRUE(m_network.Start());
        d.Clear();
        qputenv("VARNHOLD_SERVER", QStringLiteral("127.0.0.1:%1").arg(m_network.Port()).toUtf8());
        mp_saver = std::make_unique<DataSaver>();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        mp_messenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
        SetSetting("username", "treechild");
        SetSetting("password", "secret");
        SetSetting("use_upnp", "no");
        SetSetting("listening_port", 0);
        mp_messenger->DataLoaded();
        mp_dnet = std::make_unique<DNetManager>();
    }
    // Tears down in the reverse order of SetUp, so the DNetManager goes before the messenger and
    // server it may use, and the store is cleared last.
    void TearDown() override
    {
        mp_dnet.reset();
        mp_messenger.reset();
        mp_server.reset();
        mp_saver.reset();
        d.Clear();
        g_peerMessengerDeleted = false;
        qunsetenv("VARNHOLD_SERVER");
    }

    LoggingServer m_network;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<DNetManager> mp_dnet;
};

TEST_F(DNetHubTest, SearchOfAnotherUserArrivesThroughTheHub)
{
    std::vector<std::vector<std::string>> l_searches;
    QObject l_context;
    // l_context is the receiver, so the connection ends when l_context leaves scope, before
    // l_searches does; each search is stored as user, token as text, and search text.
    QObject::connect(mp_dnet.get(), &DNetManager::DNetSearchRequest, &l_context,
        [&l_searches](std::string i_user, quint32 i_token, std::string i_text) {
            l_searches.push_back({i_user, std::to_string(i_token), i_text});
        });

    mp_server->Connect();
    ASSERT_TRUE(WaitFor([this] { return mp_dnet->HasParent(); }, WaitTimeoutMs));
    // The hub attaches under the user name varnhold-hub, and the manager keeps that name in the
    // dnet_global store item.
    EXPECT_EQ(
        d.GetType("dnet_global")->HasItem("dnet_parent_user").GetItem("dnet_value").AsString(),
        "varnhold-hub");
    EXPECT_TRUE(WaitFor(
        [this] {
            // Exactly one line is expected: a second type D init from treechild would mean the
            // client attached to the hub twice.
            return m_network.CountLines("hub treechild -> peer init type D token 0: child attached")
                == 1;
        },
        WaitTimeoutMs));
    // Told at login that it has no parent, then that the hub took it.
    EXPECT_TRUE(WaitFor(
        [this] {
            return m_network.CountLines("treechild -> 71 SM_DNET_NO_PARENT no parent") == 1
                && m_network.CountLines("treechild -> 71 SM_DNET_NO_PARENT has a parent") == 1;
        },
        WaitTimeoutMs));

    ServerClient l_searcher;
    ASSERT_TRUE(l_searcher.Connect(m_network.Port()));
    ASSERT_TRUE(l_searcher.Login("seeker", "pw"));
    // Message code 26 with token 4242 and the text is the second user's search; the test expects
    // the server to pass it through the hub unchanged.
    l_searcher.Send(26u, 4242u, std::string("blue train"));

    ASSERT_TRUE(WaitFor([&l_searches] { return !l_searches.empty(); }, WaitTimeoutMs));
    EXPECT_EQ(
        l_searches, (std::vector<std::vector<std::string>> {{"seeker", "4242", "blue train"}}));
    EXPECT_TRUE(mp_dnet->HasParent());
}

TEST_F(DNetHubTest, ASearchThroughTheHubIsAnsweredWithTheMatchingFiles)
{
    QTemporaryDir l_share;
    ASSERT_TRUE(l_share.isValid());
    // Only "Blue Train.mp3" holds both words of the later search "blue TRAIN" regardless of case:
    // "Blue Moon" lacks train and "red train" lacks blue.
    for (const char* lp_name : {"Blue Train.mp3", "Blue Moon.mp3", "red train.ogg"}) {
        std::ofstream(l_share.path().toStdString() + "/" + lp_name) << "music";
    }
    SharedFoldersManager l_sharing;
    d.GetType("shared_folder")->GetItem(l_share.path().toStdString())->NewItem("shared_public");
    l_sharing.Init();
    ASSERT_TRUE(l_sharing.WaitForIndex(WaitTimeoutMs));

    mp_server->Connect();
    ASSERT_TRUE(WaitFor([this] { return mp_dnet->HasParent(); }, WaitTimeoutMs));

    // The searcher listens for the answer and tells the server where.
    RawListener l_searcherPort;
    ServerClient l_searcher;
    ASSERT_TRUE(l_searcher.Connect(m_network.Port()));
    ASSERT_TRUE(l_searcher.Login("seeker", "pw"));
    // Message code 2 gives the server the searcher's listening port, and Sync is passed before the
    // search goes out, so the port is known when the answer is due.
    l_searcher.Send(2u, static_cast<int>(l_searcherPort.Port()));
    ASSERT_TRUE(l_searcher.Sync());
    l_searcher.Send(26u, 4243u, std::string("blue TRAIN"));

    std::unique_ptr<RawPeer> lp_answer = l_searcherPort.Accept(WaitTimeoutMs);
    ASSERT_TRUE(lp_answer);
    // The answering client opens a peer connection of type P to the searcher and names itself
    // treechild in the init.
    ASSERT_TRUE(lp_answer->ExpectInit("treechild", "P"));

    const QByteArray l_message = lp_answer->ReadFrame(WaitTimeoutMs);
    EXPECT_EQ(CodeOf(l_message), 9u);
    MemStream l_body;
    // A frame of code 9 holds a compressed body, which is inflated before the user, the token and
    // the file list are read from it in that order.
    ASSERT_TRUE(InflateBody(l_message, l_body));
    std::string l_user;
    unsigned int l_searchToken = 0;
    std::vector<FileInfo> l_files;
    ASSERT_TRUE(Read(l_body, l_user) && Read(l_body, l_searchToken) && Read(l_body, l_files));
    EXPECT_EQ(l_user, "treechild");
    EXPECT_EQ(l_searchToken, 4243u);
    ASSERT_EQ(l_files.size(), 1u) << "only one file has both words";
    std::string l_expected = l_share.path().toStdString() + "/Blue Train.mp3";
    // File names are expected with backslashes, so the share path has every '/' replaced; the size
    // 5 is the length of "music".
    std::replace(l_expected.begin(), l_expected.end(), '/', '\\');
    EXPECT_EQ(l_files[0].m_fileName, l_expected);
    EXPECT_EQ(l_files[0].m_size, 5);
}

TEST_F(DNetHubTest, AfterTheHubRestartsAloneTheClientAttachesAgain)
{
    std::vector<std::string> l_searches;
    QObject l_context;
    QObject::connect(mp_dnet.get(), &DNetManager::DNetSearchRequest, &l_context,
        [&l_searches](std::string, quint32, std::string i_text) { l_searches.push_back(i_text); });
    // The half-minute tick, quicker.
    QTimer l_tick;
    QObject::connect(&l_tick, &QTimer::timeout, mp_dnet.get(), &DNetManager::EveryHalfMinute);
    // A 200 ms timer calls EveryHalfMinute in place of the half-minute tick, so the hub's
    // one-second absence sees several ticks.
    l_tick.start(200);

    mp_server->Connect();
    ASSERT_TRUE(WaitFor([this] { return mp_dnet->HasParent(); }, WaitTimeoutMs));
    ASSERT_TRUE(
        WaitFor([this] { return m_network.CountStarts("hub treechild -> peer init type D") == 1; },
            WaitTimeoutMs));
    // The hub drops its children and stays closed for a second; the server stays up.
    ASSERT_EQ(::kill(static_cast<pid_t>(m_network.Pid()), SIGUSR1), 0);
    // After SIGUSR1 the client must first notice that its parent is gone, or the later HasParent
    // wait would pass on the old connection.
    ASSERT_TRUE(WaitFor([this] { return !mp_dnet->HasParent(); }, WaitTimeoutMs))
        << m_network.Output().toStdString();
    // Three timeouts are allowed because the hub stays closed for a second and the client attaches
    // again only after a new offer.
    ASSERT_TRUE(WaitFor([this] { return mp_dnet->HasParent(); }, 3 * WaitTimeoutMs))
        << m_network.Output().toStdString();
    // The server's log may trail the client a little.
    EXPECT_TRUE(WaitFor(
        [this] {
            return m_network.CountStarts("hub treechild -> peer init type D") == 2
                && m_network.CountLines(
                       "hub listening again on " + QByteArray::number(m_network.HubPort()))
                == 1;
        },
        WaitTimeoutMs))
        << m_network.Output().toStdString();
    // Offered at login, again when it lost the hub, and again by a tick while the hub was away.
    EXPECT_GE(m_network.CountStarts("treechild <- 102 SM_DNET_POSSIBLE_PARENTS"), 3);
    // The server login must survive the hub's restart; only the DNet parent was lost.
    EXPECT_EQ(mp_server->GetState(), Server::StateLoggedIn);

    ServerClient l_searcher;
    ASSERT_TRUE(l_searcher.Connect(m_network.Port()));
    ASSERT_TRUE(l_searcher.Login("seeker", "pw"));
    // A new search reaching the client proves that the new hub connection carries requests, not
    // just that HasParent is true.
    l_searcher.Send(26u, 7u, std::string("after the restart"));
    ASSERT_TRUE(WaitFor([&l_searches] { return !l_searches.empty(); }, WaitTimeoutMs));
    EXPECT_EQ(l_searches, std::vector<std::string> {"after the restart"});
}
