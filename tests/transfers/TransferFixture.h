#pragma once

#include "sharing/SharedFoldersManager.h"
#include "support/PeerFixture.h"
#include "transfers/TransferQueueManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>

// The transfer manager on the program's server connection, peer messenger and share index,
// logged in as "me" to a FakeServer; downloads go to a temporary folder.
class TransferFixture : public PeerFixture
{
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        mp_sharing = std::make_unique<SharedFoldersManager>();
        mp_transfers = std::make_unique<TransferQueueManager>();
        mp_transfers->SetTransferTimeoutForTesting(2000);
        SetSetting("download_folder", DownloadFolder().toUtf8());
        mp_transfers->DataLoaded();
    }
    void TearDown() override
    {
        mp_transfers.reset();
        mp_sharing.reset();
        PeerFixture::TearDown();
    }

    QString DownloadFolder() const { return m_folder.path() + QStringLiteral("/downloads"); }
    // A folder for files this client shares.
    QString ShareFolder() const { return m_folder.path() + QStringLiteral("/share"); }

    // The server reports the user's status: online (status 2) or offline (0).
    void SetOnline(const std::string& i_user, bool i_online = true)
    {
        m_fake.Send(Body(7u, i_user, i_online ? 2 : 0, static_cast<unsigned char>(0)));
        ASSERT_TRUE(WaitFor([&i_user, i_online] {
            ItemPtr l_user = d.GetType("user")->HasItem(i_user);
            return !l_user.IsNull() && l_user.IsConnected("is_online") == i_online;
        }));
    }

    // A file of the given size with varied bytes; returns its path.
    static QString MakeFile(const QString& i_path, qint64 i_size)
    {
        QDir().mkpath(QFileInfo(i_path).absolutePath());
        QFile l_file(i_path);
        EXPECT_TRUE(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray l_block(65536, '\0');
        for (int l_index = 0; l_index < l_block.size(); ++l_index) {
            l_block[l_index] = static_cast<char>((l_index * 131 + 7) % 251);
        }
        for (qint64 l_left = i_size; l_left > 0; l_left -= l_block.size()) {
            l_file.write(l_block.constData(), std::min<qint64>(l_left, l_block.size()));
        }
        return i_path;
    }

    static QByteArray Sha256(const QString& i_path)
    {
        QFile l_file(i_path);
        if (!l_file.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        QCryptographicHash l_hash(QCryptographicHash::Sha256);
        l_hash.addData(&l_file);
        return l_hash.result().toHex();
    }

    static std::string StatusOf(Item* ip_entry, const char* ip_statusType)
    {
        return ItemPtr(ip_entry).HasItem(ip_statusType).AsString();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SharedFoldersManager> mp_sharing;
    std::unique_ptr<TransferQueueManager> mp_transfers;
};
