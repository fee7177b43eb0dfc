// The peer message set on a real messaging connection: what each code does on receipt, the
// request operations' bytes, compressed bodies and the limits on what a peer may send.
#include "support/PeerFixture.h"

#include "stream/FileInfo.h"
#include "stream/InFunction.h"

#include <QTemporaryDir>
#include <zlib.h>

namespace {

// Fixture for every test here: each starts with a peer called bob connected and already in the
// messaging state. Tests write raw frames through mp_bob and check PeerMessenger's signals, log
// lines and stored items, or read back the frames the messenger wrote.
class PeerMessagesTest : public PeerFixture
{
protected:
    // The base fixture must be set up before bob connects. The ASSERT ends the test if messaging
    // is never reached, so test bodies may assume mp_bob is live.
    void SetUp() override
    {
        PeerFixture::SetUp();
        mp_bob = IncomingPeer("bob");
        ASSERT_TRUE(WaitForMessaging("bob"));
    }

    // A file record as peers send it.
    static FileInfo File(const std::string& i_path, long long i_size,
        std::vector<AttributeMap::Attribute> i_attributes = {})
    {
        // The extension is always "mp3", so a record built here compares equal field for field
        // with one the messenger decodes (see the check on the received share list).
        FileInfo l_file(i_path, i_size);
        l_file.m_attributes.m_extension = "mp3";
        l_file.m_attributes.m_attributes = std::move(i_attributes);
        return l_file;
    }

    // A search result body for the token, sent by bob.
    void SendResults(
        const std::string& i_sender, unsigned int i_token, const std::vector<FileInfo>& i_files)
    {
        // Code 9 body, compressed: sender, token and files, then a byte, a speed and a queue
        // count. The search-result test reads these back as available "yes", speed "1234" and "2"
        // uploads in queue. The translation table is always empty.
        mp_bob->SendFrame(CompressedBody(9u, i_sender, i_token, i_files,
            static_cast<unsigned char>(1), 1234u, 2u, AttributeTranslationTable {}));
    }

    // Waits until everything bob sent before has been handled: a place-in-line notice follows
    // and messages on one connection are handled in order.
    void Sync()
    {
        // The spy exists before the notice is sent, so the notice cannot slip past it. Seeing
        // exactly one notice means every earlier frame from bob was already handled.
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::DownloadPlaceInLine);
        mp_bob->Send(44u, std::string("sync"), 1u);
        ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));
    }

    static Item* Search(unsigned int i_token)
    {
        // Makes a search_request item for the token. Result bodies that carry this token are
        // attached to it, as the search-result test checks with IsConnected.
        return d.GetType("search_request")->NewItem(i_token);
    }

    static std::size_t ResultCount(Item* ip_search)
    {
        // Adds up search_result items over every search_results group under the search. Each
        // stored result body forms one such group.
        std::size_t l_count = 0;
        for (Item* lp_results : ItemPtr(ip_search).GetItems("search_results")) {
            l_count += ItemPtr(lp_results).GetItems("search_result").size();
        }
        return l_count;
    }

    // bob's raw end of the connection: tests write frames into it and read from it what the
    // messenger sent.
    std::unique_ptr<RawPeer> mp_bob;
};

