// The upload queue: who is served when, which requests are refused, time-outs, removal, the
// per-user cap, the state search replies publish and the speed limit settings.
#include "UploadFixture.h"
#include "sharing/WalkGate.h"

#include <cctype>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Adds nothing to UploadFixture, so every test below runs against a fresh manager, share index and
// temporary folder set up by the fixture.
class UploadQueueTest : public UploadFixture
{ };

} // namespace

TEST_F(UploadQueueTest, UsersAreServedInTheOrderTheyAsked)
{
    // Both downloaders below are online, so each request is acted on as soon as it is handled.
    const QString l_first = MakeFile(Folder("pub") + QStringLiteral("/first.bin"), 20000);
    const QString l_second = MakeFile(Folder("pub") + QStringLiteral("/second.bin"), 30000);
    Share(Folder("pub"));
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol");

    Queue(*lp_bob, Remote(l_first));
    Queue(*lp_carol, Remote(l_second));
    // The first request that finds the slot free is started at once ("requesting"), and the second
    // waits behind it ("queued"), so the test expects a single upload slot.
    EXPECT_EQ(Status("bob", l_first), "requesting");
    EXPECT_EQ(Status("carol", l_second), "queued");
    // upload_order is drawn in arrival order, so Bob's entry gets the smaller number.
    EXPECT_LT(OrderOf(Entry("bob", l_first)), OrderOf(Entry("carol", l_second)));
    EXPECT_TRUE(m_log.Texts(Category()).contains(QStringLiteral("   Queued")));

    // Blocks until Bob's messaging connection delivers a code 40 frame. The request carries the
    // path exactly as Bob wrote it and the size taken from disk, 20000 bytes as made above.
    const TransferRequest l_bobsRequest = ReadTransferRequest(*lp_bob);
    ASSERT_TRUE(l_bobsRequest.m_read);
    EXPECT_EQ(l_bobsRequest.m_direction, 1u);
    EXPECT_EQ(l_bobsRequest.m_path, Remote(l_first));
    EXPECT_EQ(l_bobsRequest.m_size, 20000);
    // Accepting with the request's token is what makes the manager open the file connection to
    // Bob's listening port.
    Answer(*lp_bob, l_bobsRequest.m_token, true);
    std::unique_ptr<RawPeer> lp_file = AcceptFileConnection(*lp_bob);
    ASSERT_TRUE(lp_file);
    ASSERT_TRUE(WaitForStatus("bob", l_first, "uploading"));
    // While Bob's bytes are flowing, the slot stays taken and Carol does not move.
    EXPECT_EQ(Status("carol", l_second), "queued");

    // Offset 0 asks for the whole file, so exactly 20000 bytes must follow. Their hash must match
    // the file on disk.
    const QByteArray l_bytes = Receive(*lp_file, l_bobsRequest.m_token, 0, 20000);
    EXPECT_EQ(Sha256Of(l_bytes), Sha256(l_first));
    // The downloader closing the file connection after the last byte is what the manager takes as
    // the end of the upload.
    lp_file->Socket()->disconnectFromHost();
    ASSERT_TRUE(WaitForStatus("bob", l_first, "complete"));

    // Only the end of Bob's upload frees the slot for Carol.
    const TransferRequest l_carolsRequest = ReadTransferRequest(*lp_carol);
    ASSERT_TRUE(l_carolsRequest.m_read);
    EXPECT_EQ(l_carolsRequest.m_path, Remote(l_second));
    EXPECT_EQ(l_carolsRequest.m_size, 30000);
    // Each transfer request draws a fresh token, so tokens of different uploads never match.
    EXPECT_NE(l_carolsRequest.m_token, l_bobsRequest.m_token);
    EXPECT_EQ(Status("carol", l_second), "requesting");
}

