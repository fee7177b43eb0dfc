#pragma once

#include <QString>

#include <map>
#include <string>
#include <vector>

// The data file of a client that has already been set up by hand: its login, its shared
// folders and who may see them, its user list with groups, rooms to join, an upload limit and
// downloads waiting in its queue, and a wish list. The file is written by the client's own managers
// and saver, so it holds exactly what the program itself would have saved.
class DataFileSeed
{
public:
    struct Share
    {
        std::string m_path;
        // Who sees it: everyone, everyone on the user list, or the members of these groups.
        enum class Access { Everyone, UserList, Groups } m_access = Access::Everyone;
        std::vector<std::string> m_groups;
    };
    struct Download
    {
        std::string m_user;
        // The remote folder as the owner's share list names it, and the file name in it.
        std::string m_remoteFolder;
        std::string m_fileName;
        long long m_size = 0;
    };

    std::string m_user;
    std::string m_password;
    int m_listeningPort = 2234;
    std::string m_downloadFolder;
    std::vector<Share> m_shares;
    // A user on the user list and the groups they are in (none is fine).
    std::map<std::string, std::vector<std::string>> m_userList;
    std::vector<std::string> m_autoJoinRooms;
    // Wish-list texts, searched a while after each login.
    std::vector<std::string> m_wishes;
    // KiB per second; 0 leaves uploads unlimited.
    int m_uploadLimit = 0;
    // Port mapping through UPnP at start-up ("yes"), off by default.
    bool m_upnp = false;
    std::vector<Download> m_downloads;

    void AddShare(const std::string& i_path, Share::Access i_access = Share::Access::Everyone,
        const std::vector<std::string>& i_groups = {})
    {
        m_shares.push_back(Share {i_path, i_access, i_groups});
    }

    // Replaces the file at i_path. Needs a QCoreApplication; uses the global store, which it
    // leaves empty.
    bool Write(const QString& i_path, QString& o_error) const;

    // Reads the seed from command-line arguments (see the tool's help); false with a message
    // on a malformed argument.
    bool Parse(const std::vector<std::string>& i_arguments, QString& o_error);
    // The arguments Parse reads back into this seed: for writing the file in another process,
    // so a process with a store of its own in use can seed others.
    std::vector<std::string> Arguments() const;
};
