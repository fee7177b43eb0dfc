/*
 * Tests the download side of TransferQueueManager against a live PeerMessenger, with a RawPeer
 * connected as user bob that reads every frame this client sends him and can send frames of its
 * own. The tests cover adding downloads and the order counter, completed files found on disk,
 * answers to the uploader's transfer requests and peer notices. They also cover re-queueing rules,
 * the spacing of place requests, reloading the queue through SaveAndRestart, and how remote names
 * become local paths. Two helpers make checks deterministic by relying on in-order handling:
 * SentTo collects frames up to a marker queue request, and Barrier collects them up to the answer
 * to a request for an unqueued file. Entries are read back from the store d through Entry and
 * Status.
 */
#include "TransferFixture.h"

#include "store/Data.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

// Log category whose texts the tests compare line by line.
const QString kTransfers = QStringLiteral("Transfer Queue");

// The exact code-43 frame this client sends for a queued download, built with Body so it can be
// compared with received frames.
QByteArray QueueRequest(const std::string& i_path)
{
    return Body(43u, i_path);
}

// The code-51 frame for a place-in-line request. As the first test shows, it follows the queue
// request for a newly added download.
QByteArray PlaceRequest(const std::string& i_path)
{
    return Body(51u, i_path);
}

// The download queue on a real peer messenger: "bob" is another user's client that has a
// messaging connection to this one and sees every message sent to him.
class DownloadQueueTest : public TransferFixture
{
protected:
    // bob is marked online before the peer connects. SetUp waits for the messaging connection so
    // that every test starts with a live link.
    void SetUp() override
    {
        TransferFixture::SetUp();
        SetOnline("bob");
        mp_bob = IncomingPeer("bob");
        ASSERT_TRUE(WaitForMessaging("bob"));
    }
    void TearDown() override
    {
        // The peer goes first, before the base fixture tears down what it set up.
        mp_bob.reset();
        TransferFixture::TearDown();
    }

    // What this client sent the peer since the last call: a marker message follows whatever
    // was sent, and the frames before it are returned.
    std::vector<QByteArray> SentTo(RawPeer& io_peer, const std::string& i_user)
    {
        // The marker goes out through the same QueueDownload path, so its frame is built like the
        // expected one and is sent after everything queued before it.
        const QByteArray l_marker = QueueRequest("marker");
        mp_messenger->QueueDownload(i_user, "marker");
        std::vector<QByteArray> l_frames;
        for (;;) {
            QByteArray l_frame = io_peer.ReadFrame();
            // An empty frame means ReadFrame returned nothing. The test is failed, but the frames
            // read so far are still returned for the comparison.
            if (l_frame.isEmpty()) {
                ADD_FAILURE() << "the marker never arrived";
                return l_frames;
            }
            if (l_frame == l_marker) {
                return l_frames;
            }
            l_frames.push_back(l_frame);
        }
    }

    // Messages of one connection are handled in order: once the answer to a transfer request
    // for a file nobody queued arrives, everything the peer sent before was handled. Returns
    // what this client sent the peer before that answer.
    std::vector<QByteArray> Barrier(RawPeer& io_peer)
    {
        // The answer to a request for a file nobody queued has this shape: code 41, the same
        // token, a zero byte and Cancelled, as the NotQueued case also shows.
        const QByteArray l_answer
            = Body(41u, 0xBA77u, static_cast<unsigned char>(0), std::string("Cancelled"));
        // The token is repeated in l_answer, so the answer can be told apart from other code-41
        // frames. The path names no queued download.
        io_peer.Send(40u, 1u, 0xBA77u, std::string("barrier\\none"), 1LL);
        std::vector<QByteArray> l_frames;
        for (;;) {
            QByteArray l_frame = io_peer.ReadFrame();
            if (l_frame.isEmpty()) {
                ADD_FAILURE() << "the transfer request was never answered";
                return l_frames;
            }
            if (l_frame == l_answer) {
                return l_frames;
            }
            l_frames.push_back(l_frame);
        }
    }

    // Finds a download by user, name and folder. The defaults fit the download most tests add, and
    // tests assert when the result may be null.
    Item* Entry(const std::string& i_name, const std::string& i_folder = "music\\band",
        const std::string& i_user = "bob")
    {
        return mp_transfers->FindDownloadEntry(i_user, i_name, i_folder);
    }

    std::string Status(Item* ip_entry) { return StatusOf(ip_entry, "download_entry_status"); }

    // Built with forward slashes for creating files on disk. Checks against GetDownloadTargetPath
    // either use backslashes or convert them.
    QString CompletePath(const QString& i_relative) const
    {
        return DownloadFolder() + QStringLiteral("/complete/") + i_relative;
    }

