#pragma once

#include "store/ItemSet.h"

#include <cstdint>
#include <utility>

class Type;

// An item's partners by type: entries in type order in one block, whose head holds the count
// and the room. Most items have a handful of partner types, so this takes a sixth of the memory
// a tree of nodes would, one allocation, and one pointer in the item. Inserting or erasing an
// entry moves the others: an ItemSet reached through it stays valid only until the item gains or
// loses a partner type.
class PartnerMap
{
public:
    using value_type = std::pair<Type*, ItemSet>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    PartnerMap() = default;
    PartnerMap(const PartnerMap& i_other);
    PartnerMap& operator=(const PartnerMap& i_other);
    ~PartnerMap();

    bool empty() const { return mp_block == nullptr; }
    std::uint32_t size() const { return mp_block ? mp_block->m_size : 0; }
    iterator begin() { return Entries(); }
    iterator end() { return Entries() + size(); }
    const_iterator begin() const { return Entries(); }
    const_iterator end() const { return Entries() + size(); }

    iterator find(const Type* ip_type);
    const_iterator find(const Type* ip_type) const;
    std::uint32_t count(const Type* ip_type) const { return find(ip_type) != end() ? 1 : 0; }
    // The partners of the type, made empty when there were none.
    ItemSet& operator[](Type* ip_type);
    void erase(iterator i_entry);

private:
    struct alignas(value_type) Block
    {
        std::uint32_t m_size;
        std::uint32_t m_capacity;
    };

    value_type* Entries() const
    {
        return mp_block ? reinterpret_cast<value_type*>(mp_block + 1) : nullptr;
    }
    static Block* Allocate(std::uint32_t i_capacity);
    void Release();

    Block* mp_block = nullptr; // null when there are no entries
};
