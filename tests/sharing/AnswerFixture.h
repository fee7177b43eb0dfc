#pragma once

#include "SharedFoldersFixture.h"

#include "sharing/MP3Scanner.h"
#include "store/Settings.h"
#include "stream/FileInfo.h"
#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "support/RawPeer.h"

#include <QByteArray>
#include <QtEndian>
#include <initializer_list>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// A record as the tests expect it on the wire.
inline FileInfo Record(const std::string& i_name, long long i_size,
    const std::string& i_extension = std::string(),
    std::vector<AttributeMap::Attribute> i_attributes = {})
{
    FileInfo l_info(i_name, i_size);
    l_info.m_attributes.m_extension = i_extension;
    l_info.m_attributes.m_attributes = std::move(i_attributes);
    return l_info;
}

// What a peer must receive: the code as it is, then the body as zlib's compress2 makes it at
// level 9 (the stream does not depend on the room offered, so any large enough buffer will do).
inline QByteArray ExpectedMessage(unsigned int i_code, const MemStream& i_body)
{
    const QByteArray l_body = BytesOf(i_body);
    uLongf l_length = compressBound(static_cast<uLong>(l_body.size()));
    std::vector<Bytef> l_compressed(l_length);
    EXPECT_EQ(compress2(l_compressed.data(), &l_length,
                  reinterpret_cast<const Bytef*>(l_body.constData()),
                  static_cast<uLong>(l_body.size()), 9),
        Z_OK);
    QByteArray l_message(4, '\0');
    qToLittleEndian<quint32>(i_code, l_message.data());
    l_message.append(
        reinterpret_cast<const char*>(l_compressed.data()), static_cast<int>(l_length));
    return l_message;
}

// A search-result message taken apart field by field.
struct SearchReply
{
    std::string m_user;
    unsigned int m_token = 0;
    std::vector<FileInfo> m_files;
    unsigned char m_freeSlot = 0;
    unsigned int m_speed = 0;
    unsigned int m_queued = 0;
    unsigned int m_trailingCount = 99;

    std::vector<std::string> Names() const
    {
        std::vector<std::string> l_names;
        for (const FileInfo& l_file : m_files) {
            l_names.push_back(l_file.m_fileName);
        }
        return l_names;
    }
};

// False unless the message is code 9 with a whole zlib stream holding exactly the fields.
inline bool ParseSearchReply(const QByteArray& i_message, SearchReply& o_reply)
{
    MemStream l_body;
    return CodeOf(i_message) == 9 && InflateBody(i_message, l_body) && Read(l_body, o_reply.m_user)
        && Read(l_body, o_reply.m_token) && Read(l_body, o_reply.m_files)
        && Read(l_body, o_reply.m_freeSlot) && Read(l_body, o_reply.m_speed)
        && Read(l_body, o_reply.m_queued) && Read(l_body, o_reply.m_trailingCount)
        && l_body.GetPendingReadLength() == 0;
}

using FolderList = std::map<std::string, std::vector<FileInfo>>;

// A share list (code 5) taken apart: folders in the order sent, each with its records. False
// unless it ends with the trailing zero and nothing after it.
inline bool ParseShareList(const QByteArray& i_message, FolderList& o_folders,
    std::vector<std::string>* op_order = nullptr)
{
    MemStream l_body;
    unsigned int l_count = 0;
    if (CodeOf(i_message) != 5 || !InflateBody(i_message, l_body) || !Read(l_body, l_count)) {
        return false;
    }
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        std::string l_folder;
        std::vector<FileInfo> l_files;
        if (!Read(l_body, l_folder) || !Read(l_body, l_files)) {
            return false;
        }
        if (op_order) {
            op_order->push_back(l_folder);
        }
        o_folders[l_folder] = l_files;
    }
    unsigned int l_trailing = 99;
    return Read(l_body, l_trailing) && l_trailing == 0 && l_body.GetPendingReadLength() == 0;
}

// A sharing manager with shares of every kind of access, the settings types and the user
// name "me". Files are never sent to the MP3 scanner: tests set audio attributes themselves.
class AnswerFixture : public SharingTest
{
protected:
    void SetUp() override
    {
        SharingTest::SetUp();
        QObject::disconnect(mp_manager.get(), &SharedFoldersManager::MP3ScanRequired,
            mp_manager->GetScanner(), nullptr);
        CreateSettingsTypes();
        SetSetting("username", "me");
    }

    Item* PublicShare(const std::string& i_relative)
    {
        Item* lp_share = Share(i_relative);
        lp_share->NewItem("shared_public");
        return lp_share;
    }
    Item* UserListShare(const std::string& i_relative)
    {
        Item* lp_share = Share(i_relative);
        lp_share->NewItem("shared_userlist");
        return lp_share;
    }
    Item* GroupShare(const std::string& i_relative, const std::string& i_group)
    {
        Item* lp_share = Share(i_relative);
        lp_share->Connect(d.GetType("user_list_group")->GetItem(i_group));
        return lp_share;
    }
    // A user in the local user list, member of the groups.
    static ItemPtr ListUser(const std::string& i_name, std::initializer_list<const char*> i_groups)
    {
        ItemPtr l_listed = d.GetType("user")->GetItem(i_name)->NewItem("in_user_list");
        for (const char* lp_group : i_groups) {
            l_listed.Connect(d.GetType("user_list_group")->GetItem(lp_group));
        }
        return l_listed;
    }

    // What the MP3 scanner would leave on a file: a bit rate and/or a mode, when given.
    void SetAudio(const std::string& i_relative, int i_bitrate, const char* ip_mode)
    {
        ItemPtr l_file = File(i_relative);
        ASSERT_FALSE(l_file.IsNull()) << i_relative;
        if (i_bitrate > 0) {
            l_file.Connect(d.GetType("bitrate")->GetItem(i_bitrate));
        }
        if (ip_mode) {
            l_file.Connect(d.GetType("bitrate_mode")->GetItem(ip_mode));
        }
    }

    // A file of that size that takes no room on disk.
    void MakeSparseFile(const std::string& i_relative, long long i_size)
    {
        MakeFile(i_relative, 0);
        ASSERT_EQ(::truncate(Path(i_relative).c_str(), static_cast<off_t>(i_size)), 0);
    }

    // The path of a file or folder as peers write it.
    std::string Remote(const std::string& i_relative) const
    {
        std::string l_path = Path(i_relative);
        for (char& l_char : l_path) {
            l_char = l_char == '/' ? '\\' : l_char;
        }
        return l_path;
    }

    QByteArray SearchMessage(
        const std::string& i_user, unsigned int i_token, const std::string& i_text)
    {
        MemStream l_message;
        return mp_manager->BuildSearchReply(i_user, i_token, i_text, l_message) ? BytesOf(l_message)
                                                                                : QByteArray();
    }

    QByteArray ShareList(const std::string& i_user)
    {
        return BytesOf(mp_manager->GetSharedFilesMessage(i_user));
    }

    LogRecorder m_log;
};

inline constexpr long long kHugeSize = 5LL * 1024 * 1024 * 1024 + 7;