    // Saves the store, then builds the program again in the same order and loads what was
    // saved, as the next run would.
    void SaveAndRestart()
    {
        const std::string l_data = (m_folder.path() + QStringLiteral("/data")).toStdString();
        // The saver is told which types to save both before saving and again on the new DataSaver,
        // because the new instance is built from scratch.
        auto l_saveSettings = [this] {
            mp_saver->m_savedTypes.insert("global");
            mp_saver->m_savedTypes.insert("global_value");
        };
        l_saveSettings();
        ASSERT_TRUE(mp_saver->Save(&d, l_data.c_str()));
        // Objects are destroyed in the reverse of the order they are rebuilt below, with the peer
        // going first.
        mp_bob.reset();
        mp_transfers.reset();
        mp_sharing.reset();
        mp_messenger.reset();
        mp_server.reset();
        mp_saver.reset();
        g_peerMessengerDeleted = false;
        // The store is emptied, so only what Load brings back is present afterwards.
        d.Clear();
        mp_saver = std::make_unique<DataSaver>();
        l_saveSettings();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        mp_messenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
        SetSetting("use_upnp", "no");
        SetSetting("listening_port", 0);
        mp_sharing = std::make_unique<SharedFoldersManager>();
        mp_transfers = std::make_unique<TransferQueueManager>();
        SetSetting("download_folder", DownloadFolder().toUtf8());
        // The spy is attached before Load, so a TransfersLoaded emitted during loading is counted.
        // The restart tests expect exactly one.
        QSignalSpy l_loaded(mp_transfers.get(), &TransferQueueManager::TransfersLoaded);
        mp_saver->Load(&d, l_data.c_str());
        m_transfersLoaded = l_loaded.count();
    }

    std::unique_ptr<RawPeer> mp_bob;
    // Times TransfersLoaded fired during the last SaveAndRestart's Load.
    int m_transfersLoaded = 0;
};

TEST_F(DownloadQueueTest, AddingTheSameDownloadTwiceKeepsOneEntry)
{
    // The counter value read before adding becomes the entry's download_order. Adding moves the
    // counter on by one, and the second add changes neither the counter nor the entry.
    const std::string l_counter = GetSetting("transfer_order_counter");
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 5000);
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 5000);

    ASSERT_EQ(g("download_entry").size(), 1u);
    Item* lp_entry = Entry("song.mp3");
    ASSERT_NE(lp_entry, nullptr);
    EXPECT_EQ(Status(lp_entry), "queued");
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("file_size").AsString(), "5000");
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("download_order").AsString(), l_counter);
    EXPECT_EQ(GetSettingItem("transfer_order_counter").AsInt64(), std::stoll(l_counter) + 1);
    // One queue request and one place request, however often the user asks.
    EXPECT_EQ(SentTo(*mp_bob, "bob"),
        (std::vector<QByteArray> {
            QueueRequest("music\\band\\song.mp3"), PlaceRequest("music\\band\\song.mp3")}));
    // One log line for the place request, however many times the same download is added.
    EXPECT_EQ(m_log.Texts(kTransfers),
        QStringList {QStringLiteral("Requesting place in line for download of song.mp3 from bob")});
}

TEST_F(DownloadQueueTest, AnOrderCounterThatIsNotANumberStartsAgainAtOne)
{
    // As a damaged data file may leave it.
    SetSetting("transfer_order_counter", "many");
    // A counter that is not a number starts again: the entry gets order 1 and the counter becomes
    // 2.
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 5000);

    Item* lp_entry = Entry("song.mp3");
    ASSERT_NE(lp_entry, nullptr);
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("download_order").AsString(), "1");
    EXPECT_EQ(GetSetting("transfer_order_counter"), "2");
}

TEST_F(DownloadQueueTest, ADownloadFromAnOfflineUserIsQueuedAndItsUserTracked)
{
    mp_transfers->AddDownload("carol", "tune.ogg", "ogg", 10);
    // carol was never set online, so the entry stays queued and no message waits to be sent to
    // her.
    EXPECT_EQ(Status(Entry("tune.ogg", "ogg", "carol")), "queued");
    // Nothing waits to be sent to her, so no connection is attempted.
    EXPECT_TRUE(g("unsent_message").empty());
    // The server is asked to report the user's status.
    MemStream l_track = ServerMessage(5);
    std::string l_tracked;
    ASSERT_TRUE(Read(l_track, l_tracked));
    EXPECT_EQ(l_tracked, "carol");
}

TEST_F(DownloadQueueTest, ACompletedFilePresentMakesTheEntryCompleteAndSendsNothing)
{
    MakeFile(CompletePath(QStringLiteral("band/song.mp3")), 5000);
    // A completed file with the same size, 5000, already exists. The entry is therefore marked
    // complete and no frame goes to bob.
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 5000);

    EXPECT_EQ(Status(Entry("song.mp3")), "complete");
    EXPECT_TRUE(SentTo(*mp_bob, "bob").empty());
}

TEST_F(DownloadQueueTest, ACompletedFileOfAnotherSizeIsSomeOtherFile)
{
    // A size of 4999 against the expected 5000 means the file on disk is not taken as the
    // download. The hash is taken again at the end to show the file was not touched.
    const QString l_other = MakeFile(CompletePath(QStringLiteral("band/song.mp3")), 4999);
    const QByteArray l_otherHash = Sha256(l_other);
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 5000);

    EXPECT_EQ(Status(Entry("song.mp3")), "queued");
    EXPECT_FALSE(mp_transfers->DoesDownloadItemCompleteFilenameExist(Entry("song.mp3")));
    EXPECT_EQ(SentTo(*mp_bob, "bob"),
        (std::vector<QByteArray> {
            QueueRequest("music\\band\\song.mp3"), PlaceRequest("music\\band\\song.mp3")}));
    EXPECT_EQ(Sha256(l_other), l_otherHash);
}

