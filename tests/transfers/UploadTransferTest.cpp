// The uploading side of file connections: real files sent over loopback to a raw downloader,
// offsets, failures, the release of a running upload and answers that come too late.
#include "UploadFixture.h"

#include <QRegularExpression>
#include <vector>

namespace {

// Adds three helpers to the upload fixture for the tests below: reading a source file's bytes from
// an offset, taking the downloader side through the transfer request, and checking that an entry
// has dropped every item of a running transfer.
class UploadTransferTest : public UploadFixture
{
protected:
    // Reads from i_offset to the end of the file. A failed open is recorded by EXPECT_TRUE rather
    // than ending the test, so the comparison that uses the result fails instead.
    static QByteArray FileBytes(const QString& i_path, qint64 i_offset = 0)
    {
        QFile l_file(i_path);
        EXPECT_TRUE(l_file.open(QIODevice::ReadOnly));
        l_file.seek(i_offset);
        return l_file.readAll();
    }

    // Accepts the transfer request and opens the file connection up to the offset request.
    std::unique_ptr<RawPeer> StartUpload(RawDownloader& io_downloader, quint32& o_token)
    {
        // m_read tells whether a request was read at all. The token it carries names this transfer
        // in the answer and later in the offset request on the file connection.
        const TransferRequest l_request = ReadTransferRequest(io_downloader);
        EXPECT_TRUE(l_request.m_read);
        o_token = l_request.m_token;
        // Accepting is what makes the uploader open the file connection that AcceptFileConnection
        // then waits for, so these two steps must run in this order.
        Answer(io_downloader, l_request.m_token, true);
        return AcceptFileConnection(io_downloader);
    }