TEST_F(UploadQueueTest, AQueueRequestDuringTheIndexIsDecidedOnceTheIndexIsComplete)
{
    const QString l_wanted = MakeFile(Folder("pub") + QStringLiteral("/late/wanted.bin"), 100);
    const QString l_missing = Folder("pub") + QStringLiteral("/missing.bin");
    // The gate holds the index walk just before it enters the "late" subfolder. The shared pointer
    // keeps the gate alive in the copied lambda for as long as the walk may call it.
    auto lp_gate = std::make_shared<WalkGate>(Folder("pub").toStdString() + "/late");
    mp_sharing->SetBeforeFolderForTesting(
        [lp_gate](const std::string& i_folder) { (*lp_gate)(i_folder); });
    // Marks the folder public directly instead of calling Share(), because Share() waits for the
    // whole index and the gate keeps it from finishing.
    d.GetType("shared_folder")->GetItem(Folder("pub").toUtf8())->NewItem("shared_public");
    // Once the walk stands at the gate, wanted.bin is on disk but not yet in the index.
    ASSERT_TRUE(lp_gate->WaitReached());

    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_wanted));
    Queue(*lp_bob, Remote(l_missing));
    // Neither request can be decided while indexing runs, so no entry is made even for the file
    // that will turn out to be shared.
    EXPECT_TRUE(Entry("bob", l_wanted).IsNull()) << "its folder is not indexed yet";
    // A 200 ms read that gets nothing shows the missing file is not refused early, although it
    // will never be indexed.
    EXPECT_TRUE(lp_bob->mp_messaging->ReadFrame(200).isEmpty()) << "and nothing is refused";

    // Releasing the gate lets the walk finish. The deferred requests are then decided: the shared
    // file is queued and the missing one is denied.
    lp_gate->Release();
    ASSERT_TRUE(mp_sharing->WaitForIndex(20000));
    EXPECT_FALSE(Entry("bob", l_wanted).IsNull()) << "a shared file is queued";
    EXPECT_EQ(ReadUploadDenied(*lp_bob),
        std::make_pair(Remote(l_missing), std::string("File not shared.")));
}

TEST_F(UploadQueueTest, AnOfflineUserIsSkipped)
{
    const QString l_carols = MakeFile(Folder("pub") + QStringLiteral("/carols.bin"), 100);
    const QString l_bobs = MakeFile(Folder("pub") + QStringLiteral("/bobs.bin"), 200);
    Share(Folder("pub"));
    // Carol is offline from the start, so her request can only be queued.
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol", false);
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");

    Queue(*lp_carol, Remote(l_carols));
    EXPECT_EQ(Status("carol", l_carols), "queued");
    // An offline user's queued request does not take the slot.
    EXPECT_TRUE(mp_transfers->IsFreeToUpload());
    Queue(*lp_bob, Remote(l_bobs));
    // Carol still holds the older place, yet Bob is served first, because a user who is offline is
    // passed over.
    EXPECT_LT(OrderOf(Entry("carol", l_carols)), OrderOf(Entry("bob", l_bobs)));
    EXPECT_EQ(Status("bob", l_bobs), "requesting");
    EXPECT_EQ(Status("carol", l_carols), "queued");
    const TransferRequest l_request = ReadTransferRequest(*lp_bob);
    EXPECT_EQ(l_request.m_path, Remote(l_bobs));

    // Bob refuses: the slot is free again, and Carol is still away.
    Answer(*lp_bob, l_request.m_token, false);
    ASSERT_TRUE(WaitForStatus("bob", l_bobs, "denied"));
    EXPECT_TRUE(m_log.Texts(Category())
                    .contains(QStringLiteral("Upload was not accepted, marking denied")));
    EXPECT_EQ(Status("carol", l_carols), "queued");
    EXPECT_TRUE(mp_transfers->IsFreeToUpload());

    SetOnline("carol");
    // The queue is restarted by hand here, so the test does not depend on a status change alone
    // starting uploads.
    mp_transfers->StartNewUploads();
    const TransferRequest l_carolsRequest = ReadTransferRequest(*lp_carol);
    EXPECT_EQ(l_carolsRequest.m_path, Remote(l_carols));
    EXPECT_EQ(Status("carol", l_carols), "requesting");
}

