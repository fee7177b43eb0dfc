/*
 * Tests how the client downloads files over real sockets. A fake uploader asks to send a file,
 * opens a file connection and streams raw bytes, and each test checks the queue entry's status,
 * the files under the download folder and the transfer log. The helpers run in a fixed order:
 * Uploader gives the messaging peer, StartDownload queues the entry, sends the request and opens
 * the file connection, then the test sends bytes and waits for a status. The parameterised suites
 * cover moves into the complete folder that fail, and folder or file names from other users that
 * try to leave the download folder.
 */
#include "TransferFixture.h"

#include "store/Data.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/resource.h>

#include <csignal>

namespace {

// Log category that every log check reads through m_log.Texts.
const QString kTransfers = QStringLiteral("Transfer Queue");
// The three leading spaces match the other detail lines, such as "   Downloading" and "
// Accepted", which the tests expect right after the line they belong to.
const QString kIgnored
    = QStringLiteral("   Signal from a transfer thread that no longer runs, ignored");
// Long enough to cover a test's pause between two sends by far.
constexpr int kPatientMs = 600000;
// Whole downloads and stalls of the shortened limit end well within this.
constexpr int kTransferWaitMs = 20000;

// Gives an empty array when the file cannot be opened, so comparing a missing file against
// expected bytes fails instead of throwing.
QByteArray ReadAll(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
}

// Creates any missing parent folders first, so a test can place a partial file under
// "downloading/band" before the client has made that folder.
void WriteAll(const QString& i_path, const QByteArray& i_bytes)
{
    QDir().mkpath(QFileInfo(i_path).absolutePath());
    QFile l_file(i_path);
    // A failed ASSERT in this void helper only returns from the helper, and the calling test
    // carries on.
    ASSERT_TRUE(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(l_file.write(i_bytes), i_bytes.size());
}

// Hex text, so it can be compared with the fixture's Sha256 of a file on disk and a mismatch
// prints readably.
QByteArray Sha256Of(const QByteArray& i_bytes)
{
    return QCryptographicHash::hash(i_bytes, QCryptographicHash::Sha256).toHex();
}

// Whether this process holds the file open, as the kernel lists it.
bool IsOpenInThisProcess(const QString& i_path)
{
    // Empty when the file does not exist. The isEmpty check below then makes sure no descriptor is
    // counted as a match.
    const QString l_target = QFileInfo(i_path).canonicalFilePath();
    // Linux lists each open descriptor of the process as a symlink under /proc/self/fd, and the
    // link's target is the path it refers to.
    const QFileInfoList l_descriptors
        = QDir(QStringLiteral("/proc/self/fd"))
              .entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& l_descriptor : l_descriptors) {
        if (!l_target.isEmpty() && l_descriptor.symLinkTarget() == l_target) {
            return true;
        }
    }
    return false;
}

// Every file below the folder, relative to it.
QStringList FilesBelow(const QString& i_folder)
{
    // The list is sorted, so a test can compare it with a literal list whatever order the file
    // system returns.
    QStringList l_files;
    QDirIterator l_iterator(
        i_folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (l_iterator.hasNext()) {
        // Hidden and system files are included, so a stray dot-file written by a hostile name
        // still shows up in the comparison.
        l_files.append(QDir(i_folder).relativeFilePath(l_iterator.next()));
    }
    l_files.sort();
    return l_files;
}

// Downloads over real file connections: "bob" (and "carol") play the uploaders' clients with a
// messaging connection each and open file connections to this client's listening port.
class DownloadTransferTest : public TransferFixture
{
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // Every test starts with bob online and his messaging connection open, so RequestTransfer
        // can be used at once.
        mp_bob = Uploader("bob");
    }
    void TearDown() override
    {
        // Bob's peer is closed before the fixture's own teardown runs.
        mp_bob.reset();
        TransferFixture::TearDown();
    }

    // The wait is only an EXPECT, so the peer is returned even when messaging never came up, and
    // the later steps then fail with their own messages.
    std::unique_ptr<RawPeer> Uploader(const std::string& i_user)
    {
        SetOnline(i_user);
        std::unique_ptr<RawPeer> lp_peer = IncomingPeer(i_user);
        EXPECT_TRUE(WaitForMessaging(i_user));
        return lp_peer;
    }

    // The bytes of a file the uploader offers.
    QByteArray Offered(const QString& i_name, qint64 i_size)
    {
        // The offered copy lives under the temporary folder's "offered" folder, outside
        // "downloads", which the hostile-name check relies on.
        return ReadAll(MakeFile(m_folder.path() + QStringLiteral("/offered/") + i_name, i_size));
    }

    // The uploader's transfer request; true when it was accepted.
    static ::testing::AssertionResult RequestTransfer(
        RawPeer& io_peer, quint32 i_token, const std::string& i_path, long long i_size)
    {
        // Sends the frame with code 40, a 1, the token, the backslash-separated remote path and
        // the size. Accepted means the client answered with a code-41 frame holding the same token
        // and a byte of 1.
        io_peer.Send(40u, 1u, i_token, i_path, i_size);
        const QByteArray l_answer = io_peer.ReadFrameWithCode(41);
        if (l_answer != Body(41u, i_token, static_cast<unsigned char>(1))) {
            // Returning an AssertionResult lets ASSERT_TRUE print the raw answer in hex when the
            // request was not accepted.
            return ::testing::AssertionFailure() << "answer " << l_answer.toHex().constData();
        }
        return ::testing::AssertionSuccess();
    }

    // The uploader's file connection for the token: init, then the bare token.
    std::unique_ptr<RawPeer> OpenFileConnection(const std::string& i_user, quint32 i_token)
    {
        auto lp_peer = std::make_unique<RawPeer>();
        // File connections go to the same listening port as messaging. The init type "F" tells
        // them apart.
        EXPECT_TRUE(lp_peer->Connect(mp_messenger->GetListeningPort()));
        lp_peer->SendInit(i_user, "F");
        QByteArray l_token(4, '\0');
        // The token follows unframed, as four little-endian bytes: for 77 these are 4d 00 00 00.
        qToLittleEndian<quint32>(i_token, l_token.data());
        lp_peer->SendRaw(l_token);
        return lp_peer;
    }

    // The start offset the downloader answers with; -1 when none arrives.
    static qint64 ReadOffset(RawPeer& io_peer)
    {
        // A short or empty read means the client sent no offset, for example because it closed the
        // connection first.
        const QByteArray l_offset = io_peer.TakeRaw(8);
        // For a 1000-byte partial file the eight bytes are e8 03 00 00 00 00 00 00, which reads as
        // 1000.
        return l_offset.size() == 8 ? qFromLittleEndian<qint64>(l_offset.constData()) : -1;
    }

    // A download of bob's "music\band\<name>" whose file connection stands; the offset the
    // client asked for is in o_offset.
    std::unique_ptr<RawPeer> StartDownload(
        const std::string& i_name, qint64 i_size, quint32 i_token, qint64& o_offset)
    {
        // The queue entry must exist before the request, or the request would find no download to
        // accept.
        mp_transfers->AddDownload("bob", i_name, "music\\band", i_size);
        EXPECT_TRUE(RequestTransfer(*mp_bob, i_token, "music\\band\\" + i_name, i_size));
        std::unique_ptr<RawPeer> lp_file = OpenFileConnection("bob", i_token);
        // The client answers with the offset before any data is sent, so reading it here also
        // shows that the connection was accepted.
        o_offset = ReadOffset(*lp_file);
        return lp_file;
    }

    // Defaults match StartDownload's folder and user, so most tests pass only the file name.
    Item* Entry(const std::string& i_name, const std::string& i_folder = "music\\band",
        const std::string& i_user = "bob")
    {
        return mp_transfers->FindDownloadEntry(i_user, i_name, i_folder);
    }
    std::string Status(Item* ip_entry) { return StatusOf(ip_entry, "download_entry_status"); }
    bool WaitForStatus(Item* ip_entry, const std::string& i_status)
    {
        // Uses the longer wait, since whole downloads and stalls that run into the shortened
        // timeout take longer than WaitFor's default.
        return WaitFor([&] { return Status(ip_entry) == i_status; }, kTransferWaitMs);
    }
    // Progress reported at least up to the position.
    bool WaitForPosition(Item* ip_entry, qint64 i_position)
    {
        // The pointer is null before the first block is written and again once the download ends,
        // as the first test checks.
        return WaitFor([&] {
            // Uses WaitFor's default timeout, because one block arrives quickly.
            qint64* lp_position = ItemPtr(ip_entry).HasItem("write_position").AsPointer<qint64>();
            return lp_position && *lp_position >= i_position;
        });
    }
    bool WaitForLog(const QString& i_text)
    {
        return WaitFor([&] { return m_log.Texts(kTransfers).contains(i_text); });
    }

    // The partial file's path. The local layout drops all but the last folder of the remote path,
    // so "music\\band\\song.mp3" becomes "band/song.mp3".
    QString Downloading(const QString& i_relative) const
    {
        return DownloadFolder() + QStringLiteral("/downloading/") + i_relative;
    }
    QString Complete(const QString& i_relative) const
    {
        return DownloadFolder() + QStringLiteral("/complete/") + i_relative;
    }

    std::unique_ptr<RawPeer> mp_bob;
};

TEST_F(DownloadTransferTest, AWholeDownloadEndsInTheCompleteFolder)
{
    // With no partial file present the client must ask for offset 0.
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 50000);
    QSignalSpy l_progress(mp_transfers.get(), &TransferQueueManager::DownloadProgressed);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 50000, 77, l_offset);
    EXPECT_EQ(l_offset, 0);
    Item* lp_entry = Entry("song.mp3");
    // The status is already "downloading" once the offset has arrived, before any data is sent.
    EXPECT_EQ(Status(lp_entry), "downloading");
    lp_file->SendRaw(l_source);

    ASSERT_TRUE(WaitForStatus(lp_entry, "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
    // The only file left under the download folder is the completed one, so no partial copy
    // remains after the move.
    EXPECT_EQ(FilesBelow(DownloadFolder()), QStringList {QStringLiteral("complete/band/song.mp3")});
    // The per-folder directory goes, the "downloading" folder itself stays.
    EXPECT_FALSE(QFileInfo::exists(Downloading(QStringLiteral("band"))));
    EXPECT_TRUE(QFileInfo(Downloading(QString())).isDir());
    // One report per block but the last: 6 whole blocks before the final 848 bytes.
    EXPECT_EQ(l_progress.count(), 6);
    // The client closes the file connection once the stated size has arrived.
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    EXPECT_TRUE(g("download_thread").empty());
    EXPECT_TRUE(g("download_socket").empty());
    EXPECT_TRUE(g("download_file").empty());
    // The progress field is removed from the entry when the download ends.
    EXPECT_TRUE(ItemPtr(lp_entry).HasItem("write_position").IsNull());
    const QStringList l_texts = m_log.Texts(kTransfers);
    const int l_created
        = l_texts.indexOf(QStringLiteral("File connection created by user bob for req 77"));
    ASSERT_GE(l_created, 0);
    EXPECT_EQ(l_texts.value(l_created + 1), QStringLiteral("   Downloading"));
}

TEST_F(DownloadTransferTest, APartialFileIsResumedFromItsLength)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 30000);
    // A 1000-byte prefix stands in for an earlier interrupted download, so the client should ask
    // to resume at 1000 and the uploader sends the remaining 29000 bytes.
    WriteAll(Downloading(QStringLiteral("band/song.mp3")), l_source.left(1000));
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 30000, 78, l_offset);
    ASSERT_EQ(l_offset, 1000);
    lp_file->SendRaw(l_source.mid(1000));

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
}

