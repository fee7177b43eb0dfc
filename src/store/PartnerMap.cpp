/*
 * Keeps an item's partner sets in one heap block: a head with count and room, then entries sorted
 * by type pointer. Lookups binary-search that order through TypeBefore, operator[] grows the block
 * and shifts entries to insert in place, and erase shifts them back. A null block is the only
 * empty state, so every path that leaves zero entries frees the block.
 */
#include "store/PartnerMap.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

namespace {

bool TypeBefore(const PartnerMap::value_type& i_entry, const Type* ip_type)
{
    // std::less gives a total order even over pointers to unrelated Type objects, which the sorted
    // entries and lower_bound rely on.
    return std::less<const Type*>()(i_entry.first, ip_type);
}

} // namespace

PartnerMap::Block* PartnerMap::Allocate(std::uint32_t i_capacity)
{
    static_assert(sizeof(Block) % alignof(value_type) == 0, "entries follow the head");
    // Raw memory only: the head is built here, and the entries after it are constructed later by
    // the callers.
    void* lp_memory = ::operator new(sizeof(Block) + i_capacity * sizeof(value_type));
    return new (lp_memory) Block {0, i_capacity};
}

PartnerMap::PartnerMap(const PartnerMap& i_other)
{
    *this = i_other;
}

PartnerMap& PartnerMap::operator=(const PartnerMap& i_other)
{
    // Without this check, Release would destroy the very entries about to be copied.
    if (this == &i_other) {
        return *this;
    }
    Release();
    if (!i_other.empty()) {
        mp_block = Allocate(i_other.size());
        std::uninitialized_copy(i_other.begin(), i_other.end(), Entries());
        mp_block->m_size = i_other.size();
    }
    return *this;
}

PartnerMap::~PartnerMap()
{
    Release();
}

void PartnerMap::Release()
{
    if (mp_block) {
        std::destroy(begin(), end());
        ::operator delete(mp_block);
        mp_block = nullptr;
    }
}

PartnerMap::iterator PartnerMap::find(const Type* ip_type)
{
    iterator l_found = std::lower_bound(begin(), end(), ip_type, TypeBefore);
    return l_found != end() && l_found->first == ip_type ? l_found : end();
}

PartnerMap::const_iterator PartnerMap::find(const Type* ip_type) const
{
    const_iterator l_found = std::lower_bound(begin(), end(), ip_type, TypeBefore);
    return l_found != end() && l_found->first == ip_type ? l_found : end();
}

ItemSet& PartnerMap::operator[](Type* ip_type)
{
    iterator l_position = std::lower_bound(begin(), end(), ip_type, TypeBefore);
    if (l_position != end() && l_position->first == ip_type) {
        return l_position->second;
    }
    const std::uint32_t l_index = static_cast<std::uint32_t>(l_position - begin());
    const std::uint32_t l_size = size();
    if (!mp_block || l_size == mp_block->m_capacity) {
        // One entry first (a name's lower-case twin, a word, a size has one partner type), then
        // growing by half: a shared file has four or five, a name two.
        const std::uint32_t l_capacity = l_size < 2 ? l_size + 1 : l_size + l_size / 2;
        // Traced: sizes 0, 1, 2 and 3 give room 1, 2, 3 and 4; from 4 the room becomes 6, then 9.
        Block* lp_block = Allocate(l_capacity);
        auto* lp_entries = reinterpret_cast<value_type*>(lp_block + 1);
        std::uninitialized_move(begin(), end(), lp_entries);
        lp_block->m_size = l_size;
        // The old entries were moved out, so Release only destroys moved-from shells before
        // freeing.
        Release();
        mp_block = lp_block;
    }
    value_type* lp_entries = Entries();
    // Opens a gap at the index by moving the later entries up one.
    if (l_index == l_size) {
        new (lp_entries + l_size) value_type(ip_type, ItemSet());
    } else {
        // Inserting B into [A, C] at index 1: C is move-constructed into the new last slot, the
        // backward shift covers nothing, then slot 1 takes B.
        new (lp_entries + l_size) value_type(std::move(lp_entries[l_size - 1]));
        std::move_backward(lp_entries + l_index, lp_entries + l_size - 1, lp_entries + l_size);
        lp_entries[l_index].first = ip_type;
        // The slot still holds a moved-from set, so it is emptied before being handed out.
        lp_entries[l_index].second.clear();
    }
    ++mp_block->m_size;
    return lp_entries[l_index].second;
}

void PartnerMap::erase(iterator i_entry)
{
    std::move(i_entry + 1, end(), i_entry);
    --mp_block->m_size;
    // The last slot now holds a moved-from entry that no longer counts.
    std::destroy_at(Entries() + mp_block->m_size);
    if (mp_block->m_size == 0) {
        // Dropping the block keeps empty() true exactly when no entries remain.
        Release();
    }
}
