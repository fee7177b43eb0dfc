/*
 * Keeps finished share-list replies, one per list of visible "shared_folder" items, until the
 * store changes anything they show. The constructor subscribes to links made or broken between the
 * watched type pairs, and to the removal of shared folders. Each of these events calls Clear,
 * which empties the map and advances the generation, so every reply is built again from the
 * current store. Store keeps the map bounded by emptying it when it is full.
 */
#include "sharing/ShareListCache.h"

#include "store/Data.h"

namespace {

// More distinct visibilities than this means groups are used heavily; starting over keeps the
// memory bounded without tracking use.
constexpr std::size_t kMaxMessages = 16;

} // namespace

ShareListCache::ShareListCache()
{
    // Pairs of types whose link, made or broken in either direction, can change a reply.
    const std::pair<const char*, const char*> l_watched[] = {
        {"shared_folder", "shared_file_folder"},
        {"shared_folder", "shared_public"},
        {"shared_folder", "shared_userlist"},
        {"shared_folder", "user_list_group"},
        {"shared_file", "shared_file_folder"},
        {"shared_file", "shared_file_name"},
        {"shared_file", "shared_file_size"},
        {"shared_file", "bitrate"},
        {"shared_file", "bitrate_mode"},
    };
    for (const auto& l_pair : l_watched) {
        Type* lp_a = d.GetType(l_pair.first);
        Type* lp_b = d.GetType(l_pair.second);
        d.AddConnectionEventHandler(lp_a, lp_b,
            Track(new EventHandler<ShareListCache, ConnectionInfo&>(
                this, &ShareListCache::OnConnectionChanged)));
        d.AddDisconnectionEventHandler(lp_a, lp_b,
            Track(new EventHandler<ShareListCache, ConnectionInfo&>(
                this, &ShareListCache::OnConnectionChanged)));
    }
    // Keys hold item addresses: a removed folder's address may come back as another folder.
    d.GetType("shared_folder")
        ->m_itemRemoved.Add(Track(
            new EventHandler<ShareListCache, Item*>(this, &ShareListCache::OnSharedFolderRemoved)));
}

const std::string* ShareListCache::Find(const Key& i_key) const
{
    auto l_found = m_messages.find(i_key);
    // The pointer stays valid only until the next Store or Clear, since either may empty the map.
    return l_found == m_messages.end() ? nullptr : &l_found->second;
}

void ShareListCache::Store(const Key& i_key, std::string i_message)
{
    // With 16 keys kept, storing a 17th empties the map first, so it never holds more than 16.
    // Storing a key already present at 16 also empties it, leaving one entry.
    if (m_messages.size() >= kMaxMessages) {
        m_messages.clear();
    }
    m_messages[i_key] = std::move(i_message);
}

void ShareListCache::Clear()
{
    m_messages.clear();
    // Store's capacity clear leaves the generation alone: those lists were not out of date.
    ++m_generation;
}

void ShareListCache::OnConnectionChanged(ConnectionInfo&)
{
    Clear();
}

void ShareListCache::OnSharedFolderRemoved(Item*)
{
    Clear();
}
