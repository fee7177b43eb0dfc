/*
 * Runs the sharing manager against the program's real server connection, peer messenger and
 * distributed network manager from PeerFixture, with raw peers on the far side reading and writing
 * whole frames. SetUp shares one public folder holding Intro.mp3 and a subfolder with two text
 * files, indexes it, and cuts the scanner off from scan requests. No audio details therefore
 * appear unless a test stores them. The tests cover answers to list, folder and search requests,
 * requests that arrive during an index, a list's round trip into another client's store, the
 * counts told to the server, and the cap on answers waiting for one searcher.
 */
#include "support/PeerFixture.h"

#include "AnswerFixture.h"
#include "WalkGate.h"
#include "dnet/DNetManager.h"
#include "sharing/SharedFoldersManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

namespace {

// The program's server connection, peer messenger, distributed network manager and sharing
// manager, logged in as "me", sharing one public folder with a subfolder.
class SharingPeerTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        // A fatal failure in the base SetUp leaves nothing to build on, so this returns before
        // making the managers.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_folder.isValid());
        mp_dnet = std::make_unique<DNetManager>();
        mp_manager = std::make_unique<SharedFoldersManager>();
        // Cut before IndexAll so the scanner never receives Intro.mp3; the expected records then
        // carry its type without a bit rate.
        QObject::disconnect(mp_manager.get(), &SharedFoldersManager::MP3ScanRequired,
            mp_manager->GetScanner(), nullptr);
        MakeFile("pub/Intro.mp3", 3);
        MakeFile("pub/sub/b.txt", 4);
        MakeFile("pub/sub/c.txt", 5);
        d.GetType("shared_folder")->GetItem(Path("pub"))->NewItem("shared_public");
        IndexAll();
    }
    void IndexAll()
    {
        mp_manager->Init();
        ASSERT_TRUE(mp_manager->WaitForIndex(20000));
    }
    void Rescan()
    {
        mp_manager->RescanShares();
        ASSERT_TRUE(mp_manager->WaitForIndex(20000));
    }
    void TearDown() override
    {
        mp_manager.reset();
        mp_dnet.reset();
        PeerFixture::TearDown();
    }

    std::string Path(const std::string& i_relative) const
    {
        return m_folder.path().toStdString() + "/" + i_relative;
    }
    std::string Remote(const std::string& i_relative) const
    {
        std::string l_path = Path(i_relative);
        // The backslash form is the one in which folders are sent and requested.
        std::replace(l_path.begin(), l_path.end(), '/', '\\');
        return l_path;
    }
    void MakeFile(const std::string& i_relative, std::size_t i_size)
    {
        QDir().mkpath(QString::fromStdString(Path(i_relative.substr(0, i_relative.rfind('/')))));
        std::ofstream(Path(i_relative), std::ios::binary) << std::string(i_size, 'x');
    }

    MemStream ShareListBody() const
    {
        // Two folders follow the leading 2u, with file records in name order.
        return Encode(2u, Remote("pub"), std::vector<FileInfo> {Record("Intro.mp3", 3, "mp3")},
            Remote("pub/sub"), std::vector<FileInfo> {Record("b.txt", 4), Record("c.txt", 5)}, 0u);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<DNetManager> mp_dnet;
    std::unique_ptr<SharedFoldersManager> mp_manager;
};

} // namespace

TEST_F(SharingPeerTest, ShareListRequestIsAnsweredOnTheSameConnection)
{
    std::unique_ptr<RawPeer> lp_browser = IncomingPeer("browser");
    ASSERT_TRUE(WaitForMessaging("browser"));
    lp_browser->Send(4u);
    // The answer comes back over the browser's own incoming connection.
    EXPECT_EQ(lp_browser->ReadFrameWithCode(5), ExpectedMessage(5, ShareListBody()));
    EXPECT_TRUE(m_log.Texts(QStringLiteral("Shared"))
                    .contains(QStringLiteral("Shared file list requested by user browser")));
}