TEST_F(UploadQueueTest, OnlyFilesInFoldersTheUserMaySeeAreQueued)
{
    const QString l_public = MakeFile(Folder("pub") + QStringLiteral("/open.bin"), 10);
    // A sibling whose path begins with the public folder's path: only the file's own folder
    // tells what it belongs to.
    const QString l_secret = MakeFile(Folder("pub-band") + QStringLiteral("/secret.bin"), 20);
    // Besides the public folder, a folder open only to the "band" group, of which Carol alone is
    // made a member.
    Share(Folder("pub"));
    Share(Folder("pub-band"), "band");
    MakeMember("carol", "band");
    // Both users are offline, so a granted request stays "queued" and can be checked without a
    // transfer starting.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob", false);
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol", false);
    // Makes sure secret.bin is indexed, so any denial of it below comes from who may see it and
    // not from its absence.
    ASSERT_FALSE(sharedFoldersManager->GetSharedFileItem(l_secret.toStdString()).IsNull());

    // An upper-cased copy of the secret path: the test expects path lookup to be case-sensitive,
    // so this must be denied like an unknown file.
    std::string l_secretUpper = Remote(l_secret);
    std::transform(l_secretUpper.begin(), l_secretUpper.end(), l_secretUpper.begin(),
        [](unsigned char i_char) { return static_cast<char>(std::toupper(i_char)); });
    struct Case
    {
        RawDownloader* mp_user;
        std::string m_path;
        QString m_local; // empty when the request must be denied
    };
    // Cases in order: a missing file in a shared folder, a path outside every share, the group
    // file asked for by a non-member (as written and upper-cased), the same file asked for by the
    // member, and a public file.
    const Case l_cases[] = {
        {lp_bob.get(), Remote(Folder("pub") + QStringLiteral("/missing.bin")), QString()},
        {lp_bob.get(), "\\nowhere\\open.bin", QString()},
        {lp_bob.get(), Remote(l_secret), QString()},
        {lp_bob.get(), l_secretUpper, QString()},
        {lp_carol.get(), Remote(l_secret), l_secret},
        {lp_bob.get(), Remote(l_public), l_public},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_user->m_name + " asks for " + l_case.m_path);
        // The entry count and the denial log count are taken before each request, so every case is
        // judged only by its own effect.
        const std::size_t l_entries = g("upload_entry").size();
        const int l_denials = CountLog(QStringLiteral("   Denied, file not shared"));
        Queue(*l_case.mp_user, l_case.m_path);
        if (l_case.m_local.isEmpty()) {
            EXPECT_EQ(ReadUploadDenied(*l_case.mp_user),
                std::make_pair(l_case.m_path, std::string("File not shared.")));
            EXPECT_EQ(CountLog(QStringLiteral("   Denied, file not shared")), l_denials + 1);
            EXPECT_EQ(g("upload_entry").size(), l_entries);
        } else {
            EXPECT_EQ(Status(l_case.mp_user->m_name, l_case.m_local), "queued");
            // The entry keeps the path in the backslash form the downloader sent, not the local
            // form.
            EXPECT_EQ(Entry(l_case.mp_user->m_name, l_case.m_local)
                          .HasItem("filename_as_requested")
                          .AsString(),
                l_case.m_path);
            EXPECT_EQ(g("upload_entry").size(), l_entries + 1);
        }
    }
}

TEST_F(UploadQueueTest, AskingAgainForAQueuedOrRunningFileChangesNothing)
{
    const QString l_waiting = MakeFile(Folder("pub") + QStringLiteral("/waiting.bin"), 100);
    const QString l_running = MakeFile(Folder("pub") + QStringLiteral("/running.bin"), 100);
    Share(Folder("pub"));
    // Carol is offline, so her file stays "queued", while Bob, online, holds the slot as
    // "requesting". This covers a repeat in both a waiting state and a running state.
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol", false);
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_carol, Remote(l_waiting));
    Queue(*lp_bob, Remote(l_running));
    ASSERT_EQ(Status("carol", l_waiting), "queued");
    ASSERT_EQ(Status("bob", l_running), "requesting");
    const TransferRequest l_request = ReadTransferRequest(*lp_bob);
    ASSERT_TRUE(l_request.m_read);

    const long long l_waitingOrder = OrderOf(Entry("carol", l_waiting));
    const long long l_runningOrder = OrderOf(Entry("bob", l_running));
    // The two counters are taken before the repeats, to show that a repeated request draws neither
    // a new order number nor a new token.
    const std::string l_orderCounter = GetSetting("transfer_order_counter");
    const std::string l_requestCounter = GetSetting("transfer_req_counter");
    Queue(*lp_carol, Remote(l_waiting));
    Queue(*lp_bob, Remote(l_running));

    EXPECT_EQ(CountLog(QStringLiteral("   Already queued")), 2);
    EXPECT_EQ(g("upload_entry").size(), 2u);
    EXPECT_EQ(Status("carol", l_waiting), "queued");
    EXPECT_EQ(Status("bob", l_running), "requesting");
    EXPECT_EQ(OrderOf(Entry("carol", l_waiting)), l_waitingOrder);
    EXPECT_EQ(OrderOf(Entry("bob", l_running)), l_runningOrder);
    EXPECT_EQ(GetSetting("transfer_order_counter"), l_orderCounter);
    EXPECT_EQ(GetSetting("transfer_req_counter"), l_requestCounter);
    // Bob's running request keeps the token he was already sent.
    EXPECT_EQ(Entry("bob", l_running).HasItem("transfer_req").AsUInt(), l_request.m_token);
}