    // The upload's entry holds none of the objects of a running transfer.
    static ::testing::AssertionResult IsReleased(ItemPtr i_entry)
    {
        // These six item types mark a running upload. Any one still attached makes the result
        // fail, and the message names that type.
        for (const char* lp_type : {"upload_thread", "upload_socket", "upload_file",
                 "read_position", "last_receipt_time", "bytes_per_second"}) {
            if (!i_entry.HasItem(lp_type).IsNull()) {
                return ::testing::AssertionFailure() << "still has " << lp_type;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(UploadTransferTest, TheWholeFileArrivesByteForByte)
{
    struct Case
    {
        qint64 m_size;
        qint64 m_offset;
        // Enables the limit while its value is 0. Such a case must still run to completion and
        // pass every check, just like the unlimited cases.
        bool m_limitEnabledAtZero;
    };
    // Sizes run from one byte upward. Offsets cover the start, a point inside the file, and one
    // byte before the end.
    const Case l_cases[] = {
        {1, 0, false}, {8192, 0, false}, {300001, 0, false}, {300001, 0, true},
        {300001, 1000, false}, // resuming a partial file
        {300001, 300000, false}, // only the last byte is missing
    };
    // What the transfers view would show after each report.
    std::vector<qint32> l_speeds;
    // The connection is made once for all cases. The lambda reads bytes_per_second at the moment
    // of each report, so l_speeds keeps the speed as it stood then, not whatever the entry holds
    // later.
    QObject::connect(
        mp_transfers.get(), &TransferQueueManager::UploadProgressed, [&l_speeds](ItemPtr i_entry) {
            l_speeds.push_back(*i_entry.HasItem("bytes_per_second").AsPointer<qint32>());
        });
    // One downloader serves every round; only the file and the folder change.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    int l_round = 0;
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 bytes from %2%3")
                .arg(l_case.m_size)
                .arg(l_case.m_offset)
                .arg(l_case.m_limitEnabledAtZero ? QStringLiteral(", limit on at 0") : QString())
                .toStdString());
        mp_transfers->SetUploadSpeedLimit(0);
        mp_transfers->EnableUploadSpeedLimit(l_case.m_limitEnabledAtZero);
        // Each round gets its own numbered folder, so a new file never meets an entry that bob
        // kept from an earlier round.
        const QString l_folder = Folder("pub") + QString::number(++l_round);
        const QString l_source = MakeFile(l_folder + QStringLiteral("/song.bin"), l_case.m_size);
        Share(l_folder);
        // The spy is created fresh each round, so its count covers only this round's reports.
        QSignalSpy l_progress(mp_transfers.get(), &TransferQueueManager::UploadProgressed);
        l_speeds.clear();

        Queue(*lp_bob, Remote(l_source));
        // Only the bytes after the requested offset come back. For example, 300001 bytes from
        // offset 300000 returns a single byte.
        const QByteArray l_received = UploadWhole(*lp_bob, l_source, l_case.m_offset);
        EXPECT_EQ(l_received.size(), l_case.m_size - l_case.m_offset);
        EXPECT_EQ(Sha256Of(l_received), Sha256Of(FileBytes(l_source, l_case.m_offset)));
        // The downloader's partial file with what arrived appended is the file.
        const QString l_copy = DownloadFolder() + QStringLiteral("/copy%1.bin").arg(l_round);
        QDir().mkpath(DownloadFolder());
        QFile l_file(l_copy);
        ASSERT_TRUE(l_file.open(QIODevice::WriteOnly));
        // Writes the first m_offset bytes, which the downloader is taken to have already, and then
        // appends what arrived. A matching hash shows the resumed part joins the existing part
        // exactly.
        l_file.write(FileBytes(l_source).left(static_cast<int>(l_case.m_offset)));
        l_file.write(l_received);
        l_file.close();
        EXPECT_EQ(Sha256(l_copy), Sha256(l_source));

        ItemPtr l_entry = Entry("bob", l_source);
        EXPECT_EQ(StatusOf(l_entry, "upload_entry_status"), "complete");
        EXPECT_TRUE(IsReleased(l_entry));
        // Once the upload is complete, no descriptor of the source file may remain open.
        EXPECT_EQ(OpenDescriptorsOf(l_source), 0);
        // One report per block but the last.
        const qint64 l_blocks
            = (l_case.m_size - l_case.m_offset + TransferQueueManager::BlockSize - 1)
            / TransferQueueManager::BlockSize;
        EXPECT_EQ(l_progress.count(), l_blocks - 1);
        for (const QList<QVariant>& l_signal : l_progress) {
            EXPECT_EQ(l_signal.at(0).value<ItemPtr>().Get(), l_entry.Get());
        }
        // The last measured speed goes to the server.
        MemStream l_speed = ServerMessage(121);
        int l_bytesPerSecond = -1;
        EXPECT_TRUE(Read(l_speed, l_bytesPerSecond));
        // When no report came, as with a single-block upload, the value sent must be 0.
        EXPECT_EQ(l_bytesPerSecond, l_speeds.empty() ? 0 : l_speeds.back());
    }
}

// An offset equal to the size is rejected just like one beyond it, even though it would leave
// nothing to send.
TEST_F(UploadTransferTest, AnOffsetOutsideTheFileFails)
{
    const qint64 l_size = 5000;
    const qint64 l_offsets[] = {l_size, l_size + 1, -1};
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    int l_round = 0;
    for (const qint64 l_offset : l_offsets) {
        SCOPED_TRACE(l_offset);
        const QString l_folder = Folder("pub") + QString::number(++l_round);
        const QString l_source = MakeFile(l_folder + QStringLiteral("/odd.bin"), l_size);
        Share(l_folder);
        Queue(*lp_bob, Remote(l_source));
        quint32 l_token = 0;
        std::unique_ptr<RawPeer> lp_file = StartUpload(*lp_bob, l_token);
        ASSERT_TRUE(lp_file);
        AskForOffset(*lp_file, l_token, l_offset);

        ASSERT_TRUE(WaitForStatus("bob", l_source, "aborted"));
        EXPECT_EQ(ReadUploadFailed(*lp_bob), Remote(l_source));
        EXPECT_TRUE(lp_file->WaitForDisconnected());
        // Asks for one byte with a zero wait. An empty result means no file data was sent before
        // the disconnect.
        EXPECT_TRUE(lp_file->TakeRaw(1, 0).isEmpty()) << "file bytes were sent";
        EXPECT_TRUE(IsReleased(Entry("bob", l_source)));
        EXPECT_EQ(OpenDescriptorsOf(l_source), 0);
    }
    // Counted across all three rounds, so each rejected offset must log the notice exactly once.
    EXPECT_EQ(m_log.Texts(Category())
                  .filter(QStringLiteral(
                      "Upload of odd.bin to bob aborted, sending upload failed notification."))
                  .size(),
        3);
}

// 48 << 20 is 48 MiB.
TEST_F(UploadTransferTest, ADownloaderThatGoesAwayEndsTheUploadAsAborted)
{
    // Larger than what loopback buffers hold, so the upload is still sending.
    const QString l_source = MakeFile(Folder("pub") + QStringLiteral("/big.bin"), 48 << 20);
    Share(Folder("pub"));
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_source));
    quint32 l_token = 0;
    std::unique_ptr<RawPeer> lp_file = StartUpload(*lp_bob, l_token);
    ASSERT_TRUE(lp_file);
    EXPECT_EQ(Receive(*lp_file, l_token, 0, 65536), FileBytes(l_source).left(65536));
    // abort() drops the connection at once without flushing, so the uploader sees the peer vanish
    // mid-send.
    lp_file->Socket()->abort();