TEST_F(SharingPeerTest, FolderRequestIsAnswered)
{
    std::unique_ptr<RawPeer> lp_browser = IncomingPeer("browser");
    ASSERT_TRUE(WaitForMessaging("browser"));
    // The token 77 comes back first in the answer, followed by the folder and one entry with its
    // files.
    lp_browser->Send(36u, 77u, Remote("pub/sub"));
    MemStream l_body = Encode(77u, Remote("pub/sub"), 1u, Remote("pub/sub"),
        std::vector<FileInfo> {Record("b.txt", 4), Record("c.txt", 5)});
    EXPECT_EQ(lp_browser->ReadFrameWithCode(37), ExpectedMessage(37, l_body));
}

TEST_F(SharingPeerTest, ShareListAndFolderRequestsDuringAnIndexAreAnsweredOnceItIsComplete)
{
    MakeFile("pub/sub/d.txt", 6);
    auto lp_gate = std::make_shared<WalkGate>(Path("pub/sub"));
    // The gate stops the walker when it reaches pub/sub, so both requests below arrive while the
    // index is half done.
    mp_manager->SetBeforeFolderForTesting(
        [lp_gate](const std::string& i_folder) { (*lp_gate)(i_folder); });
    mp_manager->RescanShares();
    ASSERT_TRUE(lp_gate->WaitReached());

    std::unique_ptr<RawPeer> lp_browser = IncomingPeer("browser");
    ASSERT_TRUE(WaitForMessaging("browser"));
    lp_browser->Send(4u);
    lp_browser->Send(36u, 77u, Remote("pub/sub"));
    // Within the short wait nothing comes back: the requests are held, not answered from a partial
    // index.
    EXPECT_TRUE(lp_browser->ReadFrame(300).isEmpty()) << "nothing is sent from half an index";

    lp_gate->Release();
    // Once the walk is released, both answers include d.txt, which the walk had not reached when
    // the requests arrived.
    const std::vector<FileInfo> l_sub {Record("b.txt", 4), Record("c.txt", 5), Record("d.txt", 6)};
    MemStream l_folder = Encode(77u, Remote("pub/sub"), 1u, Remote("pub/sub"), l_sub);
    EXPECT_EQ(lp_browser->ReadFrameWithCode(37), ExpectedMessage(37, l_folder));
    MemStream l_list = Encode(2u, Remote("pub"),
        std::vector<FileInfo> {Record("Intro.mp3", 3, "mp3")}, Remote("pub/sub"), l_sub, 0u);
    EXPECT_EQ(lp_browser->ReadFrameWithCode(5), ExpectedMessage(5, l_list));
}

TEST_F(SharingPeerTest, AShareListIsBuiltAfterTheRequestReturnsAndShowsAChangeMadeMeanwhile)
{
    std::unique_ptr<RawPeer> lp_browser = IncomingPeer("browser");
    ASSERT_TRUE(WaitForMessaging("browser"));
    mp_manager->OnSharedFileListRequested("browser");
    // The request only schedules the build, so the cache is still empty when the call returns.
    EXPECT_EQ(mp_manager->GetShareListCache().Size(), 0u) << "nothing is built on the spot";
    // A scan result arrives before the build has read anything: the list sent has it.
    mp_manager->OnMP3Scanned(
        QString::fromStdString(Path("pub/Intro.mp3")), 1, QStringLiteral("stereo"), 0, false, 256);
    // The 256 bit rate with false for the variable flag appears as VariableBitRate 0.
    MemStream l_list = Encode(2u, Remote("pub"),
        std::vector<FileInfo> {Record("Intro.mp3", 3, "mp3",
            {{AttributeMap::BitRate, 256}, {AttributeMap::VariableBitRate, 0}})},
        Remote("pub/sub"), std::vector<FileInfo> {Record("b.txt", 4), Record("c.txt", 5)}, 0u);
    EXPECT_EQ(lp_browser->ReadFrameWithCode(5), ExpectedMessage(5, l_list));
    EXPECT_EQ(mp_manager->GetShareListCache().Size(), 1u) << "and kept";
}