TEST_F(DownloadQueueTest, TargetPathsUseTheLastRemoteFolder)
{
    // Only the last part of the remote folder, band, is kept under downloading or complete. An
    // empty folder puts the file directly under them.
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 1);
    mp_transfers->AddDownload("bob", "loose.txt", "", 1);
    const QString l_root = QString::fromStdString(GetSetting("download_folder"));
    EXPECT_EQ(mp_transfers->GetDownloadTargetPath(Entry("song.mp3"), false),
        l_root + QStringLiteral("\\downloading\\band\\song.mp3"));
    EXPECT_EQ(mp_transfers->GetDownloadTargetPath(Entry("song.mp3"), true),
        l_root + QStringLiteral("\\complete\\band\\song.mp3"));
    EXPECT_EQ(mp_transfers->GetDownloadTargetFolder(Entry("loose.txt", ""), true),
        l_root + QStringLiteral("\\complete"));
    EXPECT_EQ(mp_transfers->GetDownloadTargetPath(Entry("loose.txt", ""), false),
        l_root + QStringLiteral("\\downloading\\loose.txt"));
}

// ---------------------------------------------------------------------------------------------
// The uploader's transfer request

struct TransferRequestCase
{
    // Name the case is printed and listed under.
    const char* mp_name;
    bool m_completedFile; // the download is added with its completed file present
    bool m_queued; // the download was added at all
    // The exact code-41 frame expected back for token 31.
    QByteArray m_answer;
    // The last log line expected after the request line.
    const char* mp_logged;
};

// googletest prints a parameter through this overload, so failure messages show the case name
// instead of raw bytes.
void PrintTo(const TransferRequestCase& i_case, std::ostream* op_stream)
{
    *op_stream << i_case.mp_name;
}

class DownloadQueueTransferRequestTest : public DownloadQueueTest,
                                         public ::testing::WithParamInterface<TransferRequestCase>
{ };

TEST_P(DownloadQueueTransferRequestTest, IsAnsweredByTheEntrysState)
{
    const TransferRequestCase& l_case = GetParam();
    if (l_case.m_completedFile) {
        // Size 700 matches both the request and the download, so in the Complete case the file
        // counts as already complete.
        MakeFile(CompletePath(QStringLiteral("band/song.mp3")), 700);
    }
    if (l_case.m_queued) {
        mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    }
    // Logs from adding the download are cleared, so front() is the line about the incoming
    // request.
    m_log.Clear();
    mp_bob->Send(40u, 1u, 31u, std::string("music\\band\\song.mp3"), 700LL);

    EXPECT_EQ(mp_bob->ReadFrameWithCode(41), l_case.m_answer);
    const QStringList l_texts = m_log.Texts(kTransfers);
    ASSERT_FALSE(l_texts.isEmpty());
    EXPECT_EQ(l_texts.front(),
        QStringLiteral("Received upload request from bob for file music\\band\\song.mp3, req 31"));
    EXPECT_EQ(l_texts.back(), QString::fromLatin1(l_case.mp_logged));
    // HasItem on the token type finds token 31 only if handling the request created it.
    ItemPtr l_token = d.GetType("remote_transfer_req")->HasItem(31u);
    // Only an accepted request links token 31 to the entry. Otherwise the token either does not
    // exist or is linked to no download entry.
    if (l_case.m_queued && !l_case.m_completedFile) {
        EXPECT_EQ(ItemPtr(Entry("song.mp3")).HasItem("remote_transfer_req"), l_token);
        EXPECT_FALSE(l_token.IsNull());
    } else {
        EXPECT_TRUE(l_token.IsNull() || l_token.GetItems("download_entry").empty());
    }
}

// Three cases: an unqueued file is answered Cancelled, a file already complete is answered
// Complete, and a queued file is accepted with byte 1 and no reason.
INSTANTIATE_TEST_SUITE_P(DownloadStates, DownloadQueueTransferRequestTest,
    ::testing::Values(TransferRequestCase {"NotQueued", false, false,
                          Body(41u, 31u, static_cast<unsigned char>(0), std::string("Cancelled")),
                          "   Denied, Cancelled"},
        TransferRequestCase {"Complete", true, true,
            Body(41u, 31u, static_cast<unsigned char>(0), std::string("Complete")),
            "Denied, Complete"},
        TransferRequestCase {
            "Queued", false, true, Body(41u, 31u, static_cast<unsigned char>(1)), "   Accepted"}),
    [](const ::testing::TestParamInfo<TransferRequestCase>& i_info) {
        return std::string(i_info.param.mp_name);
    });