TEST_F(PeerMessagesTest, ReceivedMessagesBecomeSignals)
{
    QSignalSpy l_folder(mp_messenger.get(), &PeerMessenger::SharedFilesInFolderRequested);
    QSignalSpy l_transfer(mp_messenger.get(), &PeerMessenger::FileTransferRequested);
    QSignalSpy l_response(mp_messenger.get(), &PeerMessenger::FileTransferResponse);
    QSignalSpy l_queue(mp_messenger.get(), &PeerMessenger::QueueUploadRequested);
    QSignalSpy l_place(mp_messenger.get(), &PeerMessenger::DownloadPlaceInLine);
    QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::UploadFailed);
    QSignalSpy l_denied(mp_messenger.get(), &PeerMessenger::UploadDenied);
    const std::string l_file = "music\\band\\song.mp3";
    // Above the 32-bit range, so the checks prove sizes travel as 64-bit values.
    const long long l_big = 5'000'000'000LL;

    // Code 36 gives SharedFilesInFolderRequested with the user, the token 5 and the folder.
    mp_bob->Send(36u, 5u, std::string("music\\band"));
    // Code 40 with direction 1 carries a size; the direction 0 form on the next line has none and
    // is signalled with size 0.
    mp_bob->Send(40u, 1u, 3u, l_file, l_big);
    mp_bob->Send(40u, 0u, 4u, l_file);
    // Four code 41 responses: allowed with a size, allowed without one, refused with a reason, and
    // refused without a reason. The last emits nothing, which is why three responses are expected,
    // not four.
    mp_bob->Send(41u, 6u, static_cast<unsigned char>(1), l_big);
    mp_bob->Send(41u, 7u, static_cast<unsigned char>(1));
    mp_bob->Send(41u, 8u, static_cast<unsigned char>(0), std::string("Queued"));
    mp_bob->Send(41u, 9u, static_cast<unsigned char>(0)); // no reason: nothing
    // Codes 43, 46 and 50 give QueueUploadRequested, UploadFailed and UploadDenied with its
    // reason, in that order.
    mp_bob->Send(43u, l_file);
    mp_bob->Send(46u, l_file);
    mp_bob->Send(50u, l_file, std::string("File not shared."));
    // Handlers can tell that a socket read is under way.
    bool l_inRead = false;
    // Records whether the signal is emitted while the socket read handler is on the stack. The
    // check right after the wait shows the marker is cleared once that handler returns.
    QObject::connect(mp_messenger.get(), &PeerMessenger::DownloadPlaceInLine,
        [&l_inRead] { l_inRead = InFunction::IsInFunction("OnSocketReadyToRead"); });
    // Sent last: messages on one connection are handled in order, so once this place-in-line
    // notice arrives every earlier message has been handled too.
    mp_bob->Send(44u, l_file, 12u);
    ASSERT_TRUE(WaitFor([&l_place] { return l_place.count() == 1; }));
    EXPECT_TRUE(l_inRead);
    EXPECT_FALSE(InFunction::IsInFunction("OnSocketReadyToRead"));

    ASSERT_EQ(l_folder.count(), 1);
    EXPECT_EQ(l_folder.at(0).at(0).value<std::string>(), "bob");
    EXPECT_EQ(l_folder.at(0).at(1).toUInt(), 5u);
    EXPECT_EQ(l_folder.at(0).at(2).value<std::string>(), "music\\band");

    ASSERT_EQ(l_transfer.count(), 2);
    EXPECT_EQ(l_transfer.at(0).at(1).toInt(), 1);
    EXPECT_EQ(l_transfer.at(0).at(2).toUInt(), 3u);
    EXPECT_EQ(l_transfer.at(0).at(3).value<std::string>(), l_file);
    EXPECT_EQ(l_transfer.at(0).at(4).toLongLong(), l_big);
    EXPECT_EQ(l_transfer.at(1).at(1).toInt(), 0);
    EXPECT_EQ(l_transfer.at(1).at(4).toLongLong(), 0) << "direction 0 carries no size";

    ASSERT_EQ(l_response.count(), 3);
    EXPECT_EQ(l_response.at(0).at(1).toUInt(), 6u);
    EXPECT_TRUE(l_response.at(0).at(2).toBool());
    EXPECT_TRUE(l_response.at(0).at(3).toBool());
    EXPECT_EQ(l_response.at(0).at(4).toLongLong(), l_big);
    EXPECT_TRUE(l_response.at(1).at(2).toBool());
    EXPECT_FALSE(l_response.at(1).at(3).toBool()) << "allowed without its size";
    EXPECT_FALSE(l_response.at(2).at(2).toBool());
    EXPECT_EQ(l_response.at(2).at(5).value<std::string>(), "Queued");

    ASSERT_EQ(l_queue.count(), 1);
    EXPECT_EQ(l_queue.at(0).at(1).value<std::string>(), l_file);
    ASSERT_EQ(l_failed.count(), 1);
    ASSERT_EQ(l_denied.count(), 1);
    EXPECT_EQ(l_denied.at(0).at(2).value<std::string>(), "File not shared.");
    EXPECT_EQ(l_place.at(0).at(2).toInt(), 12);
    // None of the codes above closes the connection.
    EXPECT_TRUE(mp_bob->StaysOpen(50));
}