TEST_F(SharingPeerTest, SearchFromTheDistributedNetworkIsAnsweredToTheSearcher)
{
    RawListener l_listener;
    // "INTRO" finds Intro.mp3 whatever the case, and the answer gives the file's full backslash
    // path.
    emit mp_dnet->DNetSearchRequest("searcher", 99u, "INTRO");
    // The searcher is not connected: the messenger asks the server where it is.
    MemStream l_request = ServerMessage(3);
    std::string l_asked;
    ASSERT_TRUE(Read(l_request, l_asked));
    EXPECT_EQ(l_asked, "searcher");
    AnswerAddress("searcher", l_listener.Port());
    std::unique_ptr<RawPeer> lp_searcher = l_listener.Accept();
    ASSERT_TRUE(lp_searcher);
    // This client opens the connection, so the searcher checks the greeting names "me".
    ASSERT_TRUE(lp_searcher->ExpectInit("me", "P"));
    MemStream l_body = Encode(std::string("me"), 99u,
        std::vector<FileInfo> {Record(Remote("pub/Intro.mp3"), 3, "mp3")},
        static_cast<unsigned char>(1), 0u, 0u, 0u);
    EXPECT_EQ(lp_searcher->ReadFrameWithCode(9), ExpectedMessage(9, l_body));
}

TEST_F(SharingPeerTest, ShareListThisClientSendsIsStoredByAnother)
{
    std::unique_ptr<RawPeer> lp_alice = IncomingPeer("alice");
    ASSERT_TRUE(WaitForMessaging("alice"));
    mp_messenger->GetUserSharedFiles("alice");
    // The request frame must reach alice before her answer is sent.
    ASSERT_FALSE(lp_alice->ReadFrameWithCode(4).isEmpty());
    // Alice answers with exactly what this client sends for its own share.
    lp_alice->SendFrame(ExpectedMessage(5, ShareListBody()));
    // Waits until alice's share is marked loaded, then reads each folder's files in name order.
    ASSERT_TRUE(WaitFor([] {
        ItemPtr l_share = User("alice").HasItem("user_share");
        return !l_share.IsNull() && l_share.IsConnected("user_share_loaded");
    }));
    std::vector<std::string> l_stored;
    for (Item* lp_folder : User("alice")
                               .HasItem("user_share")
                               .GetItems("user_share_folder")
                               .SortAlphabeticBy("user_share_folder_name", true)) {
        for (Item* lp_file : ItemPtr(lp_folder)
                                 .GetItems("user_share_file")
                                 .SortAlphabeticBy("user_share_file_name", true)) {
            l_stored.push_back(ItemPtr(lp_folder)["user_share_folder_name"].AsString() + ">"
                + ItemPtr(lp_file)["user_share_file_name"].AsString() + "|"
                + ItemPtr(lp_file)["user_share_file_size"].AsString());
        }
    }
    EXPECT_EQ(l_stored,
        (std::vector<std::string> {Remote("pub") + ">Intro.mp3|3", Remote("pub/sub") + ">b.txt|4",
            Remote("pub/sub") + ">c.txt|5"}));
}

TEST_F(SharingPeerTest, OwnUploadSpeedIsAskedOfTheServerOnConnecting)
{
    mp_server->Disconnect();
    LogIn();
    MemStream l_ask = ServerMessage(36);
    std::string l_user;
    ASSERT_TRUE(Read(l_ask, l_user));
    EXPECT_EQ(l_user, "me");
    // An answer about another user comes first and must not be taken as this client's own speed.
    m_fake.Send(Body(36u, std::string("someone"), 555u, 0ull, 10u, 2u));
    m_fake.Send(Body(36u, std::string("me"), 777u, 0ull, 10u, 2u));
    EXPECT_TRUE(WaitFor([] { return GetSetting("upload_speed") == "777"; }));
}

