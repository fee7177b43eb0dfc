#include "DNetFixture.h"

#include <limits>

namespace {

QByteArray LengthBytes(qint32 i_length)
{
    QByteArray l_bytes(4, '\0');
    qToLittleEndian<qint32>(i_length, l_bytes.data());
    return l_bytes;
}

} // namespace

// A parent attached the real way, and the search requests it delivers.
class DNetReaderTest : public DNetFixture
{
protected:
    void SetUp() override
    {
        DNetFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        mp_parent = AttachParent("alice");
        ASSERT_TRUE(mp_parent);
        mp_socket = ParentSocket();
        ASSERT_NE(mp_socket.data(), nullptr);
        mp_searches = std::make_unique<SearchRecorder>(mp_dnet.get());
    }
    void TearDown() override
    {
        mp_searches.reset();
        mp_parent.reset();
        DNetFixture::TearDown();
    }

    // Until this client has taken everything but the given number of bytes out of its socket.
    bool WaitForUnread(qint64 i_count)
    {
        return WaitFor([this, i_count] {
            return !mp_socket.isNull() && mp_socket->bytesAvailable() == i_count;
        });
    }

    // The parent is gone the way a broken message ends it: the connection closed, the server
    // told once, the store slot empty, the socket deleted.
    void ExpectParentDropped()
    {
        EXPECT_TRUE(mp_parent->WaitForDisconnected());
        EXPECT_TRUE(WaitFor([this] { return mp_socket.isNull(); }));
        EXPECT_FALSE(mp_dnet->HasParent());
        EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int> {1});
        EXPECT_EQ(DNetLogCount(QStringLiteral("Parent socket closed")), 1);
    }

    std::unique_ptr<RawPeer> mp_parent;
    QPointer<QTcpSocket> mp_socket;
    std::unique_ptr<SearchRecorder> mp_searches;
};

TEST_F(DNetReaderTest, SearchRequestIsEmitted)
{
    mp_parent->SendFrame(SearchBody("bob", 77, "blue train"));
    ASSERT_TRUE(mp_searches->WaitForCount(1));
    EXPECT_EQ(mp_searches->m_requests, (std::vector<SearchRequest> {{"bob", 77, "blue train"}}));
    EXPECT_TRUE(mp_dnet->HasParent());
}

TEST_F(DNetReaderTest, WrongMarkerIsIgnoredAndTheConnectionKept)
{
    mp_parent->SendFrame(BytesOf(Encode(
        static_cast<unsigned char>(3), 48u, std::string("bob"), 1u, std::string("wrong marker"))));
    mp_parent->SendFrame(SearchBody("bob", 2, "right marker"));
    ASSERT_TRUE(mp_searches->WaitForCount(1));

    // Messages are handled in order: the first was read and dropped before the second.
    EXPECT_EQ(mp_searches->m_requests, (std::vector<SearchRequest> {{"bob", 2, "right marker"}}));
    EXPECT_TRUE(mp_dnet->HasParent());
    EXPECT_FALSE(mp_socket.isNull());
    EXPECT_EQ(mp_socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int>());
}

TEST_F(DNetReaderTest, OtherCodesAreLoggedAndIgnored)
{
    mp_parent->SendFrame(BytesOf(Encode(static_cast<unsigned char>(4), 49u, 7u)));
    mp_parent->SendFrame(SearchBody("bob", 3, "after"));
    ASSERT_TRUE(mp_searches->WaitForCount(1));

    EXPECT_EQ(DNetLogCount(QStringLiteral("Received message from parent, code 4")), 1);
    EXPECT_EQ(mp_searches->m_requests, (std::vector<SearchRequest> {{"bob", 3, "after"}}));
    EXPECT_TRUE(mp_dnet->HasParent());
}

// A search request cut short at the given number of bytes of its body.
class DNetTruncatedTest : public DNetReaderTest, public ::testing::WithParamInterface<int>
{ };

TEST_P(DNetTruncatedTest, ClosesTheConnectionAndLosesTheParent)
{
    const QByteArray l_whole = SearchBody("bob", 9, "cut short");
    ASSERT_LT(GetParam(), l_whole.size());
    mp_parent->SendFrame(l_whole.left(GetParam()));

    ExpectParentDropped();
    EXPECT_TRUE(mp_searches->m_requests.empty());
    EXPECT_TRUE(Slot("dnet_parent_user").IsNull());
}

// After the code; inside the marker; inside the user; before the token; inside the text.
INSTANTIATE_TEST_SUITE_P(Cuts, DNetTruncatedTest, ::testing::Values(1, 3, 10, 12, 28));

TEST_F(DNetReaderTest, HundredByteMessageWaitsForAllOfItsBytes)
{
    const QByteArray l_body = SearchBody("carol", 11, std::string(78, 'x'));
    ASSERT_EQ(l_body.size(), 100);
    const QByteArray l_frame = Frame(l_body);

    mp_parent->SendRaw(l_frame.left(4 + 50));
    // The length is taken; the 50 body bytes stay in the socket.
    ASSERT_TRUE(WaitForUnread(50));
    EXPECT_TRUE(mp_searches->m_requests.empty());

    mp_parent->SendRaw(l_frame.mid(4 + 50, 49));
    ASSERT_TRUE(WaitForUnread(99));
    EXPECT_TRUE(mp_searches->m_requests.empty());

    mp_parent->SendRaw(l_frame.right(1));
    ASSERT_TRUE(mp_searches->WaitForCount(1));
    EXPECT_EQ(mp_searches->m_requests,
        (std::vector<SearchRequest> {{"carol", 11, std::string(78, 'x')}}));
    EXPECT_EQ(mp_socket->bytesAvailable(), 0);
}