TEST_F(DownloadQueueTest, ARequestToDownloadFromThisClientIsOnlyLogged)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    SentTo(*mp_bob, "bob");
    m_log.Clear();
    // With 0 instead of 1 as the second field, the request is logged as a download request and
    // nothing else changes. Barrier proves it was handled before the checks.
    mp_bob->Send(40u, 0u, 32u, std::string("music\\band\\song.mp3"));
    Barrier(*mp_bob);
    EXPECT_EQ(m_log.Texts(kTransfers).front(),
        QStringLiteral("Received download request from bob for file music\\band\\song.mp3, "
                       "currently not processing"));
    EXPECT_TRUE(ItemPtr(Entry("song.mp3")).HasItem("remote_transfer_req").IsNull());
    EXPECT_EQ(Status(Entry("song.mp3")), "queued");
}

TEST_F(DownloadQueueTest, ARequestStatingAnotherSizeChangesTheExpectedSize)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 100);
    // The request states size 5000 against the expected 100. It is still accepted, and the stated
    // size replaces the stored one with a log line.
    mp_bob->Send(40u, 1u, 33u, std::string("music\\band\\song.mp3"), 5000LL);
    EXPECT_EQ(mp_bob->ReadFrameWithCode(41), Body(41u, 33u, static_cast<unsigned char>(1)));
    EXPECT_EQ(ItemPtr(Entry("song.mp3")).HasItem("file_size").AsString(), "5000");
    EXPECT_TRUE(
        m_log.Texts(kTransfers)
            .contains(QStringLiteral("   File size 5000 differs from the expected 100, using it")));
}

TEST_F(DownloadQueueTest, ATokenUsedAgainBelongsToTheNewerEntryOnly)
{
    // Token 9 goes first to bob's one.mp3, then to carol's one.mp3 through OnFileTransferRequest,
    // then to bob's two.mp3. The newer use for bob takes the token from one.mp3, while carol's
    // link stays, so the token ends up linked to two entries.
    mp_transfers->AddDownload("bob", "one.mp3", "music\\band", 10);
    mp_transfers->AddDownload("bob", "two.mp3", "music\\band", 10);
    mp_transfers->AddDownload("carol", "one.mp3", "music\\band", 10);
    mp_bob->Send(40u, 1u, 9u, std::string("music\\band\\one.mp3"), 10LL);
    ASSERT_FALSE(mp_bob->ReadFrameWithCode(41).isEmpty());
    // Another user's entry with the same number is another transfer: it keeps its token.
    mp_transfers->OnFileTransferRequest("carol", 1, 9u, "music\\band\\one.mp3", 10);
    mp_bob->Send(40u, 1u, 9u, std::string("music\\band\\two.mp3"), 10LL);
    ASSERT_FALSE(mp_bob->ReadFrameWithCode(41).isEmpty());

    ItemPtr l_token = d.GetType("remote_transfer_req")->HasItem(9u);
    EXPECT_EQ(l_token.GetItems("download_entry"),
        (ItemSet {Entry("two.mp3"), Entry("one.mp3", "music\\band", "carol")}));
    EXPECT_TRUE(ItemPtr(Entry("one.mp3")).HasItem("remote_transfer_req").IsNull());
    // GetItemSubset narrows to entries connected to both bob and the token, which leaves only
    // two.mp3.
    EXPECT_EQ(
        d.GetItemSubset({User("bob"), l_token}, "download_entry"), (ItemSet {Entry("two.mp3")}));
}

// ---------------------------------------------------------------------------------------------
// Peer notices

TEST_F(DownloadQueueTest, ADenialMarksTheDownloadDenied)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    // A second entry shows that the denial affects only the file it names.
    mp_transfers->AddDownload("bob", "other.mp3", "music\\band", 700);
    mp_bob->Send(50u, std::string("music\\band\\song.mp3"), std::string("Too many files"));
    Barrier(*mp_bob);
    EXPECT_EQ(Status(Entry("song.mp3")), "denied");
    EXPECT_EQ(Status(Entry("other.mp3")), "queued");
    const QStringList l_texts = m_log.Texts(kTransfers);
    const int l_notice = l_texts.indexOf(
        QStringLiteral("Received peer notification from bob that upload of "
                       "music\\band\\song.mp3 was denied, reason: Too many files"));
    ASSERT_GE(l_notice, 0);
    EXPECT_EQ(l_texts.value(l_notice + 1), QStringLiteral("Download found, marking as denied."));
}

TEST_F(DownloadQueueTest, AFailureNoticeQueuesTheDownloadAgain)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    // SentTo drains the frames caused by adding, so Barrier returns only what the notice caused:
    // one queue request and no place request.
    SentTo(*mp_bob, "bob");
    mp_bob->Send(46u, std::string("music\\band\\song.mp3"));
    EXPECT_EQ(Barrier(*mp_bob), (std::vector<QByteArray> {QueueRequest("music\\band\\song.mp3")}));
    EXPECT_EQ(Status(Entry("song.mp3")), "queued");
    const QStringList l_texts = m_log.Texts(kTransfers);
    const int l_notice = l_texts.indexOf(QStringLiteral(
        "Received peer notification from bob that upload of music\\band\\song.mp3 failed"));
    ASSERT_GE(l_notice, 0);
    EXPECT_EQ(l_texts.mid(l_notice + 1, 2),
        (QStringList {QStringLiteral("Download found!"),
            QStringLiteral(
                "User bob appears to still be online, re-queueing music\\band\\song.mp3")}));
}