TEST_F(UploadQueueTest, AFinishedUploadIsQueuedAgainAtItsOldPlace)
{
    struct Case
    {
        const char* mp_end;
        bool m_complete;
    };
    // A finished upload can end either way, by a completed transfer or by a refusal. Each round
    // checks one of them.
    const Case l_cases[] = {{"complete", true}, {"denied", false}};
    int l_round = 0;
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_end);
        // Every round uses its own folder and user names, so entries left by the earlier round
        // cannot match this round's lookups.
        const QString l_folder = Folder("pub") + QString::number(++l_round);
        const QString l_again = MakeFile(l_folder + QStringLiteral("/again.bin"), 9000);
        const QString l_other = MakeFile(l_folder + QStringLiteral("/other.bin"), 10);
        const QString l_later = MakeFile(l_folder + QStringLiteral("/later.bin"), 10);
        Share(l_folder);
        const std::string l_bob = "bob" + std::to_string(l_round);
        const std::string l_carol = "carol" + std::to_string(l_round);
        const std::string l_dave = "dave" + std::to_string(l_round);
        std::unique_ptr<RawDownloader> lp_bob = Downloader(l_bob);
        std::unique_ptr<RawDownloader> lp_carol = Downloader(l_carol);
        std::unique_ptr<RawDownloader> lp_dave = Downloader(l_dave);

        Queue(*lp_bob, Remote(l_again));
        // The order is recorded before the upload ends, for comparison after it is asked for
        // again.
        const long long l_order = OrderOf(Entry(l_bob, l_again));
        if (l_case.m_complete) {
            // UploadWhole accepts, reads every byte from offset 0, closes the connection and waits
            // for "complete".
            EXPECT_EQ(Sha256Of(UploadWhole(*lp_bob, l_again)), Sha256(l_again));
        } else {
            Answer(*lp_bob, ReadTransferRequest(*lp_bob).m_token, false);
        }
        ASSERT_TRUE(WaitForStatus(l_bob, l_again, l_case.mp_end));

        Queue(*lp_carol, Remote(l_other));
        Queue(*lp_dave, Remote(l_later));
        // Carol now holds the slot and Dave waits behind her with a newer order number than Bob's
        // old one.
        ASSERT_EQ(Status(l_carol, l_other), "requesting");
        ASSERT_EQ(Status(l_dave, l_later), "queued");
        // Snapshot of the order counter. If re-queueing drew a fresh number, the counter would
        // move.
        const std::string l_counter = GetSetting("transfer_order_counter");

        Queue(*lp_bob, Remote(l_again));
        // The log line names the end state, for example "   complete, re-queueing".
        EXPECT_EQ(
            CountLog(QStringLiteral("   %1, re-queueing").arg(QLatin1String(l_case.mp_end))), 1);
        EXPECT_EQ(Status(l_bob, l_again), "queued");
        // Bob's entry goes back to "queued" under its original order number, ahead of Dave.
        EXPECT_EQ(OrderOf(Entry(l_bob, l_again)), l_order);
        EXPECT_EQ(GetSetting("transfer_order_counter"), l_counter);

        // When the slot frees, Bob's old place comes before Dave's newer request.
        Answer(*lp_carol, ReadTransferRequest(*lp_carol).m_token, false);
        const TransferRequest l_request = ReadTransferRequest(*lp_bob);
        EXPECT_EQ(l_request.m_path, Remote(l_again));
        EXPECT_EQ(Status(l_bob, l_again), "requesting");
        EXPECT_EQ(Status(l_dave, l_later), "queued");
        // Leave the slot free for the next round.
        Answer(*lp_bob, l_request.m_token, false);
        ASSERT_TRUE(WaitForStatus(l_dave, l_later, "requesting"));
        Answer(*lp_dave, ReadTransferRequest(*lp_dave).m_token, false);
        ASSERT_TRUE(WaitForStatus(l_dave, l_later, "denied"));
    }
}