TEST_F(DownloadTransferTest, AFullPartialFileCompletesAtOnce)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 9000);
    WriteAll(Downloading(QStringLiteral("band/song.mp3")), l_source);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 9000, 79, l_offset);
    // A partial file that already has the stated size gives offset 9000, and the download
    // completes with no data sent.
    EXPECT_EQ(l_offset, 9000);

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
    EXPECT_TRUE(lp_file->WaitForDisconnected());
}

TEST_F(DownloadTransferTest, APartialFileLongerThanExpectedIsALocalError)
{
    const QByteArray l_partial = Offered(QStringLiteral("long.mp3"), 3000);
    WriteAll(Downloading(QStringLiteral("band/song.mp3")), l_partial);
    // Starts at 0 rather than -1, so a -1 afterwards proves ReadOffset got nothing.
    qint64 l_offset = 0;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 2000, 80, l_offset);

    EXPECT_EQ(l_offset, -1) << "no offset is offered";
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    EXPECT_EQ(Status(Entry("song.mp3")), "local error");
    // The longer partial file is left unchanged, neither truncated nor moved.
    EXPECT_EQ(Sha256(Downloading(QStringLiteral("band/song.mp3"))), Sha256Of(l_partial));
    EXPECT_TRUE(g("download_thread").empty());
    EXPECT_TRUE(g("download_file").empty());
    EXPECT_TRUE(
        m_log.Texts(kTransfers)
            .contains(QStringLiteral(
                "   Partial file of 3000 bytes is longer than the expected 2000, aborting")));
}

