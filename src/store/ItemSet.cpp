/*
 * Keeps a set of Item pointers sorted in address order (std::less<Item*>), held in one of three
 * forms. A single member sits directly in m_one with capacity 0, up to 256 members fill a sorted
 * heap array, and more are spread over a vector of sorted chunks of at most 512 each, marked by
 * capacity kChunked. insert moves a set to larger forms and erase back to smaller ones; begin, end
 * and find describe a position as a chunk plus a pointer into it. The second half builds set
 * algebra over item connections on top of AssignSorted, plus stable sorting of members by value or
 * by a partner's value.
 */
#include "store/ItemSet.h"

#include "store/Data.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <map>

namespace {

// An array grows up to this many members before the set switches to chunks.
constexpr std::uint32_t kArrayMax = 256;
// A chunk holds at most this many members; a full chunk is split in two.
constexpr std::size_t kChunkMax = 512;
// A chunked set that shrinks below this size goes back to one array.
constexpr std::uint32_t kBackToArray = 64;

// std::less gives a total order over any pointers, which the built-in < does not promise for
// unrelated objects.
std::less<Item*> g_less;

} // namespace

ItemSet::ItemSet() noexcept
    : m_one(nullptr)
{ }

ItemSet::ItemSet(std::initializer_list<Item*> i_items)
    : m_one(nullptr)
{
    for (Item* lp_item : i_items) {
        insert(lp_item);
    }
}

ItemSet::ItemSet(const ItemSet& i_other)
    : m_one(nullptr)
{
    CopyFrom(i_other);
}

// Takes over the storage and leaves the source empty, in the single-member form.
ItemSet::ItemSet(ItemSet&& io_other) noexcept
    : m_size(io_other.m_size)
    , m_capacity(io_other.m_capacity)
    , m_one(io_other.m_one)
{
    io_other.m_size = 0;
    io_other.m_capacity = 0;
    io_other.m_one = nullptr;
}

ItemSet& ItemSet::operator=(const ItemSet& i_other)
{
    // Without this check Release would free the storage being copied.
    if (this != &i_other) {
        Release();
        CopyFrom(i_other);
    }
    return *this;
}

ItemSet& ItemSet::operator=(ItemSet&& io_other) noexcept
{
    if (this != &io_other) {
        Release();
        // After Release this set is empty, so the swap leaves io_other empty too.
        swap(io_other);
    }
    return *this;
}

ItemSet::~ItemSet()
{
    Release();
}

void ItemSet::swap(ItemSet& io_other) noexcept
{
    std::swap(m_size, io_other.m_size);
    std::swap(m_capacity, io_other.m_capacity);
    std::swap(m_one, io_other.m_one);
}

void ItemSet::Release()
{
    // Frees whichever form is held; the single-member form owns nothing. The set ends empty in
    // that form.
    if (IsChunked()) {
        delete mp_chunks;
    } else if (!IsInline()) {
        delete[] mp_array;
    }
    m_size = 0;
    m_capacity = 0;
    m_one = nullptr;
}

void ItemSet::CopyFrom(const ItemSet& i_other)
{
    if (i_other.IsChunked()) {
        mp_chunks = new Chunks(*i_other.mp_chunks);
        m_capacity = kChunked;
    } else if (i_other.IsInline()) {
        m_one = i_other.m_one;
        m_capacity = 0;
    } else {
        // The copy gets room for exactly the members, but at least two slots; its next insert
        // grows it.
        m_capacity = std::max<std::uint32_t>(i_other.m_size, 2);
        mp_array = new Item*[m_capacity];
        std::memcpy(mp_array, i_other.mp_array, i_other.m_size * sizeof(Item*));
    }
    m_size = i_other.m_size;
}

ItemSet::const_iterator ItemSet::begin() const
{
    const_iterator l_iterator;
    // An empty set returns default iterators, so begin equals end.
    if (m_size == 0) {
        return l_iterator;
    }
    if (IsChunked()) {
        const Chunks& l_chunks = *mp_chunks;
        l_iterator.mp_chunk = &l_chunks.front();
        l_iterator.mp_lastChunk = &l_chunks.back();
        l_iterator.mp_current = l_chunks.front().data();
        l_iterator.mp_chunkEnd = l_iterator.mp_current + l_chunks.front().size();
    } else {
        // The single member is read in place through &m_one, so one member needs no heap storage.
        l_iterator.mp_current = IsInline() ? &m_one : mp_array;
        l_iterator.mp_chunkEnd = l_iterator.mp_current + m_size;
    }
    return l_iterator;
}