TEST_F(DownloadQueueTest, APlaceInLineIsStoredWithTheEntry)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    // A second place-in-line notice replaces the stored value instead of keeping the first.
    mp_bob->Send(44u, std::string("music\\band\\song.mp3"), 7u);
    Barrier(*mp_bob);
    EXPECT_EQ(ItemPtr(Entry("song.mp3")).HasItem("place_in_line").AsString(), "7");
    mp_bob->Send(44u, std::string("music\\band\\song.mp3"), 3u);
    Barrier(*mp_bob);
    EXPECT_EQ(ItemPtr(Entry("song.mp3")).HasItem("place_in_line").AsString(), "3");
}

// Notices naming a file nobody queued leave no trace in the store.
class DownloadQueueNoticeTest : public DownloadQueueTest,
                                public ::testing::WithParamInterface<unsigned int>
{ };

TEST_P(DownloadQueueNoticeTest, ForAFileNobodyQueuedCreatesNothing)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 700);
    SentTo(*mp_bob, "bob");
    const std::string l_path = "ghost folder\\ghost.mp3";
    // Each code is sent in the shape the other tests use for it: transfer request, place in line,
    // failure notice and denial.
    switch (GetParam()) {
    case 40u:
        mp_bob->Send(40u, 1u, 41u, l_path, 5LL);
        break;
    case 44u:
        mp_bob->Send(44u, l_path, 2u);
        break;
    case 46u:
        mp_bob->Send(46u, l_path);
        break;
    default:
        mp_bob->Send(50u, l_path, std::string("Banned"));
        break;
    }
    // Only a transfer request gets an answer: the file is not in the queue.
    const std::vector<QByteArray> l_sent = Barrier(*mp_bob);
    if (GetParam() == 40u) {
        EXPECT_EQ(l_sent,
            std::vector<QByteArray> {
                Body(41u, 41u, static_cast<unsigned char>(0), std::string("Cancelled"))});
    } else {
        EXPECT_TRUE(l_sent.empty());
    }
    // Handling a notice must not create the file or folder names it mentions as a side effect.
    EXPECT_TRUE(d.GetType("file_name")->HasItem("ghost.mp3").IsNull());
    EXPECT_TRUE(d.GetType("remote_folder")->HasItem("ghost folder").IsNull());
    EXPECT_EQ(g("download_entry").size(), 1u);
    EXPECT_EQ(Status(Entry("song.mp3")), "queued");
    // Failure and denial notices for an unknown file log that no download was found.
    if (GetParam() == 46u || GetParam() == 50u) {
        EXPECT_TRUE(m_log.Texts(kTransfers).contains(QStringLiteral("Download not found.")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DownloadCodes, DownloadQueueNoticeTest, ::testing::Values(40u, 44u, 46u, 50u));

// ---------------------------------------------------------------------------------------------
// Re-queueing

TEST_F(DownloadQueueTest, WithNothingRunningThePeriodicCheckQueuesOnlineQueuedAndAbortedInOrder)
{
    // Five bob downloads are added in the order d, c, b, a, e, with c aborted, b denied and a
    // given a local error. The periodic check queues only the queued and aborted ones, in the
    // order they were added, and leaves carol alone because she is offline.
    SetOnline("carol", false);
    for (const char* lp_name : {"d.mp3", "c.mp3", "b.mp3", "a.mp3", "e.mp3"}) {
        mp_transfers->AddDownload("bob", lp_name, "music\\band", 10);
    }
    mp_transfers->AddDownload("carol", "offline.mp3", "music\\band", 10);
    mp_transfers->SetDownloadEntryStatus(Entry("c.mp3"), "aborted");
    mp_transfers->SetDownloadEntryStatus(Entry("b.mp3"), "denied");
    mp_transfers->SetDownloadEntryStatus(Entry("a.mp3"), "local error");
    SentTo(*mp_bob, "bob");
    m_log.Clear();

    mp_transfers->PeriodicCheck();

    EXPECT_EQ(SentTo(*mp_bob, "bob"),
        (std::vector<QByteArray> {QueueRequest("music\\band\\d.mp3"),
            QueueRequest("music\\band\\c.mp3"), QueueRequest("music\\band\\e.mp3")}));
    EXPECT_EQ(m_log.Texts(kTransfers).front(),
        QStringLiteral("Not currently downloading anything, re-queueing inactive downloads"));
    // Queueing again does not change an aborted entry's status.
    EXPECT_EQ(Status(Entry("c.mp3")), "aborted");
}

TEST_F(DownloadQueueTest, ThePeriodicCheckIsQuietWhenNoUserIsOnline)
{
    // With no user online, the periodic check does nothing and logs nothing.
    mp_transfers->AddDownload("carol", "offline.mp3", "music\\band", 10);
    m_log.Clear();
    mp_transfers->PeriodicCheck();
    EXPECT_TRUE(m_log.Texts(kTransfers).isEmpty());
}

struct RequeueCase
{
    // Status set on the entry before the failure notice arrives.
    const char* mp_status;
    // Whether a queue request is expected in answer to the notice.
    bool m_requeued;
};

void PrintTo(const RequeueCase& i_case, std::ostream* op_stream)
{
    *op_stream << i_case.mp_status;
}

class DownloadQueueRequeueTest : public DownloadQueueTest,
                                 public ::testing::WithParamInterface<RequeueCase>
{ };

TEST_P(DownloadQueueRequeueTest, AfterAFailureNoticeDependsOnTheStatus)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 10);
    // After a failure notice, queued, aborted and denied entries are queued again, while local
    // error is not. The status stays as it was in every case.
    mp_transfers->SetDownloadEntryStatus(Entry("song.mp3"), GetParam().mp_status);
    SentTo(*mp_bob, "bob");
    mp_bob->Send(46u, std::string("music\\band\\song.mp3"));
    const std::vector<QByteArray> l_sent = Barrier(*mp_bob);
    if (GetParam().m_requeued) {
        EXPECT_EQ(l_sent, std::vector<QByteArray> {QueueRequest("music\\band\\song.mp3")});
    } else {
        EXPECT_TRUE(l_sent.empty());
        EXPECT_TRUE(m_log.Texts(kTransfers)
                        .contains(QStringLiteral(
                            "Download status local error, not re-queueing music\\band\\song.mp3")));
    }
    EXPECT_EQ(Status(Entry("song.mp3")), GetParam().mp_status);
}