    ASSERT_TRUE(WaitForStatus("bob", l_source, "aborted"));
    // This path logs "failed"; an abort started from the uploader's own side logs a different
    // line.
    EXPECT_EQ(CountLog(QStringLiteral("Upload of big.bin to bob failed")), 1);
    EXPECT_EQ(ReadUploadFailed(*lp_bob), Remote(l_source));
    EXPECT_TRUE(IsReleased(Entry("bob", l_source)));
    EXPECT_EQ(OpenDescriptorsOf(l_source), 0);
    // The aborted upload has given up its upload slot.
    EXPECT_TRUE(mp_transfers->IsFreeToUpload());
}

TEST_F(UploadTransferTest, ReleasingARunningUploadStopsItsThreadFirst)
{
    const QString l_source = MakeFile(Folder("pub") + QStringLiteral("/slow.bin"), 1 << 20);
    Share(Folder("pub"));
    // At 1 KiB/s the thread spends its time pausing between blocks.
    mp_transfers->SetUploadSpeedLimit(1);
    mp_transfers->EnableUploadSpeedLimit(true);
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_source));
    quint32 l_token = 0;
    std::unique_ptr<RawPeer> lp_file = StartUpload(*lp_bob, l_token);
    ASSERT_TRUE(lp_file);
    EXPECT_EQ(Receive(*lp_file, l_token, 0, TransferQueueManager::BlockSize),
        FileBytes(l_source).left(TransferQueueManager::BlockSize));
    ItemPtr l_entry = Entry("bob", l_source);
    ASSERT_EQ(StatusOf(l_entry, "upload_entry_status"), "uploading");
    ASSERT_FALSE(l_entry.HasItem("upload_thread").IsNull());
    // A running upload holds exactly one descriptor of its source file.
    EXPECT_EQ(OpenDescriptorsOf(l_source), 1);

    // Changes the status from outside while the thread is pausing for the limit. The checks that
    // follow run at once without waiting, so this call must return only after the thread has
    // stopped.
    mp_transfers->SetUploadEntryStatus(l_entry, "aborted");
    // The thread has been waited for: its file and socket are gone at once.
    EXPECT_TRUE(IsReleased(l_entry));
    EXPECT_EQ(OpenDescriptorsOf(l_source), 0);
    EXPECT_EQ(ReadUploadFailed(*lp_bob), Remote(l_source));
    EXPECT_TRUE(lp_file->WaitForDisconnected());

    // The thread's own report of the failure arrives after its entry let go of it.
    EXPECT_TRUE(WaitFor([this] {
        return CountLog(QStringLiteral("   Signal from a transfer thread that no longer runs, "
                                       "ignored"))
            >= 1;
    }));
    EXPECT_EQ(CountLog(QStringLiteral(
                  "Upload of slow.bin to bob aborted, sending upload failed notification.")),
        1);
    // The downloader never disconnected, so the failure path's own log line must not appear.
    EXPECT_EQ(CountLog(QStringLiteral("Upload of slow.bin to bob failed")), 0);
    EXPECT_EQ(StatusOf(l_entry, "upload_entry_status"), "aborted");
    // Waits up to 300 ms and expects nothing, which shows no second notification follows the one
    // already read.
    EXPECT_TRUE(ReadUploadFailed(*lp_bob, 300).empty());
}