ItemSet::const_iterator ItemSet::end() const
{
    const_iterator l_iterator;
    if (m_size == 0) {
        return l_iterator;
    }
    if (IsChunked()) {
        const Chunk& l_last = mp_chunks->back();
        l_iterator.mp_chunk = l_iterator.mp_lastChunk = &l_last;
        // End sits just past the last member of the last chunk.
        l_iterator.mp_current = l_iterator.mp_chunkEnd = l_last.data() + l_last.size();
    } else {
        l_iterator.mp_current = l_iterator.mp_chunkEnd = (IsInline() ? &m_one : mp_array) + m_size;
    }
    return l_iterator;
}

std::size_t ItemSet::ChunkFor(Item* ip_item) const
{
    // The first chunk whose last member is not below the item; the last chunk when none is.
    const Chunks& l_chunks = *mp_chunks;
    std::size_t l_low = 0;
    // Chunk mode holds at least 64 members, because erase returns to an array below that, so there
    // is always a chunk here. With chunks ending at 10, 20 and 30, item 15 picks the second chunk
    // and item 35 the third.
    std::size_t l_high = l_chunks.size() - 1;
    while (l_low < l_high) {
        std::size_t l_middle = (l_low + l_high) / 2;
        if (g_less(l_chunks[l_middle].back(), ip_item)) {
            l_low = l_middle + 1;
        } else {
            l_high = l_middle;
        }
    }
    return l_low;
}

ItemSet::const_iterator ItemSet::find(Item* ip_item) const
{
    if (m_size == 0) {
        return end();
    }
    if (IsInline()) {
        return m_one == ip_item ? begin() : end();
    }
    if (!IsChunked()) {
        Item** lp_end = mp_array + m_size;
        Item** lp_found = std::lower_bound(mp_array, lp_end, ip_item, g_less);
        if (lp_found == lp_end || *lp_found != ip_item) {
            return end();
        }
        const_iterator l_iterator;
        l_iterator.mp_current = lp_found;
        l_iterator.mp_chunkEnd = lp_end;
        return l_iterator;
    }
    std::size_t l_index = ChunkFor(ip_item);
    const Chunk& l_chunk = (*mp_chunks)[l_index];
    auto l_found = std::lower_bound(l_chunk.begin(), l_chunk.end(), ip_item, g_less);
    if (l_found == l_chunk.end() || *l_found != ip_item) {
        return end();
    }
    const_iterator l_iterator;
    l_iterator.mp_chunk = &l_chunk;
    l_iterator.mp_lastChunk = &mp_chunks->back();
    l_iterator.mp_current = &*l_found;
    l_iterator.mp_chunkEnd = l_chunk.data() + l_chunk.size();
    return l_iterator;
}

bool ItemSet::contains(Item* ip_item) const
{
    if (m_size == 0) {
        return false;
    }
    if (IsInline()) {
        return m_one == ip_item;
    }
    if (!IsChunked()) {
        return std::binary_search(mp_array, mp_array + m_size, ip_item, g_less);
    }
    const Chunk& l_chunk = (*mp_chunks)[ChunkFor(ip_item)];
    return std::binary_search(l_chunk.begin(), l_chunk.end(), ip_item, g_less);
}