INSTANTIATE_TEST_SUITE_P(DownloadStatuses, DownloadQueueRequeueTest,
    ::testing::Values(RequeueCase {"queued", true}, RequeueCase {"aborted", true},
        RequeueCase {"denied", true}, RequeueCase {"local error", false}),
    [](const ::testing::TestParamInfo<RequeueCase>& i_info) {
        std::string l_name = i_info.param.mp_status;
        // Spaces are removed because googletest parameter names may hold only letters, digits and
        // underscores.
        l_name.erase(std::remove(l_name.begin(), l_name.end(), ' '), l_name.end());
        return l_name;
    });

TEST_F(DownloadQueueTest, AnOfflineUserIsNotQueuedAgain)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 10);
    SentTo(*mp_bob, "bob");
    SetOnline("bob", false);
    m_log.Clear();
    // With bob offline, QueueDownloadIfUserOnline sends nothing and logs one line.
    mp_transfers->QueueDownloadIfUserOnline(Entry("song.mp3"));
    EXPECT_TRUE(SentTo(*mp_bob, "bob").empty());
    EXPECT_EQ(m_log.Texts(kTransfers),
        QStringList {QStringLiteral("User bob offline, not re-queueing music\\band\\song.mp3")});
}

TEST_F(DownloadQueueTest, PlaceRequestsToOneUserAreAtLeastTenMinutesApart)
{
    const QDateTime l_start(QDate(2024, 3, 1), QTime(12, 0));
    QDateTime l_now = l_start;
    // The clock is replaced by a lambda reading l_now, so the test moves time by assigning to it.
    mp_transfers->SetClockForTesting([&l_now] { return l_now; });
    mp_transfers->AddDownload("bob", "b.mp3", "music\\band", 10);
    mp_transfers->AddDownload("bob", "a.mp3", "music\\band", 10);
    mp_transfers->AddDownload("bob", "gone.mp3", "music\\band", 10);
    mp_transfers->SetDownloadEntryStatus(Entry("gone.mp3"), "aborted");
    SentTo(*mp_bob, "bob");
    const std::vector<QByteArray> l_both {
        PlaceRequest("music\\band\\b.mp3"), PlaceRequest("music\\band\\a.mp3")};

    // Both queued entries get place requests; the aborted gone.mp3 gets none. The time of the
    // request is stored on the user in Qt::TextDate form.
    mp_transfers->EveryHalfMinute();
    EXPECT_EQ(SentTo(*mp_bob, "bob"), l_both);
    EXPECT_EQ(User("bob").HasItem("last_place_in_line_request_time").AsString(),
        l_start.toString(Qt::TextDate).toStdString());

    l_now = l_start.addSecs(30);
    mp_transfers->EveryHalfMinute();
    EXPECT_TRUE(SentTo(*mp_bob, "bob").empty());

    // At 30 seconds and at one second short of PlaceInLineIntervalMs nothing is sent. At exactly
    // the interval both requests go out again, so the gap is at least the interval.
    l_now = l_start.addMSecs(TransferQueueManager::PlaceInLineIntervalMs - 1000);
    mp_transfers->EveryHalfMinute();
    EXPECT_TRUE(SentTo(*mp_bob, "bob").empty());

    l_now = l_start.addMSecs(TransferQueueManager::PlaceInLineIntervalMs);
    mp_transfers->EveryHalfMinute();
    EXPECT_EQ(SentTo(*mp_bob, "bob"), l_both);
    // The clock is restored before l_now, which the lambda captures by reference, goes out of
    // scope.
    mp_transfers->SetClockForTesting(nullptr);
}

