/*
 * Declares ItemPtr, a non-owning handle holding one Item pointer that converts to and from Item*
 * implicitly. It can stand wherever an item pointer is expected and be tested as a boolean. The
 * bracket, += and -= operators are shorthand for HasItem, Connect and Disconnect.
 */
#pragma once

#include <QtGlobal>
#include <string>
#include <string_view>

class Item;
class ItemSet;

// A nullable handle to one item. Reading through a null handle gives "" or 0; changing through
// one is a programming error.
class ItemPtr
{
public:
    // Not explicit: an Item* or nullptr becomes a handle wherever an ItemPtr is expected.
    ItemPtr(Item* ip_item = nullptr)
        : mp_item(ip_item)
    { }
    operator Item*() const { return mp_item; }
    Item* operator->() const { return mp_item; }
    Item* Get() const { return mp_item; }
    bool IsNull() const { return mp_item == nullptr; }

    std::string AsString() const;
    const char* AsCStr() const;
    int AsInt() const;
    unsigned int AsUInt() const;
    long long AsInt64() const;
    quintptr AsPointerValue() const;
    // Reads the item's number as an address; a null handle gives a null pointer.
    template <class T> T* AsPointer() const { return reinterpret_cast<T*>(AsPointerValue()); }

    ItemPtr HasItem(std::string_view i_typeName) const;
    ItemPtr operator[](std::string_view i_typeName) const { return HasItem(i_typeName); }
    ItemSet GetItems(std::string_view i_typeName) const;
    void GetItems(std::string_view i_typeName, ItemSet& o_items) const;
    ItemPtr GetItem(std::string_view i_typeName) const;
    ItemPtr NewItem(std::string_view i_typeName) const;
    ItemPtr Connect(ItemPtr i_item) const;
    ItemPtr operator+=(ItemPtr i_item) const { return Connect(i_item); }
    void Disconnect(ItemPtr i_item) const;
    ItemPtr operator-=(ItemPtr i_item) const;
    void Disconnect(std::string_view i_typeName) const;
    bool IsConnected(ItemPtr i_item) const;
    bool IsConnected(std::string_view i_typeName) const;
    bool IsDisconnectedFromAll() const;
    void Remove() const;

private:
    Item* mp_item;
};