TEST_F(UploadQueueTest, AFileThatCannotBeOpenedIsALocalError)
{
    const QString l_gone = MakeFile(Folder("pub") + QStringLiteral("/gone.bin"), 100);
    const QString l_next = MakeFile(Folder("pub") + QStringLiteral("/next.bin"), 100);
    Share(Folder("pub"));
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol");
    Queue(*lp_bob, Remote(l_gone));
    Queue(*lp_carol, Remote(l_next));
    // Bob has the transfer request, so the file is checked again only when he accepts.
    const TransferRequest l_request = ReadTransferRequest(*lp_bob);
    ASSERT_TRUE(l_request.m_read);
    // Still in the index, but no longer on disk.
    ASSERT_TRUE(QFile::remove(l_gone));

    Answer(*lp_bob, l_request.m_token, true);
    // Unlike the "File not shared." denials, the test expects this one to carry the local path
    // with forward slashes, not the requested backslash form.
    EXPECT_EQ(ReadUploadDenied(*lp_bob),
        std::make_pair(l_gone.toStdString(), std::string("File read error.")));
    EXPECT_EQ(Status("bob", l_gone), "local error");
    EXPECT_EQ(CountLog(QStringLiteral(
                  "File could not be opened, marking local error and sending denial message. "
                  "Shouldn't we have done this before we requested the transfer?")),
        1);
    // No upload_file item is left behind for the file that could not be opened.
    EXPECT_TRUE(g("upload_file").empty());
    // No file connection is attempted within 300 ms after the failure.
    EXPECT_FALSE(lp_bob->m_listener.HasPendingConnection(300));
    // The freed slot goes straight to Carol's request.
    EXPECT_EQ(ReadTransferRequest(*lp_carol).m_path, Remote(l_next));
}

TEST_F(UploadQueueTest, AFileThatLeftTheIndexWhileQueuedIsDenied)
{
    const QString l_gone = MakeFile(Folder("pub") + QStringLiteral("/gone.bin"), 100);
    const QString l_kept = MakeFile(Folder("pub") + QStringLiteral("/kept.bin"), 100);
    Share(Folder("pub"));
    // Bob is offline, so both requests stay queued while the index changes under them.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob", false);
    Queue(*lp_bob, Remote(l_gone));
    Queue(*lp_bob, Remote(l_kept));
    ItemPtr l_entry = Entry("bob", l_gone);
    ASSERT_FALSE(l_entry.IsNull());
    ASSERT_TRUE(QFile::remove(l_gone));
    // After a rescan the entry itself remains, but its link to the shared file is gone, which is
    // what is checked before Bob comes online.
    mp_sharing->RescanShares();
    ASSERT_TRUE(mp_sharing->WaitForIndex(20000));
    ASSERT_TRUE(l_entry.HasItem("shared_file").IsNull());

    SetOnline("bob");
    mp_transfers->StartNewUploads();
    EXPECT_EQ(
        ReadUploadDenied(*lp_bob), std::make_pair(Remote(l_gone), std::string("File not shared.")));
    EXPECT_EQ(StatusOf(l_entry, "upload_entry_status"), "local error");
    // The next in line is served all the same.
    EXPECT_EQ(ReadTransferRequest(*lp_bob).m_path, Remote(l_kept));
}

