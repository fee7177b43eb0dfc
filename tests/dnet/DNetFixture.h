#pragma once

#include "dnet/DNetManager.h"
#include "support/PeerFixture.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The program's server connection, peer messenger and distributed network manager, logged in
// as "me" to a FakeServer; raw listeners play the candidate parents the server offers.
class DNetFixture : public PeerFixture
{
protected:
    static constexpr quint32 Loopback = 0x7F000001u;

    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        mp_dnet = std::make_unique<DNetManager>();
    }
    void TearDown() override
    {
        mp_dnet.reset();
        PeerFixture::TearDown();
    }

    // The server's possible-parents message (code 102): every user on loopback at its port.
    void OfferParents(const std::vector<std::pair<std::string, quint16>>& i_parents)
    {
        MemStream l_body;
        Write(l_body, 102u);
        Write(l_body, static_cast<unsigned int>(i_parents.size()));
        for (const auto& l_parent : i_parents) {
            Write(l_body, l_parent.first);
            Write(l_body, Loopback);
            Write(l_body, static_cast<int>(l_parent.second));
        }
        m_fake.Send(BytesOf(l_body));
    }

    // The flag of the next "no parent" message the client sent (1 = no parent), -1 when none
    // arrives.
    int NextNoParentFlag()
    {
        MemStream l_message = ServerMessage(71);
        unsigned char l_flag = 0;
        return Read(l_message, l_flag) ? l_flag : -1;
    }

    // The flags of every "no parent" message the client sends before a room list request made
    // now: what it told the server up to this moment, in order.
    std::vector<int> NoParentFlagsSentSoFar()
    {
        std::vector<int> l_flags;
        mp_server->GetRoomList();
        for (;;) {
            QByteArray l_body = m_fake.ReadFrame();
            EXPECT_FALSE(l_body.isEmpty()) << "the room list request never arrived";
            if (l_body.isEmpty() || CodeOf(l_body) == 64) {
                return l_flags;
            }
            if (CodeOf(l_body) == 71) {
                l_flags.push_back(l_body.size() == 5 ? static_cast<unsigned char>(l_body[4]) : -1);
            }
        }
    }

    // A candidate parent the client has attached to the real way: offered by the server,
    // connected to directly with a "D" init, and accepted. Its announcement to the server is
    // consumed.
    std::unique_ptr<RawPeer> AttachParent(const std::string& i_user)
    {
        RawListener l_listener;
        OfferParents({{i_user, l_listener.Port()}});
        std::unique_ptr<RawPeer> lp_parent = l_listener.Accept();
        EXPECT_TRUE(lp_parent) << i_user << " was never connected to";
        if (!lp_parent) {
            return nullptr;
        }
        EXPECT_TRUE(lp_parent->ExpectInit("me", "D"));
        EXPECT_TRUE(WaitFor([this, &i_user] { return ParentUser() == i_user; }));
        EXPECT_EQ(NextNoParentFlag(), 0);
        return lp_parent;
    }

    static ItemPtr Slot(const char* ip_name)
    {
        return d.GetType("dnet_global")->HasItem(ip_name).GetItem("dnet_value");
    }
    static std::string ParentUser() { return Slot("dnet_parent_user").AsString(); }
    // This client's end of the parent connection, as the store holds it.
    static QTcpSocket* ParentSocket() { return Slot("dnet_parent_socket").AsPointer<QTcpSocket>(); }

    // A search request body as a parent sends it.
    static QByteArray SearchBody(
        const std::string& i_user, quint32 i_token, const std::string& i_text)
    {
        return BytesOf(Encode(static_cast<unsigned char>(3), 49u, i_user, i_token, i_text));
    }

    int LogCount(const QString& i_category, const QString& i_text) const
    {
        return m_log.Texts(i_category).count(i_text);
    }
    int DNetLogCount(const QString& i_text) const
    {
        return LogCount(QStringLiteral("Distributed Network"), i_text);
    }

    std::unique_ptr<DNetManager> mp_dnet;
};

// One search request as the manager emitted it.
struct SearchRequest
{
    std::string m_user;
    quint32 m_token = 0;
    std::string m_text;
    bool operator==(const SearchRequest& i_other) const
    {
        return m_user == i_other.m_user && m_token == i_other.m_token && m_text == i_other.m_text;
    }
};

inline std::ostream& operator<<(std::ostream& io_stream, const SearchRequest& i_request)
{
    return io_stream << i_request.m_user << "/" << i_request.m_token << "/" << i_request.m_text;
}

// Records the manager's search requests in order.
class SearchRecorder
{
public:
    explicit SearchRecorder(DNetManager* ip_manager)
    {
        QObject::connect(ip_manager, &DNetManager::DNetSearchRequest, &m_context,
            [this](std::string i_user, quint32 i_token, std::string i_text) {
                m_requests.push_back({i_user, i_token, i_text});
            });
    }
    bool WaitForCount(std::size_t i_count)
    {
        return WaitFor([this, i_count] { return m_requests.size() >= i_count; });
    }
    std::vector<SearchRequest> m_requests;

private:
    QObject m_context;
};