std::pair<ItemSet::const_iterator, bool> ItemSet::insert(Item* ip_item)
{
    if (IsInline()) {
        if (m_size == 0) {
            m_one = ip_item;
            m_size = 1;
            return {begin(), true};
        }
        if (m_one == ip_item) {
            return {begin(), false};
        }
        Item* lp_one = m_one;
        // A second distinct member moves the set to a heap array of four, with the two members in
        // order.
        mp_array = new Item*[4];
        m_capacity = 4;
        mp_array[0] = g_less(lp_one, ip_item) ? lp_one : ip_item;
        mp_array[1] = g_less(lp_one, ip_item) ? ip_item : lp_one;
        m_size = 2;
        // The iterator is looked up again because the member's storage has just changed.
        return {find(ip_item), true};
    }
    if (!IsChunked()) {
        Item** lp_end = mp_array + m_size;
        Item** lp_position = std::lower_bound(mp_array, lp_end, ip_item, g_less);
        if (lp_position != lp_end && *lp_position == ip_item) {
            return {find(ip_item), false};
        }
        if (m_size < m_capacity) {
            // Room is left: shift the tail up one slot and place the member.
            std::memmove(lp_position + 1, lp_position, (lp_end - lp_position) * sizeof(Item*));
            *lp_position = ip_item;
            ++m_size;
            return {find(ip_item), true};
        }
        if (m_capacity < kArrayMax) {
            // Capacity doubles up to 256: 4, 8, 16 and so on up to 256.
            std::uint32_t l_capacity = std::min(m_capacity * 2, kArrayMax);
            Item** lp_array = new Item*[l_capacity];
            std::size_t l_before = lp_position - mp_array;
            std::memcpy(lp_array, mp_array, l_before * sizeof(Item*));
            lp_array[l_before] = ip_item;
            std::memcpy(lp_array + l_before + 1, lp_position, (m_size - l_before) * sizeof(Item*));
            delete[] mp_array;
            mp_array = lp_array;
            m_capacity = l_capacity;
            ++m_size;
            return {find(ip_item), true};
        }
        // A full array of 256 becomes one chunk, and the insert continues in chunk form below.
        ToChunks();
    }

    Chunks& l_chunks = *mp_chunks;
    std::size_t l_index = ChunkFor(ip_item);
    Chunk* lp_chunk = &l_chunks[l_index];
    auto l_position = std::lower_bound(lp_chunk->begin(), lp_chunk->end(), ip_item, g_less);
    if (l_position != lp_chunk->end() && *l_position == ip_item) {
        return {find(ip_item), false};
    }
    // A full chunk is handled, in this order, by starting a new last chunk, passing one member to
    // the previous or next chunk, or splitting.
    if (lp_chunk->size() >= kChunkMax) {
        if (l_position == lp_chunk->end() && l_index + 1 == l_chunks.size()) {
            // Appending in increasing order is the common case: start a new chunk, keep the
            // full one full.
            l_chunks.emplace_back();
            l_chunks.back().reserve(kChunkMax);
            l_chunks.back().push_back(ip_item);
            ++m_size;
            return {find(ip_item), true};
        }
        // A neighbour with room takes one member instead, so chunks stay nearly full when
        // members arrive in no particular order (a split leaves two half-empty chunks).
        if (l_index > 0 && l_chunks[l_index - 1].size() < kChunkMax) {
            Chunk& l_previous = l_chunks[l_index - 1];
            // ChunkFor chose this chunk, so the item is above every member of the previous one. An
            // item below this chunk's front can end the previous chunk. Otherwise this chunk's
            // front moves back there and the item is inserted here.
            if (g_less(ip_item, lp_chunk->front())) {
                l_previous.push_back(ip_item);
            } else {
                l_previous.push_back(lp_chunk->front());
                lp_chunk->erase(lp_chunk->begin());
                lp_chunk->insert(
                    std::lower_bound(lp_chunk->begin(), lp_chunk->end(), ip_item, g_less), ip_item);
            }
            ++m_size;
            return {find(ip_item), true};
        }
        if (l_index + 1 < l_chunks.size() && l_chunks[l_index + 1].size() < kChunkMax) {
            Chunk& l_next = l_chunks[l_index + 1];
            if (l_position == lp_chunk->end()) {
                l_next.insert(l_next.begin(), ip_item);
            } else {
                // The last member moves to the front of the next chunk, which holds only larger
                // members, and the item takes its place in order.
                l_next.insert(l_next.begin(), lp_chunk->back());
                lp_chunk->pop_back();
                lp_chunk->insert(
                    std::lower_bound(lp_chunk->begin(), lp_chunk->end(), ip_item, g_less), ip_item);
            }
            ++m_size;
            return {find(ip_item), true};
        }
        // Split: the upper 256 members form a new chunk after this one, and the lower 256 stay.
        Chunk l_upper(lp_chunk->begin() + kChunkMax / 2, lp_chunk->end());
        l_upper.reserve(kChunkMax);
        lp_chunk->resize(kChunkMax / 2);
        l_chunks.insert(l_chunks.begin() + l_index + 1, std::move(l_upper));
        // Inserting into l_chunks may reallocate it, so the chunk pointer is taken again. The item
        // goes to the lower half unless it is above that half's last member.
        if (!g_less(l_chunks[l_index].back(), ip_item)) {
            lp_chunk = &l_chunks[l_index];
        } else {
            lp_chunk = &l_chunks[l_index + 1];
        }
        l_position = std::lower_bound(lp_chunk->begin(), lp_chunk->end(), ip_item, g_less);
    }
    lp_chunk->insert(l_position, ip_item);
    ++m_size;
    return {find(ip_item), true};
}