TEST_F(UploadQueueTest, ADownloaderWhoNeverAnswersIsAbortedAfterThePhaseTimeout)
{
    // One round per phase in which a silent downloader can leave an upload.
    const char* const l_phases[] = {"requesting", "connecting", "waiting for offset"};
    int l_round = 0;
    for (const char* lp_phase : l_phases) {
        SCOPED_TRACE(lp_phase);
        // Each round restarts the test clock at a whole second, so the 29 s and 30 s steps below
        // count from a known point.
        UseTestClock();
        const QString l_folder = Folder("pub") + QString::number(++l_round);
        const QString l_file = MakeFile(l_folder + QStringLiteral("/silent.bin"), 5000);
        const QString l_next = MakeFile(l_folder + QStringLiteral("/next.bin"), 10);
        Share(l_folder);
        const std::string l_bob = "bob" + std::to_string(l_round);
        const std::string l_carol = "carol" + std::to_string(l_round);
        std::unique_ptr<RawDownloader> lp_bob = Downloader(l_bob);
        std::unique_ptr<RawDownloader> lp_carol = Downloader(l_carol);

        Queue(*lp_bob, Remote(l_file));
        const TransferRequest l_request = ReadTransferRequest(*lp_bob);
        ASSERT_TRUE(l_request.m_read);
        if (std::string(lp_phase) == "connecting") {
            // Accepted, but the file connection never stands.
            lp_bob->m_listener.Close();
            Answer(*lp_bob, l_request.m_token, true);
            ASSERT_TRUE(WaitForStatus(l_bob, l_file, "connecting"));
            EXPECT_EQ(OpenDescriptorsOf(l_file), 1);
        } else if (std::string(lp_phase) == "waiting for offset") {
            // This phase is forced directly on the entry rather than reached over a real file
            // connection.
            mp_transfers->SetUploadEntryStatus(Entry(l_bob, l_file), lp_phase);
        }
        // Carol is online, so her request only waits, "queued", behind Bob's stalled upload.
        Queue(*lp_carol, Remote(l_next));
        ASSERT_EQ(Status(l_bob, l_file), lp_phase);
        ASSERT_EQ(Status(l_carol, l_next), "queued");

        // At 29 s the half-minute check leaves the stalled upload alone. One more second, 30 s in
        // all, is enough to abort it.
        m_now = m_now.addSecs(29);
        mp_transfers->EveryHalfMinute();
        EXPECT_EQ(Status(l_bob, l_file), lp_phase);
        EXPECT_EQ(Status(l_carol, l_next), "queued");

        m_now = m_now.addSecs(1);
        mp_transfers->EveryHalfMinute();
        EXPECT_EQ(Status(l_bob, l_file), "aborted");
        EXPECT_EQ(
            CountLog(QStringLiteral("Upload of silent.bin to %1 timed out in %2 phase, aborting")
                         .arg(QString::fromStdString(l_bob), QLatin1String(lp_phase))),
            1);
        // The downloader is told of the abort with an upload-failed notice carrying the path in
        // the form it asked for.
        EXPECT_EQ(ReadUploadFailed(*lp_bob), Remote(l_file));
        // Aborting closes the source file and drops the entry's upload_file link.
        EXPECT_EQ(OpenDescriptorsOf(l_file), 0);
        EXPECT_TRUE(Entry(l_bob, l_file).HasItem("upload_file").IsNull());
        // The slot went to the next in line.
        EXPECT_EQ(Status(l_carol, l_next), "requesting");
        const TransferRequest l_next_request = ReadTransferRequest(*lp_carol);
        EXPECT_EQ(l_next_request.m_path, Remote(l_next));
        // Carol refuses, so the slot is free when the next round begins.
        Answer(*lp_carol, l_next_request.m_token, false);
        ASSERT_TRUE(WaitForStatus(l_carol, l_next, "denied"));
    }
}

TEST_F(UploadQueueTest, OnlyFinishedUploadsCanBeRemoved)
{
    struct Case
    {
        const char* mp_status;
        bool m_removable;
    };
    // Four end states that may be removed, and two live states that may not.
    const Case l_cases[] = {{"complete", true}, {"denied", true}, {"local error", true},
        {"aborted", true}, {"queued", false}, {"requesting", false}};
    std::vector<QString> l_files;
    for (const Case& l_case : l_cases) {
        l_files.push_back(MakeFile(
            Folder("pub") + QLatin1Char('/') + QLatin1String(l_case.mp_status) + ".bin", 10));
    }
    Share(Folder("pub"));
    // Bob stays offline, so no transfer runs and the statuses forced below stay as set.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob", false);
    for (const QString& l_file : l_files) {
        Queue(*lp_bob, Remote(l_file));
    }
    // The highest order number seen, used to check that a removed file asked for again lands after
    // all of them.
    long long l_highestOrder = 0;
    for (std::size_t l_index = 0; l_index < std::size(l_cases); ++l_index) {
        const Case& l_case = l_cases[l_index];
        SCOPED_TRACE(l_case.mp_status);
        ItemPtr l_entry = Entry("bob", l_files[l_index]);
        ASSERT_FALSE(l_entry.IsNull());
        l_highestOrder = std::max(l_highestOrder, OrderOf(l_entry));
        // The status is forced first, so removal is judged only by the state named in the case.
        mp_transfers->SetUploadEntryStatus(l_entry, l_case.mp_status);
        mp_transfers->RemoveUpload(l_entry);
        EXPECT_EQ(Entry("bob", l_files[l_index]).IsNull(), l_case.m_removable);
        if (!l_case.m_removable) {
            EXPECT_EQ(Status("bob", l_files[l_index]), l_case.mp_status);
            // Each file is named after its status, so the status text fills both places in the
            // expected message, for example "   Upload of queued.bin to bob is queued, not
            // removing".
            EXPECT_EQ(CountLog(QStringLiteral("   Upload of %1.bin to bob is %2, not removing")
                                   .arg(QLatin1String(l_case.mp_status),
                                       QLatin1String(l_case.mp_status))),
                1);
        }
    }
    // Of the six entries, only the two live ones remain.
    EXPECT_EQ(g("upload_entry").size(), 2u);

    // A removed upload asked for again is a new request at the end of the queue.
    Queue(*lp_bob, Remote(l_files[0]));
    EXPECT_EQ(Status("bob", l_files[0]), "queued");
    // Removal dropped the old order number, so the new request gets a higher one than any entry
    // made before.
    EXPECT_GT(OrderOf(Entry("bob", l_files[0])), l_highestOrder);
}

