#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class Item;

// The items of one valued type by value: an open-addressing table of (hash, item) slots. The key
// is the item's own value text, which never changes while the item is listed. Compared with a
// node-based map it holds a third of the memory per value, and growing it moves slots without
// reading the items, so a type with a million values grows in milliseconds.
class ValueIndex
{
public:
    ValueIndex() = default;
    ~ValueIndex();
    ValueIndex(const ValueIndex&) = delete;
    ValueIndex& operator=(const ValueIndex&) = delete;

    // Null when no item has the value.
    Item* Find(std::string_view i_value) const;
    // Precondition: no item with the item's value is listed.
    void Insert(Item* ip_item);
    void Erase(Item* ip_item);
    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_capacity; }

private:
    struct Slot
    {
        std::uint64_t m_hash;
        Item* mp_item; // null for a free slot
    };

    static std::uint64_t HashOf(std::string_view i_value);
    static std::string_view ValueOf(const Item* ip_item);
    void Resize(std::size_t i_capacity);
    std::size_t Mask() const { return m_capacity - 1; }

    Slot* mp_slots = nullptr;
    std::size_t m_capacity = 0; // a power of two, or 0
    std::size_t m_size = 0;
};