TEST_F(PeerMessagesTest, CodesWithoutAnActionAreLoggedAndIgnored)
{
    // Codes 37 and 51 have names but no action, and 999 has no name. All three are only logged,
    // and the connection stays open.
    mp_bob->Send(37u, 1u);
    mp_bob->Send(51u, std::string("x"));
    mp_bob->Send(999u);
    Sync();
    const QStringList l_lines = m_log.Texts(QStringLiteral("Peer Messenger"));
    EXPECT_TRUE(l_lines.contains(
        QStringLiteral("Received PM_SHARED_FILES_IN_FOLDER message from user bob")));
    EXPECT_TRUE(l_lines.contains(
        QStringLiteral("Received PM_UPLOAD_PLACE_IN_LINE_REQUEST message from user bob")));
    EXPECT_TRUE(l_lines.contains(QStringLiteral("Received 999 (unknown) message from user bob")));
    EXPECT_TRUE(mp_bob->StaysOpen(50));

    // A frame too short for its code closes the connection.
    mp_bob->SendFrame(QByteArray("ab"));
    // Two bytes cannot hold the message code, so the socket is disposed of instead of the frame
    // being skipped.
    EXPECT_TRUE(mp_bob->WaitForDisconnected());
    EXPECT_TRUE(m_log.Texts().contains(QStringLiteral(
        "Could not read message code on connection to user bob, disposing of socket")));
}

TEST_F(PeerMessagesTest, MessageNames)
{
    // Named codes map to their PM_ names. Any code outside the table, such as 0, 2, 53 past
    // PM_NOTHING, or a negative one, prints as its number followed by "(unknown)".
    const std::pair<int, const char*> l_cases[] = {{1, "PM_SAY"}, {4, "PM_GET_SHARED_FILE_LIST"},
        {9, "PM_FILE_SEARCH_RESULT"}, {33, "PM_SEND_CONNECT_TOKEN"},
        {49, "PM_INDIRECT_FILE_SEARCH_REQUEST"}, {52, "PM_NOTHING"}, {0, "0 (unknown)"},
        {2, "2 (unknown)"}, {53, "53 (unknown)"}, {-1, "-1 (unknown)"}};
    for (const auto& l_case : l_cases) {
        EXPECT_EQ(PeerMessenger::MessageCodeToString(l_case.first), QLatin1String(l_case.second));
    }
}

TEST_F(PeerMessagesTest, SearchResultsAreStoredUnderTheirSearch)
{
    QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::SearchResults);
    Item* lp_search = Search(7);
    // Attributes 0, 1 and 2 become bitrate, length_seconds and bitrate_mode, with 2=1 giving "vbr"
    // and 2=0 giving "cbr". studio.mp3 has no attribute 0, so it has no bitrate item.
    SendResults("bob", 7,
        {File("music\\band\\live.mp3", 5'000'000'000LL, {{0, 192}, {1, 245}, {2, 1}}),
            File("music\\band\\studio.mp3", 100, {{2, 0}, {9, 5}})});
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));

    ItemPtr l_results = l_spy.at(0).at(0).value<ItemPtr>();
    ASSERT_FALSE(l_results.IsNull());
    EXPECT_TRUE(l_results.IsConnected(lp_search));
    EXPECT_EQ(l_results.HasItem("user").AsString(), "bob");
    EXPECT_EQ(l_results.HasItem("search_results_user_available").AsString(), "yes");
    EXPECT_EQ(l_results.HasItem("search_results_user_speed").AsString(), "1234");
    EXPECT_EQ(l_results.HasItem("search_results_uploads_in_queue").AsString(), "2");
    ItemSet l_files = l_results.GetItems("search_result");
    ASSERT_EQ(l_files.size(), 2u);
    // Each path is split at its last backslash: "music\\band\\live.mp3" becomes folder
    // "music\\band" and name "live.mp3".
    ItemPtr l_live = l_files.Connected("search_result_file_name", "live.mp3");
    ItemPtr l_studio = l_files.Connected("search_result_file_name", "studio.mp3");
    ASSERT_FALSE(l_live.IsNull());
    ASSERT_FALSE(l_studio.IsNull());
    EXPECT_EQ(l_live.HasItem("search_result_file_folder").AsString(), "music\\band");
    EXPECT_EQ(l_live.HasItem("search_result_file_size").AsString(), "5000000000");
    EXPECT_EQ(l_live.HasItem("bitrate").AsString(), "192");
    EXPECT_EQ(l_live.HasItem("length_seconds").AsString(), "245");
    EXPECT_EQ(l_live.HasItem("bitrate_mode").AsString(), "vbr");
    EXPECT_EQ(l_studio.HasItem("bitrate_mode").AsString(), "cbr");
    EXPECT_TRUE(l_studio.HasItem("bitrate").IsNull());

    // The results go with their search.
    ItemPtr(lp_search).Remove();
    // Removing the search alone is not enough. This sweep drops the results that were connected
    // only through it, leaving no search_result items anywhere.
    d.RemoveDisconnectedItems();
    EXPECT_EQ(g("search_result").size(), 0u);
}