TEST_F(UploadTransferTest, DisablingTheLimitLiftsThePacingOfARunningUpload)
{
    const QString l_source = MakeFile(Folder("pub") + QStringLiteral("/paced.bin"), 1 << 20);
    Share(Folder("pub"));
    mp_transfers->SetUploadSpeedLimit(1);
    mp_transfers->EnableUploadSpeedLimit(true);
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_source));
    quint32 l_token = 0;
    std::unique_ptr<RawPeer> lp_file = StartUpload(*lp_bob, l_token);
    ASSERT_TRUE(lp_file);
    QByteArray l_received = Receive(*lp_file, l_token, 0, TransferQueueManager::BlockSize);
    ASSERT_EQ(l_received.size(), TransferQueueManager::BlockSize);

    // Paced at 1 KiB/s the rest would take over a quarter of an hour.
    mp_transfers->EnableUploadSpeedLimit(false);
    // Reads the rest of the 1 MiB (one block was already received), allowing up to 60 seconds.
    l_received += lp_file->TakeRaw((1 << 20) - TransferQueueManager::BlockSize, 60000);
    EXPECT_EQ(Sha256Of(l_received), Sha256(l_source));
    // The disconnect after the last byte is what lets the upload end as complete.
    lp_file->Socket()->disconnectFromHost();
    EXPECT_TRUE(WaitForStatus("bob", l_source, "complete"));
}

TEST_F(UploadTransferTest, TheLimitPacesTheVeryFirstBlocks)
{
    const QString l_source = MakeFile(Folder("pub") + QStringLiteral("/start.bin"), 1 << 20);
    Share(Folder("pub"));
    mp_transfers->SetUploadSpeedLimit(4);
    mp_transfers->EnableUploadSpeedLimit(true);
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_source));
    quint32 l_token = 0;
    std::unique_ptr<RawPeer> lp_file = StartUpload(*lp_bob, l_token);
    ASSERT_TRUE(lp_file);
    // At 4 KiB/s one block is two seconds' worth: the first may go at once, then the thread
    // waits. Blocks sent before the clock has advanced a millisecond count too.
    AskForOffset(*lp_file, l_token, 0);
    // Collects whatever arrives within 700 ms. The bounds accept one or two blocks; anything more
    // would mean the pacing did not start with the first blocks.
    const QByteArray l_received = lp_file->TakeRaw(1 << 20, 700);
    EXPECT_GE(l_received.size(), TransferQueueManager::BlockSize);
    EXPECT_LE(l_received.size(), 2 * TransferQueueManager::BlockSize);
}

TEST_F(UploadTransferTest, LateAndRepeatedAnswersAreIgnored)
{
    const QString l_source = MakeFile(Folder("pub") + QStringLiteral("/once.bin"), 100000);
    Share(Folder("pub"));
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_source));
    const TransferRequest l_request = ReadTransferRequest(*lp_bob);
    ASSERT_TRUE(l_request.m_read);
    const QRegularExpression l_ignored(
        QStringLiteral("^   Upload is (connecting|uploading), not requesting, response ignored$"));

    Answer(*lp_bob, l_request.m_token, true);
    Answer(*lp_bob, l_request.m_token, true);
    // A denial that comes after an acceptance must not undo it.
    Answer(*lp_bob, l_request.m_token, false);
    // Two answers are ignored: the second acceptance and the denial.
    ASSERT_TRUE(WaitFor([&] { return m_log.Texts(Category()).filter(l_ignored).size() == 2; }));
    EXPECT_NE(Status("bob", l_source), "denied");
    // One source file open, one file connection.
    EXPECT_EQ(g("upload_file").size(), 1u);
    EXPECT_EQ(OpenDescriptorsOf(l_source), 1);
    std::unique_ptr<RawPeer> lp_file = AcceptFileConnection(*lp_bob);
    ASSERT_TRUE(lp_file);
    EXPECT_EQ(Sha256Of(Receive(*lp_file, l_request.m_token, 0, 100000)), Sha256(l_source));
    lp_file->Socket()->disconnectFromHost();
    ASSERT_TRUE(WaitForStatus("bob", l_source, "complete"));

    // An acceptance after the end starts nothing.
    Answer(*lp_bob, l_request.m_token, true);
    EXPECT_TRUE(WaitFor([this] {
        return CountLog(QStringLiteral("   Upload is complete, not requesting, response ignored"))
            == 1;
    }));
    EXPECT_EQ(Status("bob", l_source), "complete");
    EXPECT_EQ(OpenDescriptorsOf(l_source), 0);
    EXPECT_TRUE(g("upload_file").empty());
    // Waits 300 ms and expects no new file connection.
    EXPECT_FALSE(lp_bob->m_listener.HasPendingConnection(300));
}