TEST_F(DownloadQueueTest, AUserComingOnlineGetsHisDownloadsQueuedInOrder)
{
    // bob is offline while the downloads are added, so nothing is sent until SetOnline.
    SetOnline("bob", false);
    for (const char* lp_name :
        {"first.mp3", "denied.mp3", "done.mp3", "second.mp3", "there.mp3", "aborted.mp3"}) {
        mp_transfers->AddDownload("bob", lp_name, "music\\band", 10);
    }
    mp_transfers->SetDownloadEntryStatus(Entry("denied.mp3"), "denied");
    mp_transfers->SetDownloadEntryStatus(Entry("done.mp3"), "complete");
    mp_transfers->SetDownloadEntryStatus(Entry("aborted.mp3"), "aborted");
    // Completed while the user was away.
    MakeFile(CompletePath(QStringLiteral("band/there.mp3")), 10);
    EXPECT_TRUE(SentTo(*mp_bob, "bob").empty());
    m_log.Clear();

    // Entries are handled in the order they were added. Queued and aborted ones each get a queue
    // request followed by a place request; denied and complete ones get none.
    SetOnline("bob");

    EXPECT_EQ(SentTo(*mp_bob, "bob"),
        (std::vector<QByteArray> {QueueRequest("music\\band\\first.mp3"),
            PlaceRequest("music\\band\\first.mp3"), QueueRequest("music\\band\\second.mp3"),
            PlaceRequest("music\\band\\second.mp3"), QueueRequest("music\\band\\aborted.mp3"),
            PlaceRequest("music\\band\\aborted.mp3")}));
    // there.mp3 was queued, but its completed file appeared while bob was away. It becomes
    // complete instead of being requested.
    EXPECT_EQ(Status(Entry("there.mp3")), "complete");
    EXPECT_EQ(Status(Entry("denied.mp3")), "denied");
    const QStringList l_texts = m_log.Texts(kTransfers);
    ASSERT_FALSE(l_texts.isEmpty());
    EXPECT_EQ(
        l_texts.front(), QStringLiteral("User bob went online, processing pending downloads"));
    EXPECT_EQ(l_texts.filter(QStringLiteral("   Queueing ")),
        (QStringList {QStringLiteral("   Queueing first.mp3"),
            QStringLiteral("   Queueing second.mp3"), QStringLiteral("   Queueing aborted.mp3")}));
}

TEST_F(DownloadQueueTest, AfterARestartEveryUnfinishedDownloadIsQueued)
{
    // Every status except complete comes back as queued after the reload, keeping its order and
    // size.
    const std::vector<std::pair<std::string, std::string>> l_statuses {{"queued.mp3", "queued"},
        {"aborted.mp3", "aborted"}, {"denied.mp3", "denied"}, {"error.mp3", "local error"},
        {"running.mp3", "downloading"}, {"done.mp3", "complete"}};
    for (const auto& l_status : l_statuses) {
        mp_transfers->AddDownload("bob", l_status.first, "music\\band", 1234);
        mp_transfers->SetDownloadEntryStatus(Entry(l_status.first), l_status.second);
    }
    const std::string l_order = ItemPtr(Entry("error.mp3")).HasItem("download_order").AsString();
    ASSERT_NO_FATAL_FAILURE(SaveAndRestart());

    EXPECT_EQ(m_transfersLoaded, 1);
    ASSERT_EQ(g("download_entry").size(), l_statuses.size());
    for (const auto& l_status : l_statuses) {
        EXPECT_EQ(
            Status(Entry(l_status.first)), l_status.second == "complete" ? "complete" : "queued")
            << l_status.first;
    }
    EXPECT_EQ(ItemPtr(Entry("error.mp3")).HasItem("download_order").AsString(), l_order);
    EXPECT_EQ(ItemPtr(Entry("error.mp3")).HasItem("file_size").AsString(), "1234");
    // bob is tracked again after the reload, so the server will be asked to report his status.
    EXPECT_TRUE(User("bob").IsConnected("is_tracked"));
}