TEST_F(PeerMessagesTest, SearchResultsThatCannotBeStored)
{
    QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::SearchResults);
    // A search that was never made here, or was closed: nothing is stored, the connection stays.
    SendResults("bob", 8, {File("a.mp3", 1)});
    Sync();
    EXPECT_EQ(l_spy.count(), 0);
    EXPECT_EQ(g("search_results").size(), 0u);
    EXPECT_TRUE(mp_bob->StaysOpen(50));

    // Results that name another user close the connection.
    Search(9);
    // The sender named in the body is mallory but the connection belongs to bob, so the connection
    // is closed before anything is stored.
    SendResults("mallory", 9, {File("a.mp3", 1)});
    EXPECT_TRUE(mp_bob->WaitForDisconnected());
    EXPECT_EQ(l_spy.count(), 0);

    // So does a body that is not a zlib stream: nothing in it can be read.
    std::unique_ptr<RawPeer> lp_carol = IncomingPeer("carol");
    ASSERT_TRUE(WaitForMessaging("carol"));
    // A code 9 header followed by bytes that do not inflate.
    lp_carol->SendFrame(Body(9u) + QByteArray("certainly not zlib"));
    EXPECT_TRUE(lp_carol->WaitForDisconnected());
    EXPECT_EQ(g("search_results").size(), 0u);
}

TEST_F(PeerMessagesTest, OneSearchKeepsABoundedNumberOfResults)
{
    Item* lp_search = Search(11);
    auto l_files = [](int i_count, const char* ip_prefix) {
        std::vector<FileInfo> l_list;
        for (int l_index = 0; l_index < i_count; ++l_index) {
            l_list.push_back(File(std::string(ip_prefix) + std::to_string(l_index) + ".mp3", 1));
        }
        return l_list;
    };
    // 6010 results in three bodies for one search. The total stops at MaxStoredSearchResults, and
    // only two search_results groups exist, so one of the three bodies is stored as no group at
    // all.
    SendResults("bob", 11, l_files(4000, "first"));
    SendResults("bob", 11, l_files(2000, "second"));
    SendResults("bob", 11, l_files(10, "third"));
    Sync();
    EXPECT_EQ(ResultCount(lp_search), PeerMessenger::MaxStoredSearchResults);
    EXPECT_EQ(ItemPtr(lp_search).GetItems("search_results").size(), 2u);
}