TEST_F(UploadQueueTest, QueuedUploadsOfOneUserAreCapped)
{
    const int l_cap = TransferQueueManager::MaxQueuedUploadsPerUser;
    std::vector<QString> l_files;
    for (int l_index = 0; l_index <= l_cap; ++l_index) {
        // One file more than the cap, with sizes from 1 to 7 bytes, so none is empty.
        l_files.push_back(
            MakeFile(Folder("pub") + QStringLiteral("/f%1.bin").arg(l_index), 1 + l_index % 7));
    }
    Share(Folder("pub"));
    // Both users are offline, so every granted request stays queued and counts toward the cap.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob", false);
    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol", false);
    for (int l_index = 0; l_index < l_cap; ++l_index) {
        Queue(*lp_bob, Remote(l_files[l_index]));
    }
    // QueuedUploadCount counts queued entries across all users; here all of them are Bob's.
    ASSERT_EQ(mp_transfers->QueuedUploadCount(), l_cap);

    const QString& l_extra = l_files[l_cap];
    Queue(*lp_bob, Remote(l_extra));
    EXPECT_EQ(ReadUploadDenied(*lp_bob),
        std::make_pair(Remote(l_extra), std::string("Too many files queued.")));
    EXPECT_EQ(CountLog(QStringLiteral("   Denied, too many files queued")), 1);
    EXPECT_TRUE(Entry("bob", l_extra).IsNull());
    // The refused request made no entry, so the count stays at the cap.
    EXPECT_EQ(mp_transfers->QueuedUploadCount(), l_cap);

    // The cap is per user.
    Queue(*lp_carol, Remote(l_extra));
    // Bob's full queue does not stop Carol from queueing the same file. The total is now the cap
    // plus one.
    EXPECT_EQ(Status("carol", l_extra), "queued");

    // A finished upload makes room; asking again for it counts like a new request.
    const QString& l_done = l_files[0];
    // Marking one of Bob's files complete takes it out of the count, so he can queue exactly one
    // more file.
    mp_transfers->SetUploadEntryStatus(Entry("bob", l_done), "complete");
    Queue(*lp_bob, Remote(l_extra));
    EXPECT_EQ(Status("bob", l_extra), "queued");
    // With the extra file queued, Bob is back at the cap. Asking again for the finished file would
    // exceed it, so it is denied and keeps its "complete" state.
    Queue(*lp_bob, Remote(l_done));
    EXPECT_EQ(ReadUploadDenied(*lp_bob),
        std::make_pair(Remote(l_done), std::string("Too many files queued.")));
    EXPECT_EQ(Status("bob", l_done), "complete");
    // Bob's cap entries plus Carol's one make the cap plus one in all.
    EXPECT_EQ(mp_transfers->QueuedUploadCount(), l_cap + 1);
}

TEST_F(UploadQueueTest, SearchRepliesSeeTheSlotAndTheQueueLength)
{
    const QString l_first = MakeFile(Folder("pub") + QStringLiteral("/1.bin"), 10);
    const QString l_second = MakeFile(Folder("pub") + QStringLiteral("/2.bin"), 10);
    const QString l_third = MakeFile(Folder("pub") + QStringLiteral("/3.bin"), 10);
    Share(Folder("pub"));
    // What the share index asks when it answers a search.
    const UploadQueueState& l_state = *mp_transfers;
    EXPECT_TRUE(l_state.IsFreeToUpload());
    EXPECT_EQ(l_state.QueuedUploadCount(), 0);

    // An offline user's queued requests raise the queue length but leave the slot free.
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob", false);
    Queue(*lp_bob, Remote(l_first));
    Queue(*lp_bob, Remote(l_second));
    EXPECT_TRUE(l_state.IsFreeToUpload());
    EXPECT_EQ(l_state.QueuedUploadCount(), 2);

    std::unique_ptr<RawDownloader> lp_carol = Downloader("carol");
    // Carol is online, so her request takes the slot. The length stays 2, showing the entry being
    // requested is not counted as queued.
    Queue(*lp_carol, Remote(l_third));
    EXPECT_FALSE(l_state.IsFreeToUpload());
    EXPECT_EQ(l_state.QueuedUploadCount(), 2);

    // A refusal frees the slot without changing the count of Bob's two waiting requests.
    Answer(*lp_carol, ReadTransferRequest(*lp_carol).m_token, false);
    ASSERT_TRUE(WaitForStatus("carol", l_third, "denied"));
    EXPECT_TRUE(l_state.IsFreeToUpload());
    EXPECT_EQ(l_state.QueuedUploadCount(), 2);
}