TEST_F(DownloadTransferTest, AStallLongerThanTheLimitAbortsAndKeepsThePartialFile)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 50000);
    qint64 l_offset = -1;
    // No test timeout is set here, so the fixture's shortened stall limit applies.
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 50000, 81, l_offset);
    ASSERT_EQ(l_offset, 0);
    // Two whole blocks and then silence, which is long enough to pass the limit.
    lp_file->SendRaw(l_source.left(2 * TransferQueueManager::BlockSize));

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "aborted"));
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    // The aborted download keeps exactly the two blocks it received.
    EXPECT_EQ(Sha256(Downloading(QStringLiteral("band/song.mp3"))),
        Sha256Of(l_source.left(2 * TransferQueueManager::BlockSize)));
    EXPECT_TRUE(g("download_thread").empty());
    // Nothing runs now, so the periodic check asks again; the next try resumes.
    mp_transfers->PeriodicCheck();
    // A code-43 frame naming the remote path goes out again, the same code QueueDownload sends, so
    // the entry is queued anew and the partial file lets it resume.
    EXPECT_EQ(mp_bob->ReadFrameWithCode(43), Body(43u, std::string("music\\band\\song.mp3")));
}

TEST_F(DownloadTransferTest, TheUploaderClosingEarlyAbortsTheDownload)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 20000);
    // A very long timeout, so the only thing that can end the download is the peer closing.
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 20000, 82, l_offset);
    // 10000 bytes, fewer than two blocks, as the expected partial file shows.
    lp_file->SendRaw(l_source.left(10000));
    // Waits for the first whole block to reach the disk before closing, otherwise the partial file
    // could be empty.
    ASSERT_TRUE(WaitForPosition(Entry("song.mp3"), TransferQueueManager::BlockSize));
    // Destroying the peer closes the uploader's socket in the middle of the second block.
    lp_file.reset();

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "aborted"));
    // Only the whole block is kept: the bytes of the unfinished second block are not in the
    // partial file.
    EXPECT_EQ(Sha256(Downloading(QStringLiteral("band/song.mp3"))),
        Sha256Of(l_source.left(TransferQueueManager::BlockSize)));
}