TEST_F(PeerMessagesTest, ShareListsAreTakenOnlyWhenAskedFor)
{
    // The signal carries references, which a QSignalSpy cannot keep: copy them as they pass.
    struct Received
    {
        std::string m_user;
        FileInfoMap m_share;
        AttributeTranslationTable m_table;
    };
    // Filled by the lambda below with copies of each UserShare emission.
    std::vector<Received> l_spy;
    QObject::connect(mp_messenger.get(), &PeerMessenger::UserShare,
        [&l_spy](std::string i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table) {
            l_spy.push_back({i_user, i_share, i_table});
        });
    std::map<std::string, std::set<FileInfo>> l_share {
        {"music\\band", {File("live.mp3", 5'000'000'000LL, {{0, 320}})}}, {"empty", {}}};
    AttributeTranslationTable l_table {{1, "length"}};
    // Built once and reused: a list sent with 0u where a table would go, which is taken with an
    // empty table.
    const QByteArray l_list = CompressedBody(5u, l_share, 0u);

    mp_bob->SendFrame(l_list);
    Sync();
    EXPECT_TRUE(l_spy.empty()) << "nobody asked bob for his share list";
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("Shared file list from user bob was not asked for, ignoring it")));

    // Asking writes a code 4 frame (PM_GET_SHARED_FILE_LIST) to bob. Only after it does the next
    // code 5 list reach UserShare.
    mp_messenger->GetUserSharedFiles("bob");
    EXPECT_EQ(CodeOf(mp_bob->ReadFrame()), 4u);
    mp_bob->SendFrame(CompressedBody(5u, l_share, l_table));
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.size() == 1; }));
    EXPECT_EQ(l_spy[0].m_user, "bob");
    FileInfoMap l_received = l_spy[0].m_share;
    ASSERT_EQ(l_received.size(), 2u);
    EXPECT_TRUE(l_received["empty"].m_files.empty());
    ASSERT_EQ(l_received["music\\band"].m_files.size(), 1u);
    EXPECT_EQ(
        *l_received["music\\band"].m_files.begin(), File("live.mp3", 5'000'000'000LL, {{0, 320}}));
    EXPECT_EQ(l_spy[0].m_table, l_table);

    // One answer per request; a new request takes a new list, and a list without its table is
    // taken with an empty one.
    mp_bob->SendFrame(l_list);
    Sync();
    EXPECT_EQ(l_spy.size(), 1u);
    mp_messenger->GetUserSharedFiles("bob");
    mp_bob->SendFrame(l_list);
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.size() == 2; }));
    EXPECT_TRUE(l_spy[1].m_table.empty());

    // The answer is awaited five minutes, and no longer.
    QDateTime l_now = QDateTime::currentDateTime();
    mp_messenger->SetClockForTesting([&l_now] { return l_now; });
    mp_messenger->GetUserSharedFiles("bob");
    EXPECT_EQ(CodeOf(mp_bob->ReadFrame()), 4u);
    l_now = l_now.addSecs(5 * 60);
    mp_bob->SendFrame(l_list);
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.size() == 3; })) << "five minutes on the dot";
    mp_messenger->GetUserSharedFiles("bob");
    EXPECT_EQ(CodeOf(mp_bob->ReadFrame()), 4u);
    l_now = l_now.addSecs(5 * 60 + 1);
    mp_bob->SendFrame(l_list);
    Sync();
    EXPECT_EQ(l_spy.size(), 3u) << "a list five minutes and a second late is ignored";
    EXPECT_EQ(m_log.Texts().count(
                  QStringLiteral("Shared file list from user bob was not asked for, ignoring it")),
        3);

    // A list that cannot be read closes the connection.
    mp_messenger->GetUserSharedFiles("bob");
    // The body claims a folder count of 3 but carries only one string, so decoding fails and the
    // connection closes.
    mp_bob->SendFrame(CompressedBody(5u, 3u, std::string("only one folder")));
    EXPECT_TRUE(mp_bob->WaitForDisconnected());
}

TEST_F(PeerMessagesTest, AShareListRequestIsHeardAndItsAnswerGoesOnTheSameConnection)
{
    std::vector<std::string> l_askers;
    // The reply is sent from inside the signal handler, and it is expected back on bob's own
    // connection byte for byte.
    QObject::connect(mp_messenger.get(), &PeerMessenger::SharedFileListRequested,
        [this, &l_askers](std::string i_user) {
            l_askers.push_back(i_user);
            MemStream l_reply = StreamOf(Body(5u, std::string("the list")));
            mp_messenger->SendMessage(i_user, l_reply);
        });
    mp_bob->Send(4u);
    EXPECT_EQ(mp_bob->ReadFrame(), Body(5u, std::string("the list")));
    EXPECT_EQ(l_askers, std::vector<std::string> {"bob"});
}