TEST_F(UploadQueueTest, TheSpeedLimitFollowsItsSettings)
{
    // By default the limit is 0 and switched off, which gives a speed of 0, meaning no limit.
    EXPECT_EQ(GetSetting("upload_speed_limit"), "0");
    EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), "no");
    EXPECT_EQ(mp_transfers->GetUploadSpeed(), 0);

    struct Case
    {
        int m_limit;
        bool m_enabled;
        int m_expected;
    };
    // A limit of 0 or below yields 0 even when enabled. For example, -5 with the limit on gives 0,
    // while 1 with the limit on gives 1.
    const Case l_cases[] = {
        {100, false, 0},
        {100, true, 100},
        {0, true, 0}, // enabled at 0: no limit
        {-5, true, 0},
        {250, true, 250},
        {250, false, 0},
        {1, true, 1},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(std::to_string(l_case.m_limit) + (l_case.m_enabled ? " on" : " off"));
        // As the transfers view sets them.
        mp_transfers->SetUploadSpeedLimit(l_case.m_limit);
        mp_transfers->EnableUploadSpeedLimit(l_case.m_enabled);
        // The setters write both settings and change the speed at once.
        EXPECT_EQ(GetSetting("upload_speed_limit"), std::to_string(l_case.m_limit));
        EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), l_case.m_enabled ? "yes" : "no");
        EXPECT_EQ(mp_transfers->GetUploadSpeed(), l_case.m_expected);

        // As loaded from the data file.
        mp_transfers->SetUploadSpeedLimit(77);
        mp_transfers->EnableUploadSpeedLimit(true);
        ASSERT_EQ(mp_transfers->GetUploadSpeed(), 77);
        SetSetting("upload_speed_limit", l_case.m_limit);
        SetSetting("upload_speed_limit_enabled", l_case.m_enabled ? "yes" : "no");
        // Settings written directly take effect only when DataLoaded reads them again.
        EXPECT_EQ(mp_transfers->GetUploadSpeed(), 77);
        mp_transfers->DataLoaded();
        EXPECT_EQ(mp_transfers->GetUploadSpeed(), l_case.m_expected);
    }
}

TEST_F(UploadQueueTest, ASpeedLimitThatIsNotANumberIsNoLimit)
{
    // The limit is left enabled, so each case shows only how the stored limit is parsed.
    mp_transfers->SetUploadSpeedLimit(77);
    mp_transfers->EnableUploadSpeedLimit(true);
    ASSERT_EQ(mp_transfers->GetUploadSpeed(), 77);
    // As a damaged data file may leave them.
    for (const char* lp_limit : {"", "fast", "99999999999999999999"}) {
        SCOPED_TRACE(lp_limit);
        SetSetting("upload_speed_limit", lp_limit);
        mp_transfers->DataLoaded();
        EXPECT_EQ(mp_transfers->GetUploadSpeed(), 0);
    }
    // 99999999999 is a valid number but above the largest int, 2147483647, so it is clamped to
    // that value rather than taken as no limit.
    SetSetting("upload_speed_limit", "99999999999");
    mp_transfers->DataLoaded();
    EXPECT_EQ(mp_transfers->GetUploadSpeed(), std::numeric_limits<int>::max());
}

TEST_F(UploadQueueTest, ClosingTheManagerReleasesAnUploadStillConnecting)
{
    const QString l_file = MakeFile(Folder("pub") + QStringLiteral("/wait.bin"), 5000);
    Share(Folder("pub"));
    std::unique_ptr<RawDownloader> lp_bob = Downloader("bob");
    Queue(*lp_bob, Remote(l_file));
    const TransferRequest l_request = ReadTransferRequest(*lp_bob);
    ASSERT_TRUE(l_request.m_read);
    // Accepted, but the file connection never stands: the source file stays open meanwhile.
    lp_bob->m_listener.Close();
    Answer(*lp_bob, l_request.m_token, true);
    ASSERT_TRUE(WaitForStatus("bob", l_file, "connecting"));
    ASSERT_EQ(OpenDescriptorsOf(l_file), 1);
    // Destroying the manager must close that file even though the upload never got its connection.
    mp_transfers.reset();
    EXPECT_EQ(OpenDescriptorsOf(l_file), 0);
}