void ItemSet::ToChunks()
{
    // One chunk, reserved to the 512-member limit, takes the array's members.
    Chunks* lp_chunks = new Chunks(1);
    lp_chunks->front().reserve(kChunkMax);
    lp_chunks->front().assign(mp_array, mp_array + m_size);
    delete[] mp_array;
    mp_chunks = lp_chunks;
    m_capacity = kChunked;
}

void ItemSet::ToArray()
{
    Chunks* lp_chunks = mp_chunks;
    // The new array gets twice the size, at least four slots: dropping to 63 members gives 126
    // slots, so the array has room before it reaches 256 and chunks again.
    std::uint32_t l_capacity = std::max<std::uint32_t>(m_size * 2, 4);
    Item** lp_array = new Item*[l_capacity];
    Item** lp_out = lp_array;
    for (const Chunk& l_chunk : *lp_chunks) {
        lp_out = std::copy(l_chunk.begin(), l_chunk.end(), lp_out);
    }
    delete lp_chunks;
    mp_array = lp_array;
    m_capacity = l_capacity;
}

ItemSet::size_type ItemSet::erase(Item* ip_item)
{
    if (m_size == 0) {
        return 0;
    }
    if (IsInline()) {
        if (m_one != ip_item) {
            return 0;
        }
        m_one = nullptr;
        m_size = 0;
        return 1;
    }
    if (!IsChunked()) {
        Item** lp_end = mp_array + m_size;
        Item** lp_position = std::lower_bound(mp_array, lp_end, ip_item, g_less);
        if (lp_position == lp_end || *lp_position != ip_item) {
            return 0;
        }
        // Close the gap by shifting the tail down one slot.
        std::memmove(lp_position, lp_position + 1, (lp_end - lp_position - 1) * sizeof(Item*));
        --m_size;
        // Down to one member, the set returns to the single-member form and frees the array.
        if (m_size == 1) {
            Item* lp_one = mp_array[0];
            delete[] mp_array;
            m_one = lp_one;
            m_capacity = 0;
        }
        return 1;
    }
    Chunks& l_chunks = *mp_chunks;
    std::size_t l_index = ChunkFor(ip_item);
    Chunk& l_chunk = l_chunks[l_index];
    auto l_position = std::lower_bound(l_chunk.begin(), l_chunk.end(), ip_item, g_less);
    if (l_position == l_chunk.end() || *l_position != ip_item) {
        return 0;
    }
    l_chunk.erase(l_position);
    // Empty chunks are dropped because ChunkFor reads each chunk's back(), which needs a member.
    if (l_chunk.empty()) {
        l_chunks.erase(l_chunks.begin() + l_index);
    }
    --m_size;
    // 64 is well below 256, so a set that stays near one size does not keep switching between
    // forms.
    if (m_size < kBackToArray) {
        ToArray();
    }
    return 1;
}

ItemSet::const_iterator ItemSet::erase(const_iterator i_position)
{
    // The next member is read before erasing, since erasing may change the form and invalidate
    // i_position; it is then found again. Erasing the last member returns end().
    Item* lp_item = *i_position;
    ++i_position;
    if (i_position == end()) {
        erase(lp_item);
        return end();
    }
    Item* lp_next = *i_position;
    erase(lp_item);
    return find(lp_next);
}

void ItemSet::clear()
{
    Release();
}

Item* ItemSet::front() const
{
    assert(m_size > 0);
    return *begin();
}

bool ItemSet::operator==(const ItemSet& i_other) const
{
    // Both sets use the same order, so equal members line up position by position.
    return m_size == i_other.m_size && std::equal(begin(), end(), i_other.begin());
}