TEST_F(DownloadTransferTest, RemovingARunningDownloadStopsItsThreadAndReleasesTheFile)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 50000);
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 50000, 83, l_offset);
    lp_file->SendRaw(l_source.left(TransferQueueManager::BlockSize));
    Item* lp_entry = Entry("song.mp3");
    ASSERT_TRUE(WaitForPosition(lp_entry, TransferQueueManager::BlockSize));
    const QString l_partial = Downloading(QStringLiteral("band/song.mp3"));
    // Shows that the download thread holds the partial file open, so the check after the removal
    // means something.
    ASSERT_TRUE(IsOpenInThisProcess(l_partial));

    // Removal happens while the thread is still waiting for more bytes.
    mp_transfers->RemoveDownload(lp_entry);

    // Removal has cleaned everything up by the time it returns, before any event processing.
    EXPECT_TRUE(g("download_entry").empty());
    EXPECT_TRUE(g("download_thread").empty());
    EXPECT_TRUE(g("download_socket").empty());
    EXPECT_TRUE(g("download_file").empty());
    EXPECT_FALSE(IsOpenInThisProcess(l_partial));
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    // The thread's last signal arrives after its entry is gone and is ignored.
    EXPECT_TRUE(WaitForLog(kIgnored));
    // The removal keeps the partial file and its bytes.
    EXPECT_EQ(Sha256(l_partial), Sha256Of(l_source.left(TransferQueueManager::BlockSize)));
}

TEST_F(DownloadTransferTest, ADenialDuringADownloadReleasesItLikeARemoval)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 50000);
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 50000, 84, l_offset);
    lp_file->SendRaw(l_source.left(TransferQueueManager::BlockSize));
    Item* lp_entry = Entry("song.mp3");
    ASSERT_TRUE(WaitForPosition(lp_entry, TransferQueueManager::BlockSize));
    const QString l_partial = Downloading(QStringLiteral("band/song.mp3"));
    ASSERT_TRUE(IsOpenInThisProcess(l_partial));

    // A frame with code 50 carrying the remote path and a reason, which the client treats as a
    // denial.
    mp_bob->Send(50u, std::string("music\\band\\song.mp3"), std::string("Banned"));

    ASSERT_TRUE(WaitForStatus(lp_entry, "denied"));
    EXPECT_TRUE(g("download_thread").empty());
    EXPECT_TRUE(g("download_file").empty());
    EXPECT_FALSE(IsOpenInThisProcess(l_partial));
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    EXPECT_TRUE(WaitForLog(kIgnored));
    // Checked again after the ignored late signal, which must not overwrite the denial with
    // another status.
    EXPECT_EQ(Status(lp_entry), "denied");
}

