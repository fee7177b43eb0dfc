#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <string_view>
#include <utility>
#include <vector>

class Item;
class ItemPtr;

// A set of items ordered by identity (address order), copied by value and never owning its items.
//
// Most sets in the store hold one or a few items (an entity's attribute, a file's name), while a
// few hold a hundred thousand (the files of a share). One item is kept inline, small sets in one
// sorted array, and large sets in a list of sorted chunks, so memory stays close to one pointer
// per member and inserting or erasing anywhere in a large set stays cheap.
class ItemSet
{
public:
    using value_type = Item*;
    using size_type = std::size_t;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item*;
        using difference_type = std::ptrdiff_t;
        using pointer = Item* const*;
        using reference = Item* const&;

        const_iterator() = default;
        reference operator*() const { return *mp_current; }
        pointer operator->() const { return mp_current; }
        const_iterator& operator++()
        {
            ++mp_current;
            if (mp_current == mp_chunkEnd && mp_chunk != mp_lastChunk) {
                ++mp_chunk;
                mp_current = mp_chunk->data();
                mp_chunkEnd = mp_current + mp_chunk->size();
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator l_old = *this;
            ++*this;
            return l_old;
        }
        bool operator==(const const_iterator& i_other) const
        {
            return mp_current == i_other.mp_current;
        }
        bool operator!=(const const_iterator& i_other) const
        {
            return mp_current != i_other.mp_current;
        }

    private:
        friend class ItemSet;
        Item* const* mp_current = nullptr;
        Item* const* mp_chunkEnd = nullptr;
        const std::vector<Item*>* mp_chunk = nullptr;
        const std::vector<Item*>* mp_lastChunk = nullptr;
    };
    using iterator = const_iterator;

    ItemSet() noexcept;
    ItemSet(std::initializer_list<Item*> i_items);
    ItemSet(const ItemSet& i_other);
    ItemSet(ItemSet&& io_other) noexcept;
    ItemSet& operator=(const ItemSet& i_other);
    ItemSet& operator=(ItemSet&& io_other) noexcept;
    ~ItemSet();

    bool empty() const { return m_size == 0; }
    size_type size() const { return m_size; }
    const_iterator begin() const;
    const_iterator end() const;
    const_iterator find(Item* ip_item) const;
    size_type count(Item* ip_item) const { return contains(ip_item) ? 1 : 0; }
    bool contains(Item* ip_item) const;
    std::pair<const_iterator, bool> insert(Item* ip_item);
    template <class Iterator> void insert(Iterator i_first, Iterator i_last)
    {
        std::vector<Item*> l_items(i_first, i_last);
        InsertMany(std::move(l_items));
    }
    size_type erase(Item* ip_item);
    const_iterator erase(const_iterator i_position);
    void clear();
    void swap(ItemSet& io_other) noexcept;
    // The member with the lowest identity. Precondition: not empty.
    Item* front() const;
    bool operator==(const ItemSet& i_other) const;
    bool operator!=(const ItemSet& i_other) const { return !(*this == i_other); }

    // Set algebra over connections.
    void Add(const ItemSet& i_other);
    ItemSet operator+(ItemSet i_other) const;
    ItemSet Connected(const ItemSet& i_other) const;
    ItemSet NotConnected(const ItemSet& i_other) const;
    ItemSet Connected(std::string_view i_typeName) const;
    ItemSet NotConnected(std::string_view i_typeName) const;
    ItemSet Connected(std::string_view i_typeName, const class Value& i_value) const;
    ItemSet NotConnected(std::string_view i_typeName, const class Value& i_value) const;
    ItemSet GetItems(std::string_view i_typeName) const;
    void Disconnect(std::string_view i_typeName);
    void Remove();

    std::list<Item*> SortAlphabetic(bool i_ascending) const;
    std::list<Item*> SortAlphabeticBy(std::string_view i_typeName, bool i_ascending) const;
    std::list<Item*> SortNumeric(bool i_ascending) const;
    std::list<Item*> SortNumericBy(std::string_view i_typeName, bool i_ascending) const;

    // The only member, or a null handle for an empty set. Precondition: at most one member.
    operator ItemPtr() const;

    // Replaces the contents with items already in increasing identity order, without duplicates.
    void AssignSorted(std::vector<Item*>&& io_items);

private:
    using Chunk = std::vector<Item*>;
    using Chunks = std::vector<Chunk>;

    // m_capacity tells the representation: 0 inline (m_one), kChunked chunk list, else array.
    static constexpr std::uint32_t kChunked = 0xFFFFFFFFu;

    bool IsInline() const { return m_capacity == 0; }
    bool IsChunked() const { return m_capacity == kChunked; }
    void Release();
    void CopyFrom(const ItemSet& i_other);
    void InsertMany(std::vector<Item*>&& io_items);
    void ToChunks();
    void ToArray();
    std::size_t ChunkFor(Item* ip_item) const;

    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
    union {
        Item* m_one;
        Item** mp_array;
        Chunks* mp_chunks;
    };
};