// A damaged data file: sizes and orders that are not numbers, entries that lost their user or
// their file. What can still be downloaded is queued; what cannot is dropped with a log line.
TEST_F(DownloadQueueTest, ADamagedSavedQueueKeepsWhatCanStillBeDownloaded)
{
    for (const char* lp_name : {"first.mp3", "damaged.mp3", "no user.mp3", "no name.mp3"}) {
        mp_transfers->AddDownload("bob", lp_name, "music\\band", 1234);
    }
    // Size and order are set to values that are not numbers.
    ItemPtr(Entry("damaged.mp3")).Connect(d.GetType("file_size")->GetItem("big"));
    ItemPtr(Entry("damaged.mp3")).Connect(d.GetType("download_order")->GetItem("first"));
    // These two entries lose their user and file name respectively, and the reload drops them with
    // a log line each.
    ItemPtr(Entry("no user.mp3")).Disconnect("user");
    ItemPtr(Entry("no name.mp3")).Disconnect("file_name");
    const std::string l_firstOrder
        = ItemPtr(Entry("first.mp3")).HasItem("download_order").AsString();
    m_log.Clear();
    // The counter itself lost: it must not hand out a number a saved entry holds.
    SetSetting("transfer_order_counter", "lost");
    ASSERT_NO_FATAL_FAILURE(SaveAndRestart());

    EXPECT_EQ(m_transfersLoaded, 1);
    // Two of the four entries remain: first.mp3 and damaged.mp3.
    ASSERT_EQ(g("download_entry").size(), 2u);
    EXPECT_EQ(
        m_log.Texts(kTransfers)
            .count(QStringLiteral("A saved download without its user or file name was dropped.")),
        2);
    ItemPtr l_damaged = Entry("damaged.mp3");
    ASSERT_FALSE(l_damaged.IsNull());
    EXPECT_EQ(Status(l_damaged), "queued");
    // The size that is not a number is dropped rather than kept.
    EXPECT_TRUE(l_damaged.HasItem("file_size").IsNull());
    // A new place at the end of the queue, and the counter moved past it.
    const std::list<Item*> l_order = g("download_entry").SortNumericBy("download_order", true);
    ASSERT_EQ(l_order.size(), 2u);
    EXPECT_EQ(l_order.front(), Entry("first.mp3"));
    EXPECT_EQ(l_order.back(), l_damaged.Get());
    EXPECT_EQ(ItemPtr(Entry("first.mp3")).HasItem("download_order").AsString(), l_firstOrder);
    // The counter ends up beyond damaged.mp3's new number, even though its saved value was not a
    // number.
    EXPECT_GT(GetNumberSetting("transfer_order_counter", 0),
        l_damaged.HasItem("download_order").AsInt64());
}

// ---------------------------------------------------------------------------------------------
// Names from other users

struct HostileCase
{
    const char* mp_label;
    // Remote folder as the uploader writes it, with backslashes.
    std::string m_folder;
    std::string m_name;
    // Expected local part under downloading and complete.
    const char* mp_local; // under "downloading" and "complete"
};

void PrintTo(const HostileCase& i_case, std::ostream* op_stream)
{
    *op_stream << i_case.mp_label;
}

class DownloadQueueHostileNameTest : public DownloadQueueTest,
                                     public ::testing::WithParamInterface<HostileCase>
{ };

TEST_P(DownloadQueueHostileNameTest, StaysInsideTheDownloadFolder)
{
    const HostileCase& l_case = GetParam();
    mp_transfers->AddDownload("bob", l_case.m_name, l_case.m_folder, 3);
    Item* lp_entry = Entry(l_case.m_name, l_case.m_folder);
    ASSERT_NE(lp_entry, nullptr);
    for (bool l_complete : {false, true}) {
        // Backslashes are turned into forward slashes so that the comparison and QDir::cleanPath
        // work on '/'.
        const QString l_path = mp_transfers->GetDownloadTargetPath(lp_entry, l_complete)
                                   .replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString l_expected = DownloadFolder()
            + (l_complete ? QStringLiteral("/complete/") : QStringLiteral("/downloading/"))
            + QString::fromUtf8(l_case.mp_local);
        EXPECT_EQ(l_path, l_expected);
        // A path that cleanPath leaves unchanged has no "." or ".." parts and no doubled
        // separators.
        EXPECT_EQ(QDir::cleanPath(l_path), l_path);
        EXPECT_FALSE(l_path.contains(QChar(0)));
    }
    // What goes to the uploader is the name as he wrote it.
    const std::vector<QByteArray> l_sent = SentTo(*mp_bob, "bob");
    ASSERT_FALSE(l_sent.empty());
    EXPECT_EQ(l_sent.front(), QueueRequest(l_case.m_folder + "\\" + l_case.m_name));
}

// Names that are empty or only dots become _, and slashes, backslashes and NULs inside a name each
// become _. Only the folder's last part is used, and it becomes _ when it is ".", ".." or empty.
// The std::string(pointer, length) forms keep the embedded NUL that a plain literal would cut off.
INSTANTIATE_TEST_SUITE_P(DownloadNames, DownloadQueueHostileNameTest,
    ::testing::Values(HostileCase {"DotDotName", "music\\band", "..", "band/_"},
        HostileCase {"DotName", "music\\band", ".", "band/_"},
        HostileCase {"EmptyName", "music\\band", "", "band/_"},
        HostileCase {"SlashedName", "music", "../../escape.txt", "music/.._.._escape.txt"},
        HostileCase {"BackslashedName", "music", "..\\..\\escape.txt", "music/.._.._escape.txt"},
        HostileCase {"ZeroInName", "music", std::string("evil\0/x", 7), "music/evil__x"},
        HostileCase {"DotDotFolder", "music\\..", "song.mp3", "_/song.mp3"},
        HostileCase {"DotFolder", "music\\.", "song.mp3", "_/song.mp3"},
        HostileCase {"SeparatorFolder", "\\", "song.mp3", "_/song.mp3"},
        HostileCase {"ZeroInFolder", std::string("a\\b\0c", 5), "song.mp3", "b_c/song.mp3"},
        HostileCase {"AllHostile", "..\\..", "..", "_/_"}),
    [](const ::testing::TestParamInfo<HostileCase>& i_info) {
        return std::string(i_info.param.mp_label);
    });

} // namespace