TEST_F(DownloadTransferTest, ANewTransferRequestWhileDownloadingAbortsThenAccepts)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 40000);
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_first = StartDownload("song.mp3", 40000, 85, l_offset);
    lp_first->SendRaw(l_source.left(TransferQueueManager::BlockSize));
    Item* lp_entry = Entry("song.mp3");
    ASSERT_TRUE(WaitForPosition(lp_entry, TransferQueueManager::BlockSize));
    // Clearing the log makes the index checks below see only the texts caused by the second
    // request.
    m_log.Clear();

    // A request with a new token for the same file, sent while the first connection is still
    // streaming.
    ASSERT_TRUE(RequestTransfer(*mp_bob, 86, "music\\band\\song.mp3", 40000));
    // The first run is already aborted when the acceptance arrives, and the entry now follows
    // token 86, stored as text.
    EXPECT_EQ(Status(lp_entry), "aborted");
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("remote_transfer_req").AsString(), "86");
    EXPECT_TRUE(lp_first->WaitForDisconnected());
    const QStringList l_texts = m_log.Texts(kTransfers);
    const int l_cancelling
        = l_texts.indexOf(QStringLiteral("Transfer is already downloading, cancelling..."));
    ASSERT_GE(l_cancelling, 0);
    // The cancel is logged before the acceptance, so the old run was stopped before the new
    // request was accepted.
    EXPECT_GT(l_texts.indexOf(QStringLiteral("   Accepted")), l_cancelling);

    // The new connection resumes after what the first one wrote.
    std::unique_ptr<RawPeer> lp_second = OpenFileConnection("bob", 86);
    // Resumes at exactly one block, the length the first connection left on disk.
    ASSERT_EQ(ReadOffset(*lp_second), TransferQueueManager::BlockSize);
    lp_second->SendRaw(l_source.mid(TransferQueueManager::BlockSize));
    ASSERT_TRUE(WaitForStatus(lp_entry, "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
}

TEST_F(DownloadTransferTest, AFileConnectionForAnUnknownTokenIsClosed)
{
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 100);
    // Token 4242 was never requested, while the queued entry waits for a request.
    std::unique_ptr<RawPeer> lp_file = OpenFileConnection("bob", 4242);
    EXPECT_TRUE(lp_file->WaitForDisconnected());
    // No offset bytes came before the close.
    EXPECT_TRUE(lp_file->TakeRaw(8, 0).isEmpty());
    // The entry is untouched and stays queued.
    EXPECT_EQ(Status(Entry("song.mp3")), "queued");
    EXPECT_TRUE(
        m_log.Texts(kTransfers).contains(QStringLiteral("   Download not found, aborting")));
}

TEST_F(DownloadTransferTest, TheSizeStatedByTheUploaderDecidesTheEnd)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 12345);
    // Queued with a size of 100, while the uploader's request states 12345.
    mp_transfers->AddDownload("bob", "song.mp3", "music\\band", 100);
    ASSERT_TRUE(RequestTransfer(*mp_bob, 87, "music\\band\\song.mp3", 12345));
    std::unique_ptr<RawPeer> lp_file = OpenFileConnection("bob", 87);
    ASSERT_EQ(ReadOffset(*lp_file), 0);
    // All 12345 bytes are sent. Completion shows the stated size, not the queued one, decides when
    // the download ends.
    lp_file->SendRaw(l_source);

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
}

TEST_F(DownloadTransferTest, AReusedTokenServesTheNewerEntry)
{
    const QByteArray l_two = Offered(QStringLiteral("two.mp3"), 3000);
    mp_transfers->AddDownload("bob", "one.mp3", "music\\band", 2000);
    mp_transfers->AddDownload("bob", "two.mp3", "music\\band", 3000);
    ASSERT_TRUE(RequestTransfer(*mp_bob, 88, "music\\band\\one.mp3", 2000));
    // The same token 88 is reused for a second file before any connection opens.
    ASSERT_TRUE(RequestTransfer(*mp_bob, 88, "music\\band\\two.mp3", 3000));
    std::unique_ptr<RawPeer> lp_file = OpenFileConnection("bob", 88);
    ASSERT_EQ(ReadOffset(*lp_file), 0);
    lp_file->SendRaw(l_two);

    ASSERT_TRUE(WaitForStatus(Entry("two.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/two.mp3"))), Sha256Of(l_two));
    // The earlier entry stays queued and gets no partial file, so the token is bound only to the
    // newer request.
    EXPECT_EQ(Status(Entry("one.mp3")), "queued");
    EXPECT_FALSE(QFileInfo::exists(Downloading(QStringLiteral("band/one.mp3"))));
}

