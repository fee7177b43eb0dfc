#pragma once

#include "store/DataHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Item;
struct ConnectionInfo;

// Share-list replies already built, one per set of shared folders a user may see. Compressing a
// large share at level 9 takes seconds, so the bytes are kept until anything they show changes:
// a file, its folder, name, size or MP3 attributes, or which folders a "shared_folder" covers and
// who may see it. Users' group memberships need no watching: they only change which key a user
// asks for.
class ShareListCache : public DataHandler
{
public:
    // The visible "shared_folder" items in identity order.
    using Key = std::vector<Item*>;

    // The types of the share index and of the user list must exist.
    ShareListCache();

    // Null when nothing is kept for the key.
    const std::string* Find(const Key& i_key) const;
    void Store(const Key& i_key, std::string i_message);
    void Clear();
    std::size_t Size() const { return m_messages.size(); }
    // Changes whenever the kept lists are dropped: a list built from what the store held under
    // an earlier generation is out of date.
    std::uint64_t Generation() const { return m_generation; }

private:
    void OnConnectionChanged(ConnectionInfo& i_info);
    void OnSharedFolderRemoved(Item* ip_folder);

    std::map<Key, std::string> m_messages;
    std::uint64_t m_generation = 0;
};