TEST_F(DNetReaderTest, LengthSplitAcrossReadsIsJoined)
{
    const QByteArray l_frame = Frame(SearchBody("dave", 4, "split"));

    mp_parent->SendRaw(l_frame.left(2));
    ASSERT_TRUE(WaitForUnread(2));
    mp_parent->SendRaw(l_frame.mid(2, 5));
    // The length is complete now and taken; three body bytes wait.
    ASSERT_TRUE(WaitForUnread(3));
    EXPECT_TRUE(mp_searches->m_requests.empty());

    mp_parent->SendRaw(l_frame.mid(7));
    ASSERT_TRUE(mp_searches->WaitForCount(1));
    EXPECT_EQ(mp_searches->m_requests, (std::vector<SearchRequest> {{"dave", 4, "split"}}));
}

TEST_F(DNetReaderTest, SeveralFramesInOneWriteAreAllHandledInOrder)
{
    const QByteArray l_third = Frame(SearchBody("gus", 3, "three"));
    mp_parent->SendRaw(
        Frame(SearchBody("eve", 1, "one")) + Frame(SearchBody("fay", 2, "two")) + l_third.left(6));
    ASSERT_TRUE(mp_searches->WaitForCount(2));
    ASSERT_TRUE(WaitForUnread(2));
    EXPECT_EQ(mp_searches->m_requests,
        (std::vector<SearchRequest> {{"eve", 1, "one"}, {"fay", 2, "two"}}));

    mp_parent->SendRaw(l_third.mid(6));
    ASSERT_TRUE(mp_searches->WaitForCount(3));
    EXPECT_EQ(mp_searches->m_requests.back(), (SearchRequest {"gus", 3, "three"}));
}

TEST_F(DNetReaderTest, MessageOfTheLargestAllowedLengthIsDelivered)
{
    const std::string l_text(100000, 't');
    QByteArray l_body = SearchBody("hal", 12, l_text);
    l_body.append(QByteArray(DNetManager::MaxMessageLength - l_body.size(), '\0'));
    ASSERT_EQ(l_body.size(), DNetManager::MaxMessageLength);

    mp_parent->SendFrame(l_body);
    ASSERT_TRUE(WaitFor([this] { return mp_searches->m_requests.size() == 1; }, 10000));
    EXPECT_EQ(mp_searches->m_requests.front(), (SearchRequest {"hal", 12, l_text}));
    EXPECT_TRUE(mp_dnet->HasParent());
}

// A length the reader refuses before allocating anything.
class DNetBadLengthTest : public DNetReaderTest, public ::testing::WithParamInterface<qint32>
{ };

TEST_P(DNetBadLengthTest, ClosesTheConnectionAtOnce)
{
    // Only the length: a reader that accepted it would wait for the body and stay open.
    mp_parent->SendRaw(LengthBytes(GetParam()));

    ExpectParentDropped();
    EXPECT_EQ(DNetLogCount(QStringLiteral(
                  "Parent message length %1 out of bounds, closing parent connection")
                               .arg(GetParam())),
        1);
    EXPECT_TRUE(mp_searches->m_requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, DNetBadLengthTest,
    ::testing::Values(DNetManager::MaxMessageLength + 1, 0, -1, std::numeric_limits<qint32>::min(),
        std::numeric_limits<qint32>::max()));

TEST_F(DNetReaderTest, ANewParentDoesNotContinueTheOldParentsLength)
{
    // The old parent announces 100 bytes, sends 10 and goes away.
    mp_parent->SendRaw(LengthBytes(100) + QByteArray(10, 'z'));
    ASSERT_TRUE(WaitForUnread(10));
    mp_parent.reset();
    ASSERT_TRUE(WaitFor([this] { return !mp_dnet->HasParent(); }));
    EXPECT_EQ(NextNoParentFlag(), 1);

    std::unique_ptr<RawPeer> lp_bob = AttachParent("bob");
    ASSERT_TRUE(lp_bob);
    lp_bob->SendFrame(SearchBody("ivy", 21, "fresh start"));
    ASSERT_TRUE(mp_searches->WaitForCount(1));
    EXPECT_EQ(mp_searches->m_requests, (std::vector<SearchRequest> {{"ivy", 21, "fresh start"}}));
}

TEST_F(DNetReaderTest, BytesAfterALostParentAreNotRead)
{
    // The broken message comes with a whole good one behind it in the same write.
    mp_parent->SendRaw(LengthBytes(1) + QByteArray(1, '\3') + Frame(SearchBody("jo", 1, "late")));

    ExpectParentDropped();
    EXPECT_TRUE(mp_searches->m_requests.empty());
}