TEST_F(DownloadTransferTest, ATargetInUseByAnotherDownloadKeepsTheSecondQueued)
{
    // A second uploader with its own messaging connection.
    std::unique_ptr<RawPeer> lp_carol = Uploader("carol");
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 30000);
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_bobFile = StartDownload("song.mp3", 30000, 89, l_offset);
    lp_bobFile->SendRaw(l_source.left(TransferQueueManager::BlockSize));
    // Bob's download is surely running, with its partial file open, before carol's connection
    // arrives.
    ASSERT_TRUE(WaitForPosition(Entry("song.mp3"), TransferQueueManager::BlockSize));

    // Carol offers a file of the same folder name and file name: the same target.
    mp_transfers->AddDownload("carol", "song.mp3", "other\\band", 30000);
    ASSERT_TRUE(RequestTransfer(*lp_carol, 90, "other\\band\\song.mp3", 30000));
    std::unique_ptr<RawPeer> lp_carolFile = OpenFileConnection("carol", 90);
    EXPECT_TRUE(lp_carolFile->WaitForDisconnected());
    // Carol's connection is closed without an offset, since the target is busy.
    EXPECT_TRUE(lp_carolFile->TakeRaw(8, 0).isEmpty());
    EXPECT_EQ(Status(Entry("song.mp3", "other\\band", "carol")), "queued");
    EXPECT_EQ(Status(Entry("song.mp3")), "downloading");

    // Bob's download is unaffected and finishes.
    lp_bobFile->SendRaw(l_source.mid(TransferQueueManager::BlockSize));
    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
}

TEST_F(DownloadTransferTest, WhileADownloadRunsNothingIsQueuedOrAskedAgain)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 30000);
    mp_transfers->SetTransferTimeoutForTesting(kPatientMs);
    // A second queued entry of bob's that the periodic jobs could be tempted to request.
    mp_transfers->AddDownload("bob", "waiting.mp3", "music\\band", 10);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 30000, 91, l_offset);
    lp_file->SendRaw(l_source.left(TransferQueueManager::BlockSize));
    ASSERT_TRUE(WaitForPosition(Entry("song.mp3"), TransferQueueManager::BlockSize));
    EXPECT_TRUE(mp_transfers->IsActivelyDownloadingFromUser("bob"));

    // Both periodic jobs run while bob's download is active.
    mp_transfers->PeriodicCheck();
    mp_transfers->EveryHalfMinute();
    // The marker is sent after them, so if either had sent a request to bob it would be read
    // before the marker.
    mp_messenger->QueueDownload("bob", "marker");
    // ReadFrame takes the next frame of any code, so a stray request would show up here instead of
    // the marker.
    EXPECT_EQ(mp_bob->ReadFrame(), Body(43u, std::string("marker")));
    EXPECT_EQ(Status(Entry("song.mp3")), "downloading");
    // The manager is destroyed with the download still running (TearDown).
}

// ---------------------------------------------------------------------------------------------
// A move that fails keeps the downloaded bytes

struct BlockedMoveCase
{
    // Becomes the test name suffix, so it must be unique and made only of letters and digits.
    const char* mp_label;
    const char* mp_blocker; // relative to the complete folder
    const char* mp_reason;
};

// gtest calls this to print a parameter, so failure messages show the label instead of the
// struct's raw bytes.
void PrintTo(const BlockedMoveCase& i_case, std::ostream* op_stream)
{
    *op_stream << i_case.mp_label;
}

class DownloadTransferBlockedMoveTest : public DownloadTransferTest,
                                        public ::testing::WithParamInterface<BlockedMoveCase>
{ };

