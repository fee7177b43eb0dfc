// A parent that floods this client with search requests: every one is answered or dropped,
// the parent stays attached, and memory stays bounded.
#include "DNetFixture.h"
#include "support/ProcessMemory.h"

#include "sharing/SharedFoldersManager.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fstream>
#include <unistd.h>

namespace {

class DNetFloodTest : public DNetFixture
{
protected:
    void SetUp() override
    {
        DNetFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_share.isValid());
        for (const char* lp_name : {"tide one.txt", "tide two.txt", "low tide.txt"})
            std::ofstream(m_share.filePath(QString::fromLatin1(lp_name)).toStdString()) << "x";
        mp_sharing = std::make_unique<SharedFoldersManager>();
        d.GetType("shared_folder")->GetItem(m_share.path().toStdString())->NewItem("shared_public");
        mp_sharing->Init();
        // The files are read on the walker's thread: the flood starts once they are indexed.
        ASSERT_TRUE(mp_sharing->WaitForIndex(20000));
    }
    void TearDown() override
    {
        mp_sharing.reset();
        DNetFixture::TearDown();
    }

    int AnswersSent() const
    {
        return m_log.Texts(QStringLiteral("Search"))
            .filter(QStringLiteral("Sending search results"))
            .size();
    }

    QTemporaryDir m_share;
    std::unique_ptr<SharedFoldersManager> mp_sharing;
};

} // namespace

TEST_F(DNetFloodTest, AThousandSearchesASecondForTenSecondsAreAnsweredOrDroppedInBoundedMemory)
{
    std::unique_ptr<RawPeer> lp_parent = AttachParent("hub");
    ASSERT_TRUE(lp_parent);
    const long long l_before = AllocatedBytes();
    constexpr int l_perBatch = 10; // every 10 ms: a thousand a second
    constexpr int l_batches = 1000;
    int l_matching = 0;
    QElapsedTimer l_clock;
    l_clock.start();
    for (int l_batch = 0; l_batch < l_batches; ++l_batch) {
        QByteArray l_bytes;
        for (int l_index = 0; l_index < l_perBatch; ++l_index) {
            const int l_number = l_batch * l_perBatch + l_index;
            // One search in ten finds this client's files; each comes from one of 20 users.
            const bool l_match = l_number % 10 == 0;
            l_matching += l_match ? 1 : 0;
            const std::string l_user = "searcher" + std::to_string(l_number % 20);
            l_bytes += Frame(SearchBody(l_user, static_cast<quint32>(l_number),
                l_match ? std::string("tide") : "nothing " + std::to_string(l_number)));
        }
        lp_parent->SendRaw(l_bytes);
        // Keep to the pace while the client's event loop runs.
        const qint64 l_due = (l_batch + 1) * 10;
        while (l_clock.elapsed() < l_due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(WaitFor([&] { return AnswersSent() >= l_matching; }, 20000))
        << AnswersSent() << " answers for " << l_matching << " matching searches";
    const long long l_growth = AllocatedBytes() - l_before;

    // Still attached to the parent that flooded it, and no worse off for it.
    EXPECT_EQ(ParentUser(), "hub");
    EXPECT_EQ(lp_parent->Socket()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LT(l_growth, 256ll * 1024 * 1024) << l_growth << " bytes more allocated";
}