// io_items must already be sorted by g_less and free of duplicates; nothing here checks. 1300
// members become chunks of 512, 512 and 276.
void ItemSet::AssignSorted(std::vector<Item*>&& io_items)
{
    Release();
    std::size_t l_count = io_items.size();
    if (l_count == 0) {
        return;
    }
    if (l_count == 1) {
        m_one = io_items.front();
    } else if (l_count <= kArrayMax) {
        m_capacity = std::max<std::uint32_t>(static_cast<std::uint32_t>(l_count), 2);
        mp_array = new Item*[m_capacity];
        std::copy(io_items.begin(), io_items.end(), mp_array);
    } else {
        mp_chunks = new Chunks;
        mp_chunks->reserve((l_count + kChunkMax - 1) / kChunkMax);
        for (std::size_t l_start = 0; l_start < l_count; l_start += kChunkMax) {
            std::size_t l_stop = std::min(l_count, l_start + kChunkMax);
            mp_chunks->emplace_back(io_items.begin() + l_start, io_items.begin() + l_stop);
        }
        m_capacity = kChunked;
    }
    m_size = static_cast<std::uint32_t>(l_count);
}

void ItemSet::InsertMany(std::vector<Item*>&& io_items)
{
    // Few items, or fewer than an eighth of the set's size, are inserted one by one; otherwise
    // they are sorted, deduplicated and merged in one pass. For a set of 1000, 100 new items go
    // one by one (800 < 1000) and 200 are merged (1600 >= 1000).
    if (io_items.size() < 8 || io_items.size() * 8 < m_size) {
        for (Item* lp_item : io_items) {
            insert(lp_item);
        }
        return;
    }
    std::sort(io_items.begin(), io_items.end(), g_less);
    io_items.erase(std::unique(io_items.begin(), io_items.end()), io_items.end());
    std::vector<Item*> l_merged;
    l_merged.reserve(m_size + io_items.size());
    // set_union keeps a single copy of members present on both sides.
    std::set_union(
        begin(), end(), io_items.begin(), io_items.end(), std::back_inserter(l_merged), g_less);
    AssignSorted(std::move(l_merged));
}

// ---------------------------------------------------------------------------------------------
// Set algebra over connections

namespace {

ItemSet FromUnsorted(std::vector<Item*>&& io_items)
{
    // Sorted and deduplicated to meet AssignSorted's precondition.
    std::sort(io_items.begin(), io_items.end(), g_less);
    io_items.erase(std::unique(io_items.begin(), io_items.end()), io_items.end());
    ItemSet l_set;
    l_set.AssignSorted(std::move(io_items));
    return l_set;
}

} // namespace

void ItemSet::Add(const ItemSet& i_other)
{
    if (i_other.empty()) {
        return;
    }
    std::vector<Item*> l_items(i_other.begin(), i_other.end());
    InsertMany(std::move(l_items));
}

// i_other is a copy taken by value, and this set's members are added to it.
ItemSet ItemSet::operator+(ItemSet i_other) const
{
    i_other.Add(*this);
    return i_other;
}

ItemSet ItemSet::Connected(const ItemSet& i_other) const
{
    std::vector<Item*> l_result;
    // Walks the smaller side. Members of this set come out already sorted because they are visited
    // in order. Partners collected from i_other may repeat and arrive in any order, so they go
    // through FromUnsorted.
    if (size() < i_other.size()) {
        for (Item* lp_member : *this) {
            if (lp_member->HasPartnerIn(i_other)) {
                l_result.push_back(lp_member);
            }
        }
        ItemSet l_set;
        l_set.AssignSorted(std::move(l_result));
        return l_set;
    }
    for (Item* lp_visited : i_other) {
        lp_visited->CollectPartnersIn(*this, l_result);
    }
    return FromUnsorted(std::move(l_result));
}

ItemSet ItemSet::NotConnected(const ItemSet& i_other) const
{
    std::vector<Item*> l_result;
    for (Item* lp_member : *this) {
        if (!lp_member->HasPartnerIn(i_other)) {
            l_result.push_back(lp_member);
        }
    }
    ItemSet l_set;
    l_set.AssignSorted(std::move(l_result));
    return l_set;
}

ItemSet ItemSet::Connected(std::string_view i_typeName) const
{
    return Connected(g(i_typeName));
}

ItemSet ItemSet::NotConnected(std::string_view i_typeName) const
{
    return NotConnected(g(i_typeName));
}

ItemSet ItemSet::Connected(std::string_view i_typeName, const Value& i_value) const
{
    // When no item of that type has the value, the result is empty.
    ItemPtr l_item = d.GetType(i_typeName)->HasItem(i_value);
    if (l_item.IsNull()) {
        return ItemSet();
    }
    std::vector<Item*> l_result;
    for (Item* lp_member : *this) {
        if (lp_member->IsConnected(l_item.Get())) {
            l_result.push_back(lp_member);
        }
    }
    ItemSet l_set;
    l_set.AssignSorted(std::move(l_result));
    return l_set;
}