// Puts a 77-byte file in the complete folder, either at the exact target or where the "band"
// folder should be, so the final move cannot succeed.
TEST_P(DownloadTransferBlockedMoveTest, LeavesTheFileInDownloadingAsALocalError)
{
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 20000);
    const QByteArray l_blocker = Offered(QStringLiteral("blocker"), 77);
    WriteAll(Complete(QString::fromLatin1(GetParam().mp_blocker)), l_blocker);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 20000, 92, l_offset);
    ASSERT_EQ(l_offset, 0);
    lp_file->SendRaw(l_source);

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "local error"));
    // The full download stays in the downloading folder, and the blocker is not overwritten.
    EXPECT_EQ(Sha256(Downloading(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
    EXPECT_EQ(Sha256(Complete(QString::fromLatin1(GetParam().mp_blocker))), Sha256Of(l_blocker));
    // Only the fixed part of the message is built. The reason after the colon is checked
    // separately with contains.
    const QString l_move = QStringLiteral("Could not move %1 to %2: ")
                               .arg(Downloading(QStringLiteral("band/song.mp3")),
                                   Complete(QStringLiteral("band/song.mp3")));
    const QStringList l_moves = m_log.Texts(kTransfers).filter(l_move);
    // Exactly one move attempt is logged, so the client does not retry the move in a loop.
    ASSERT_EQ(l_moves.size(), 1);
    EXPECT_TRUE(l_moves.front().contains(QString::fromLatin1(GetParam().mp_reason)))
        << l_moves.front().toStdString();
    EXPECT_TRUE(g("download_thread").empty());
    // Never queued again by itself.
    mp_transfers->PeriodicCheck();
    mp_messenger->QueueDownload("bob", "marker");
    // The first code-43 frame bob gets is the marker, so the periodic check did not request the
    // file again.
    EXPECT_EQ(mp_bob->ReadFrameWithCode(43), Body(43u, std::string("marker")));
}

INSTANTIATE_TEST_SUITE_P(DownloadBlockers, DownloadTransferBlockedMoveTest,
    ::testing::Values(
        BlockedMoveCase {"ExistingFile", "band/song.mp3", "a file of that name is already there"},
        BlockedMoveCase {"FileInPlaceOfTheFolder", "band", "could not create folder"}),
    [](const ::testing::TestParamInfo<BlockedMoveCase>& i_info) {
        // Test names then read, for example,
        // DownloadBlockers/DownloadTransferBlockedMoveTest.LeavesTheFileInDownloadingAsALocalError/ExistingFile.
        return std::string(i_info.param.mp_label);
    });

TEST_F(DownloadTransferTest, AFullDiskAbortsWithoutCompleting)
{
    // /dev/full exists only on some systems, and the test depends on it.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full here";
    }
    QDir().mkpath(Downloading(QStringLiteral("band")));
    // The partial file path is made a symlink to /dev/full, on which every write fails because
    // there is no space.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("/dev/full"), Downloading(QStringLiteral("band/song.mp3"))));
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), 20000);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", 20000, 93, l_offset);
    // The link's length counts as zero, so the client asks from the start.
    ASSERT_EQ(l_offset, 0);
    lp_file->SendRaw(l_source);

    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "aborted"));
    // A failed write aborts and never leads to a move into the complete folder.
    EXPECT_FALSE(QFileInfo::exists(Complete(QStringLiteral("band/song.mp3"))));
    EXPECT_TRUE(lp_file->WaitForDisconnected());
}

TEST_F(DownloadTransferTest, ADiskThatFillsMidwayKeepsWhatWasWrittenAndResumesFromIt)
{
    // Twenty blocks, far more than the limit set below, so the limit is surely reached partway
    // through.
    const int l_size = 20 * TransferQueueManager::BlockSize;
    const QByteArray l_source = Offered(QStringLiteral("song.mp3"), l_size);
    qint64 l_offset = -1;
    std::unique_ptr<RawPeer> lp_file = StartDownload("song.mp3", l_size, 95, l_offset);
    ASSERT_EQ(l_offset, 0);

    // The disk fills after three and a half blocks: files of this process cannot grow beyond.
    const rlim_t l_room = 3 * TransferQueueManager::BlockSize + TransferQueueManager::BlockSize / 2;
    // Restores the old limit and the old SIGXFSZ handler when the test leaves its scope, including
    // an early return from a failed ASSERT.
    struct Restore
    {
        rlimit m_limit;
        // The handler std::signal returned when SIGXFSZ was set to be ignored.
        void (*mp_handler)(int);
        ~Restore()
        {
            setrlimit(RLIMIT_FSIZE, &m_limit);
            std::signal(SIGXFSZ, mp_handler);
        }
    } l_restore {};
    // The source and offered files were written before the limit is lowered, since the limit
    // applies to every file this process writes.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &l_restore.m_limit), 0);
    // A write past the limit fails with EFBIG instead of ending the process.
    l_restore.mp_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l_full = l_restore.m_limit;
    // Only the soft limit drops to three and a half blocks, and the hard limit stays, so it can be
    // raised again without privileges.
    l_full.rlim_cur = l_room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l_full), 0);
    lp_file->SendRaw(l_source);
    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "aborted"));
    // Raised right away, so the reads and the resumed download below are not limited.
    setrlimit(RLIMIT_FSIZE, &l_restore.m_limit);

    // What reached the disk stays, and it is the start of the file.
    const QString l_partial = Downloading(QStringLiteral("band/song.mp3"));
    QFile l_kept(l_partial);
    ASSERT_TRUE(l_kept.open(QIODevice::ReadOnly));
    const QByteArray l_written = l_kept.readAll();
    l_kept.close();
    // Any length from three whole blocks up to the limit passes, so the test does not depend on
    // whether the fourth block's write was partly stored.
    EXPECT_GE(l_written.size(), 3 * TransferQueueManager::BlockSize);
    EXPECT_LE(l_written.size(), static_cast<int>(l_room));
    // The kept bytes must be an exact prefix of the source, not a mix of blocks.
    EXPECT_EQ(l_written, l_source.left(l_written.size()));
    EXPECT_FALSE(QFileInfo::exists(Complete(QStringLiteral("band/song.mp3"))));

    // With room again the next try asks for the rest only, and the file completes.
    lp_file.reset();
    mp_transfers->PeriodicCheck();
    EXPECT_EQ(mp_bob->ReadFrameWithCode(43), Body(43u, std::string("music\\band\\song.mp3")));
    ASSERT_TRUE(RequestTransfer(*mp_bob, 96, "music\\band\\song.mp3", l_size));
    lp_file = OpenFileConnection("bob", 96);
    // The client resumes exactly where the disk stopped, asking for the length it kept.
    ASSERT_EQ(ReadOffset(*lp_file), l_written.size());
    lp_file->SendRaw(l_source.mid(l_written.size()));
    ASSERT_TRUE(WaitForStatus(Entry("song.mp3"), "complete"));
    EXPECT_EQ(Sha256(Complete(QStringLiteral("band/song.mp3"))), Sha256Of(l_source));
}