TEST_F(PeerMessagesTest, RequestOperationsWriteTheirMessages)
{
    // The counter starts at 41. Two uploads return 41 and 42, and the setting is left at 43, the
    // next number to hand out.
    SetSetting("transfer_req_counter", 41);
    mp_messenger->GetUserSharedFiles("bob");
    EXPECT_EQ(mp_messenger->RequestUpload("bob", "a\\b.mp3", 5'000'000'000LL), 41u);
    EXPECT_EQ(mp_messenger->RequestUpload("bob", "c.mp3", 7), 42u);
    EXPECT_EQ(GetSetting("transfer_req_counter"), "43");
    mp_messenger->AcceptTransferRequest("bob", 5, true, 5'000'000'000LL);
    // With false the size is left out, so 99 never appears in the frame.
    mp_messenger->AcceptTransferRequest("bob", 6, false, 99);
    mp_messenger->DenyTransferRequest("bob", 7, "Cancelled");
    mp_messenger->QueueDownload("bob", "a\\b.mp3");
    mp_messenger->DenyUpload("bob", "a\\b.mp3", "File not shared.");

    // The frames must come in the same order the calls were made, each with exactly these fields.
    const QByteArray l_expected[] = {
        Body(4u),
        Body(40u, 1u, 41u, std::string("a\\b.mp3"), 5'000'000'000LL),
        Body(40u, 1u, 42u, std::string("c.mp3"), 7LL),
        Body(41u, 5u, static_cast<unsigned char>(1), 5'000'000'000LL),
        Body(41u, 6u, static_cast<unsigned char>(1)),
        Body(41u, 7u, static_cast<unsigned char>(0), std::string("Cancelled")),
        Body(43u, std::string("a\\b.mp3")),
        Body(50u, std::string("a\\b.mp3"), std::string("File not shared.")),
    };
    for (const QByteArray& l_message : l_expected) {
        EXPECT_EQ(mp_bob->ReadFrame(), l_message);
    }
}

TEST_F(PeerMessagesTest, AnAbsurdFrameLengthIsNeverAllocated)
{
    // Only the 4-byte little-endian length prefix is sent, one past the limit. It is refused from
    // the length alone, before any body would be buffered, and the peer_socket item goes away too.
    QByteArray l_length(4, '\0');
    qToLittleEndian<quint32>(PeerMessenger::MaxFrameLength + 1, l_length.data());
    mp_bob->SendRaw(l_length);
    EXPECT_TRUE(mp_bob->WaitForDisconnected());
    EXPECT_TRUE(
        m_log.Texts().contains(QStringLiteral("Frame of %1 bytes announced, closing connection")
                                   .arg(PeerMessenger::MaxFrameLength + 1)));
    EXPECT_TRUE(WaitFor([] { return g("peer_socket").empty(); }));
}

// A zlib stream of i_length zero bytes, made without holding them all.
QByteArray CompressedZeros(std::size_t i_length)
{
    // A 1 MiB zero buffer is fed again and again, so the memory used stays fixed whatever i_length
    // is.
    z_stream l_stream {};
    EXPECT_EQ(deflateInit(&l_stream, 9), Z_OK);
    std::vector<unsigned char> l_zeros(1 << 20, 0);
    std::vector<unsigned char> l_out(1 << 16);
    QByteArray l_result;
    std::size_t l_left = i_length;
    int l_status = Z_OK;
    do {
        const std::size_t l_chunk = std::min(l_left, l_zeros.size());
        l_left -= l_chunk;
        l_stream.next_in = l_zeros.data();
        l_stream.avail_in = static_cast<uInt>(l_chunk);
        // Z_FINISH goes only with the last chunk. For i_length 0 the single pass sends an empty
        // chunk with Z_FINISH.
        const int l_flush = l_left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // deflate may fill the 64 KiB output buffer more than once per chunk, so it is drained
        // until a pass leaves room.
        do {
            l_stream.next_out = l_out.data();
            l_stream.avail_out = static_cast<uInt>(l_out.size());
            l_status = deflate(&l_stream, l_flush);
            l_result.append(reinterpret_cast<const char*>(l_out.data()),
                static_cast<int>(l_out.size() - l_stream.avail_out));
        } while (l_stream.avail_out == 0);
    } while (l_left > 0);
    EXPECT_EQ(l_status, Z_STREAM_END);
    deflateEnd(&l_stream);
    return l_result;
}

TEST_F(PeerMessagesTest, ACompressedBombIsDroppedAndItsConnectionClosed)
{
    int l_shares = 0;
    QObject::connect(mp_messenger.get(), &PeerMessenger::UserShare,
        [&l_shares](std::string, FileInfoMap&, AttributeTranslationTable&) { ++l_shares; });
    mp_messenger->GetUserSharedFiles("bob");
    // Inflates to 1 MiB past MaxInflatedLength. All-zero input compresses so well that the frame
    // stays under 1 MiB, which the next line checks.
    const QByteArray l_bomb = CompressedZeros(PeerMessenger::MaxInflatedLength + (1 << 20));
    ASSERT_LT(l_bomb.size(), 1 << 20) << "a small message claiming gigabytes";
    mp_bob->SendFrame(Body(5u) + l_bomb);
    // The longer wait leaves time for the messenger to inflate up to its limit before it gives up.
    EXPECT_TRUE(mp_bob->WaitForDisconnected(10000));
    EXPECT_EQ(l_shares, 0);
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("PM_SHARED_FILE_LIST message from user bob inflates past %1 bytes, "
                       "closing connection")
            .arg(PeerMessenger::MaxInflatedLength)));
}

TEST_F(PeerMessagesTest, APeerThatStopsReadingIsClosedBeforeItsOutputGrowsWithoutBound)
{
    const QByteArray l_megabyte(1 << 20, 'x');
    // Enough 1 MiB messages to pass MaxUnsentOutput by four. Were the limit 8 MiB, that would be
    // 12 messages. bob never reads, so the output piles up on the messenger's side.
    const int l_messages = static_cast<int>(PeerMessenger::MaxUnsentOutput / l_megabyte.size()) + 4;
    // Stops as soon as the messenger drops the socket item, so nothing is sent to a closed
    // connection.
    for (int l_index = 0; l_index < l_messages && !g("peer_socket").empty(); ++l_index) {
        MemStream l_message = StreamOf(Body(43u) + l_megabyte);
        mp_messenger->SendMessage("bob", l_message);
    }
    EXPECT_TRUE(g("peer_socket").empty());
    EXPECT_TRUE(mp_bob->WaitForDisconnected());
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("More than %1 bytes wait to be sent on a connection, closing it")
            .arg(PeerMessenger::MaxUnsentOutput)));
}

} // namespace