ItemSet ItemSet::NotConnected(std::string_view i_typeName, const Value& i_value) const
{
    ItemPtr l_item = d.GetType(i_typeName)->HasItem(i_value);
    if (l_item.IsNull()) {
        return ItemSet();
    }
    std::vector<Item*> l_result;
    for (Item* lp_member : *this) {
        if (!lp_member->IsConnected(l_item.Get())) {
            l_result.push_back(lp_member);
        }
    }
    ItemSet l_set;
    l_set.AssignSorted(std::move(l_result));
    return l_set;
}

ItemSet ItemSet::GetItems(std::string_view i_typeName) const
{
    Type* lp_type = d.GetType(i_typeName);
    std::vector<Item*> l_result;
    for (Item* lp_member : *this) {
        lp_member->GetType()->GetRelation(lp_type);
        // A null result means the member has no partner set for that type.
        if (const ItemSet* lp_partners = lp_member->Partners(lp_type)) {
            l_result.insert(l_result.end(), lp_partners->begin(), lp_partners->end());
        }
    }
    // Partner sets of different members overlap, so the joined list is sorted and deduplicated.
    return FromUnsorted(std::move(l_result));
}

void ItemSet::Disconnect(std::string_view i_typeName)
{
    // Deletions caused by the disconnections wait until every member has been handled.
    Delivery l_delivery;
    for (Item* lp_member : *this) {
        lp_member->Disconnect(i_typeName);
    }
}

void ItemSet::Remove()
{
    // Removed items stay readable until the last one is done, as handlers may remove members.
    Delivery l_delivery;
    // Walks a copy, since removing a member may erase it from this set.
    ItemSet l_members = *this;
    for (Item* lp_member : l_members) {
        lp_member->Remove();
    }
}

namespace {

template <class Key, class KeyOf>
std::list<Item*> SortBy(const ItemSet& i_set, bool i_ascending, KeyOf i_keyOf)
{
    std::vector<std::pair<Key, Item*>> l_keyed;
    l_keyed.reserve(i_set.size());
    for (Item* lp_member : i_set) {
        Key l_key;
        // Members the key function rejects are left out of the result.
        if (i_keyOf(lp_member, l_key)) {
            l_keyed.emplace_back(std::move(l_key), lp_member);
        }
    }
    // Members come in identity order and the sort is stable: equal keys stay in identity order.
    std::stable_sort(l_keyed.begin(), l_keyed.end(),
        [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    std::list<Item*> l_sorted;
    for (const auto& l_entry : l_keyed) {
        // Descending order is the ascending list built front-first, so equal keys come out in
        // reverse identity order.
        if (i_ascending) {
            l_sorted.push_back(l_entry.second);
        } else {
            l_sorted.push_front(l_entry.second);
        }
    }
    return l_sorted;
}

} // namespace

std::list<Item*> ItemSet::SortAlphabetic(bool i_ascending) const
{
    return SortBy<std::string>(*this, i_ascending, [](Item* ip_item, std::string& o_key) {
        // Compared as std::string, byte by byte.
        o_key = ip_item->GetValue();
        return true;
    });
}

std::list<Item*> ItemSet::SortAlphabeticBy(std::string_view i_typeName, bool i_ascending) const
{
    return SortBy<std::string>(*this, i_ascending, [i_typeName](Item* ip_item, std::string& o_key) {
        // Members without an item of that type are left out.
        Item* lp_key = ip_item->HasItem(i_typeName);
        if (!lp_key) {
            return false;
        }
        o_key = lp_key->GetValue();
        return true;
    });
}

std::list<Item*> ItemSet::SortNumeric(bool i_ascending) const
{
    return SortBy<long long>(*this, i_ascending, [](Item* ip_item, long long& o_key) {
        o_key = ip_item->AsInt64();
        return true;
    });
}

std::list<Item*> ItemSet::SortNumericBy(std::string_view i_typeName, bool i_ascending) const
{
    return SortBy<long long>(*this, i_ascending, [i_typeName](Item* ip_item, long long& o_key) {
        Item* lp_key = ip_item->HasItem(i_typeName);
        if (!lp_key) {
            return false;
        }
        o_key = lp_key->AsInt64();
        return true;
    });
}