// ---------------------------------------------------------------------------------------------
// Names from other users

struct HostileTransferCase
{
    const char* mp_label;
    // Backslash-separated as the uploader sends it. Only its last part names the local folder.
    std::string m_folder;
    std::string m_name;
    const char* mp_complete; // where the file ends, below the complete folder
};

void PrintTo(const HostileTransferCase& i_case, std::ostream* op_stream)
{
    *op_stream << i_case.mp_label;
}

class DownloadTransferHostileNameTest : public DownloadTransferTest,
                                        public ::testing::WithParamInterface<HostileTransferCase>
{ };

// Each case uses a folder or file name built from "." or ".." parts. The expected places show that
// dot-only parts are replaced by "_" and only the last folder part is kept:
// "..\\..\\..\\..\\..\\etc" with name ".." ends as "etc/_".
TEST_P(DownloadTransferHostileNameTest, NeverWritesOutsideTheDownloadFolder)
{
    const HostileTransferCase& l_case = GetParam();
    const QByteArray l_source = Offered(QStringLiteral("hostile"), 10000);
    mp_transfers->AddDownload("bob", l_case.m_name, l_case.m_folder, 10000);
    // The remote path joins folder and name with a backslash, the same way the client splits it.
    ASSERT_TRUE(RequestTransfer(*mp_bob, 94, l_case.m_folder + "\\" + l_case.m_name, 10000));
    std::unique_ptr<RawPeer> lp_file = OpenFileConnection("bob", 94);
    ASSERT_EQ(ReadOffset(*lp_file), 0);
    lp_file->SendRaw(l_source);

    ASSERT_TRUE(WaitForStatus(Entry(l_case.m_name, l_case.m_folder), "complete"));
    EXPECT_EQ(Sha256(Complete(QString::fromUtf8(l_case.mp_complete))), Sha256Of(l_source));
    // The temporary folder holds the offered files and the download folder, nothing else.
    EXPECT_EQ(FilesBelow(m_folder.path()),
        (QStringList {QStringLiteral("downloads/complete/") + QString::fromUtf8(l_case.mp_complete),
            QStringLiteral("offered/hostile")}));
}

INSTANTIATE_TEST_SUITE_P(DownloadNames, DownloadTransferHostileNameTest,
    ::testing::Values(HostileTransferCase {"DotDot", "music\\..", "..", "_/_"},
        HostileTransferCase {"Dot", ".", ".", "_/_"},
        HostileTransferCase {"DeepDotDot", "..\\..\\..\\..\\..\\etc", "..", "etc/_"},
        HostileTransferCase {"UpAndUp", "..\\..\\..", "passwd", "_/passwd"}),
    [](const ::testing::TestParamInfo<HostileTransferCase>& i_info) {
        // The labels become test name suffixes, as for the blocked-move suite.
        return std::string(i_info.param.mp_label);
    });

} // namespace