// The request counter continues where the previous run stopped.
TEST(PeerRestartTest, TransferRequestNumbersSurviveARestart)
{
    QTemporaryDir l_dir;
    ASSERT_TRUE(l_dir.isValid());
    const std::string l_file = (l_dir.path() + QStringLiteral("/data")).toStdString();
    unsigned int l_last = 0;
    for (int l_run = 0; l_run < 2; ++l_run) {
        // Each run starts from empty global data and builds a fresh server and messenger, as a
        // restarted program would.
        d.Clear();
        DataSaver l_saver;
        // Only global and global_value items are saved and loaded, and they carry the
        // transfer_req_counter setting. On the first run the file does not exist yet, and the
        // result of Load is not checked.
        l_saver.m_savedTypes.insert("global");
        l_saver.m_savedTypes.insert("global_value");
        auto lp_server = std::make_unique<Server>();
        lp_server->CreateData();
        auto lp_messenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
        l_saver.Load(&d, l_file.c_str());
        const unsigned int l_first = lp_messenger->RequestUpload("bob", "x", 1);
        const unsigned int l_second = lp_messenger->RequestUpload("bob", "y", 1);
        EXPECT_EQ(l_second, l_first + 1);
        if (l_run == 1) {
            // Run 1's first number must follow run 0's last one, which was read back from the
            // saved file.
            EXPECT_EQ(l_first, l_last + 1);
        }
        l_last = l_second;
        ASSERT_TRUE(l_saver.Save(&d, l_file.c_str()));
        lp_messenger.reset();
        lp_server.reset();
        g_peerMessengerDeleted = false;
    }
    // Leaves the global data empty for whatever test runs next.
    d.Clear();
}