TEST_F(SharingPeerTest, ShareCountsReachTheServerAtLoginAndAfterEveryChangeOfTheIndex)
{
    using Counts = std::pair<unsigned int, unsigned int>;
    // Reads one counts message and checks it holds exactly two numbers; 99 remains if reading
    // fails.
    auto l_next = [this] {
        MemStream l_message = ServerMessage(35);
        Counts l_counts {99, 99};
        EXPECT_TRUE(Read(l_message, l_counts.first) && Read(l_message, l_counts.second))
            << "no share counts sent";
        EXPECT_EQ(l_message.GetPendingReadLength(), 0);
        return l_counts;
    };
    // Two folders (pub and pub/sub), three files.
    EXPECT_EQ(l_next(), Counts(2, 3)) << "the first index";
    mp_server->Disconnect();
    LogIn();
    EXPECT_EQ(l_next(), Counts(2, 3)) << "a login";

    MakeFile("more/d.txt", 1);
    MakeFile("more/e.txt", 1);
    d.GetType("shared_folder")->GetItem(Path("more"))->NewItem("shared_public");
    // Sharing alone starts an index, and the counts reach the server when it ends; more adds one
    // folder and two files.
    EXPECT_EQ(l_next(), Counts(3, 5)) << "a folder shared";

    ASSERT_EQ(std::remove(Path("pub/sub/c.txt").c_str()), 0);
    Rescan();
    EXPECT_EQ(l_next(), Counts(3, 4)) << "a rescan";

    d.GetType("shared_folder")->HasItem(Path("pub")).Remove();
    d.RemoveDisconnectedItems();
    // Only more is left: one folder, two files.
    EXPECT_EQ(l_next(), Counts(1, 2)) << "a folder unshared";
    // Each change is told once.
    EXPECT_TRUE(ServerMessage(35, 300).GetPendingReadLength() == 0);
}

TEST_F(SharingPeerTest, ASearcherWhoTakesNoAnswersGetsNoMoreOnceAMegabyteWaits)
{
    // Two hundred files whose names do not compress: each answer is some 20 KB.
    unsigned int l_state = 12345;
    // A fixed seed keeps the names the same on every run; the top eight bits of the state pick one
    // of 36 characters.
    for (int l_file = 0; l_file < 200; ++l_file) {
        std::string l_name;
        for (int l_char = 0; l_char < 80; ++l_char) {
            l_state = l_state * 1664525u + 1013904223u;
            l_name += "abcdefghijklmnopqrstuvwxyz0123456789"[(l_state >> 24) % 36];
        }
        MakeFile("pub/pile/" + l_name + ".bin", 1);
    }
    Rescan();
    MemStream l_one;
    // One answer is built directly to measure its size, and the checks below treat each answer to
    // "pile" as that size.
    ASSERT_TRUE(mp_manager->BuildSearchReply("silent", 1, "pile", l_one));
    const qint64 l_answerBytes = l_one.GetPendingReadLength();
    ASSERT_GT(l_answerBytes, 10000);

    // Nobody tells where "silent" is: every answer waits for a connection that never comes.
    const int l_searches = 3 * SharedFoldersManager::MaxUnsentAnswerBytes / l_answerBytes;
    for (int l_search = 0; l_search < l_searches; ++l_search) {
        mp_manager->ProcessSearch("silent", static_cast<unsigned int>(l_search), "pile");
    }
    const qint64 l_pending = mp_messenger->PendingOutputTo("silent");
    EXPECT_GT(l_pending, SharedFoldersManager::MaxUnsentAnswerBytes);
    EXPECT_LE(l_pending, SharedFoldersManager::MaxUnsentAnswerBytes + l_answerBytes);
    const int l_answered = m_log.Texts(QStringLiteral("Search"))
                               .filter(QStringLiteral("Sending search results to user silent"))
                               .size();
    EXPECT_EQ(l_answered,
        static_cast<int>(SharedFoldersManager::MaxUnsentAnswerBytes / l_answerBytes) + 1);
    EXPECT_EQ(m_log.Texts(QStringLiteral("Search"))
                  .filter(QStringLiteral(
                      "Not answering user silent: earlier answers are still waiting to be sent"))
                  .size(),
        l_searches - l_answered);

    // Others are answered as before.
    mp_manager->ProcessSearch("patient", 1, "pile");
    // The cap is per user: patient, also unreachable, holds exactly one answer.
    EXPECT_EQ(mp_messenger->PendingOutputTo("patient"), l_answerBytes);
}
