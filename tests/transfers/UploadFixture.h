#pragma once

#include "TransferFixture.h"

#include "stream/MessageFields.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

// Another user downloading from this client, played by hand: a messaging connection to this
// client, and a listening port the server hands out for the file connection.
struct RawDownloader
{
    std::string m_name;
    RawListener m_listener;
    std::unique_ptr<RawPeer> mp_messaging;
};

// A transfer request (code 40) as the downloader reads it.
struct TransferRequest
{
    bool m_read = false;
    quint32 m_direction = 0;
    quint32 m_token = 0;
    std::string m_path;
    long long m_size = -1;
};

// The upload side of the transfer manager, with shared folders in a temporary folder and raw
// downloaders asking for their files over loopback.
class UploadFixture : public TransferFixture
{
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        mp_sharing->Init();
    }

    static const QString& Category()
    {
        static const QString l_category = QStringLiteral("Transfer Queue");
        return l_category;
    }

    QString Folder(const char* ip_name) const { return ShareFolder() + QLatin1Char('/') + ip_name; }

    // A shared folder open to everybody, or to the members of a group; make its files first.
    Item* Share(const QString& i_folder, const char* ip_group = nullptr)
    {
        QDir().mkpath(i_folder);
        Item* lp_folder = d.GetType("shared_folder")->GetItem(i_folder.toUtf8());
        if (ip_group) {
            lp_folder->Connect(d.GetType("user_list_group")->GetItem(ip_group));
        } else {
            lp_folder->NewItem("shared_public");
        }
        EXPECT_TRUE(mp_sharing->WaitForIndex(20000));
        return lp_folder;
    }

    // Puts the user in the local user list, in the group.
    static void MakeMember(const std::string& i_user, const char* ip_group)
    {
        d.GetType("user")
            ->GetItem(i_user)
            ->NewItem("in_user_list")
            ->Connect(d.GetType("user_list_group")->GetItem(ip_group));
    }

    // A local path as a downloader writes it.
    static std::string Remote(const QString& i_local)
    {
        std::string l_path = i_local.toStdString();
        std::replace(l_path.begin(), l_path.end(), '/', '\\');
        return l_path;
    }

    // The downloader connects for messaging; the server knows its listening port and reports
    // it online or offline.
    std::unique_ptr<RawDownloader> Downloader(const std::string& i_name, bool i_online = true)
    {
        auto lp_downloader = std::make_unique<RawDownloader>();
        lp_downloader->m_name = i_name;
        AnswerAddress(i_name, lp_downloader->m_listener.Port());
        SetOnline(i_name, i_online);
        lp_downloader->mp_messaging = IncomingPeer(i_name);
        EXPECT_TRUE(WaitForMessaging(i_name));
        return lp_downloader;
    }

    static ItemPtr Entry(const std::string& i_user, const QString& i_local)
    {
        ItemPtr l_user = User(i_user);
        ItemPtr l_file = sharedFoldersManager->GetSharedFileItem(i_local.toStdString());
        if (l_user.IsNull() || l_file.IsNull()) {
            return ItemPtr();
        }
        return d.GetItem(l_user, l_file, "upload_entry");
    }
    static std::string Status(const std::string& i_user, const QString& i_local)
    {
        return StatusOf(Entry(i_user, i_local), "upload_entry_status");
    }
    static bool WaitForStatus(
        const std::string& i_user, const QString& i_local, const std::string& i_status)
    {
        return WaitFor([&] { return Status(i_user, i_local) == i_status; });
    }
    static long long OrderOf(ItemPtr i_entry) { return i_entry.HasItem("upload_order").AsInt64(); }

    // Sends a queue request and waits until the manager has handled it.
    void Queue(RawDownloader& io_downloader, const std::string& i_remote)
    {
        const int l_before
            = m_log.Texts(Category()).filter(QStringLiteral("Queue upload requested by ")).size();
        io_downloader.mp_messaging->Send(43u, i_remote);
        EXPECT_TRUE(WaitFor([&] {
            return m_log.Texts(Category())
                       .filter(QStringLiteral("Queue upload requested by "))
                       .size()
                > l_before;
        }));
    }

    static TransferRequest ReadTransferRequest(RawDownloader& io_downloader)
    {
        TransferRequest l_request;
        MemStream l_body = StreamOf(io_downloader.mp_messaging->ReadFrameWithCode(40));
        unsigned int l_code = 0;
        l_request.m_read = ReadFields(l_body, l_code, l_request.m_direction, l_request.m_token,
            l_request.m_path, l_request.m_size);
        return l_request;
    }
    static void Answer(RawDownloader& io_downloader, quint32 i_token, bool i_accept)
    {
        if (i_accept) {
            io_downloader.mp_messaging->Send(41u, i_token, static_cast<unsigned char>(1));
        } else {
            io_downloader.mp_messaging->Send(
                41u, i_token, static_cast<unsigned char>(0), std::string("Cancelled"));
        }
    }

    // The path of the next upload-failed notice (code 46), empty when none arrives.
    static std::string ReadUploadFailed(RawDownloader& io_downloader, int i_milliseconds = 3000)
    {
        MemStream l_body
            = StreamOf(io_downloader.mp_messaging->ReadFrameWithCode(46, i_milliseconds));
        unsigned int l_code = 0;
        std::string l_path;
        return ReadFields(l_body, l_code, l_path) ? l_path : std::string();
    }
    // The path and reason of the next denial (code 50).
    static std::pair<std::string, std::string> ReadUploadDenied(RawDownloader& io_downloader)
    {
        MemStream l_body = StreamOf(io_downloader.mp_messaging->ReadFrameWithCode(50));
        unsigned int l_code = 0;
        std::pair<std::string, std::string> l_denial;
        ReadFields(l_body, l_code, l_denial.first, l_denial.second);
        return l_denial;
    }

    // The file connection this client opens to the downloader's listening port.
    static std::unique_ptr<RawPeer> AcceptFileConnection(RawDownloader& io_downloader)
    {
        std::unique_ptr<RawPeer> lp_file = io_downloader.m_listener.Accept();
        if (lp_file) {
            EXPECT_TRUE(lp_file->ExpectInit("me", "F"));
        }
        return lp_file;
    }

    // Reads the token and asks for the bytes from the offset on.
    static void AskForOffset(RawPeer& io_file, quint32 i_token, qint64 i_offset)
    {
        const QByteArray l_token = io_file.TakeRaw(4);
        EXPECT_EQ(l_token.size(), 4);
        if (l_token.size() == 4) {
            EXPECT_EQ(qFromLittleEndian<quint32>(l_token.constData()), i_token);
        }
        char l_offset[8];
        qToLittleEndian<qint64>(i_offset, l_offset);
        io_file.SendRaw(QByteArray(l_offset, sizeof l_offset));
    }
    // The same, then reads what follows the offset, up to the count.
    static QByteArray Receive(RawPeer& io_file, quint32 i_token, qint64 i_offset, qint64 i_count)
    {
        AskForOffset(io_file, i_token, i_offset);
        return io_file.TakeRaw(static_cast<int>(i_count), 20000);
    }

    // A whole upload the way a downloader runs it: the transfer request is accepted, the bytes
    // from the offset are read and the connection is closed. Returns the bytes.
    QByteArray UploadWhole(
        RawDownloader& io_downloader, const QString& i_local, qint64 i_offset = 0)
    {
        const TransferRequest l_request = ReadTransferRequest(io_downloader);
        EXPECT_TRUE(l_request.m_read);
        Answer(io_downloader, l_request.m_token, true);
        std::unique_ptr<RawPeer> lp_file = AcceptFileConnection(io_downloader);
        if (!lp_file) {
            ADD_FAILURE() << "no file connection";
            return QByteArray();
        }
        const QByteArray l_bytes
            = Receive(*lp_file, l_request.m_token, i_offset, QFileInfo(i_local).size() - i_offset);
        lp_file->Socket()->disconnectFromHost();
        EXPECT_TRUE(WaitForStatus(io_downloader.m_name, i_local, "complete"));
        return l_bytes;
    }

    static QByteArray Sha256Of(const QByteArray& i_bytes)
    {
        return QCryptographicHash::hash(i_bytes, QCryptographicHash::Sha256).toHex();
    }

    // How many descriptors of this process have the file open.
    static int OpenDescriptorsOf(const QString& i_path)
    {
        const QString l_target = QFileInfo(i_path).canonicalFilePath();
        int l_count = 0;
        const QDir l_descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString& l_name :
            l_descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(l_descriptors.filePath(l_name)).symLinkTarget() == l_target) {
                ++l_count;
            }
        }
        return l_count;
    }

    // Moves the manager's clock by hand, from a whole second on.
    void UseTestClock()
    {
        m_now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        mp_transfers->SetClockForTesting([this] { return m_now; });
    }

    int CountLog(const QString& i_text) const { return m_log.Texts(Category()).count(i_text); }

    QDateTime m_now;
};
