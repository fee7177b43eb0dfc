/*
 * Forwards each ItemPtr call to the item it wraps. For a null handle, the read calls return "", 0,
 * a null handle or an empty set. Every other call asserts that its handles are non-null, a check
 * present only when NDEBUG is not defined.
 */
#include "store/ItemPtr.h"

#include "store/Data.h"

#include <cassert>

std::string ItemPtr::AsString() const
{
    return mp_item ? mp_item->AsString() : std::string();
}

const char* ItemPtr::AsCStr() const
{
    // A string literal, so the pointer returned for a null handle stays valid.
    return mp_item ? mp_item->AsCStr() : "";
}

int ItemPtr::AsInt() const
{
    return mp_item ? mp_item->AsInt() : 0;
}

unsigned int ItemPtr::AsUInt() const
{
    return mp_item ? mp_item->AsUInt() : 0;
}

long long ItemPtr::AsInt64() const
{
    return mp_item ? mp_item->AsInt64() : 0;
}

quintptr ItemPtr::AsPointerValue() const
{
    // Gives 0 for a null handle, which AsPointer turns into a null pointer.
    return mp_item ? mp_item->AsPointerValue() : 0;
}

ItemPtr ItemPtr::HasItem(std::string_view i_typeName) const
{
    // nullptr becomes a null ItemPtr through the implicit constructor.
    return mp_item ? mp_item->HasItem(i_typeName) : nullptr;
}

ItemSet ItemPtr::GetItems(std::string_view i_typeName) const
{
    // Stays empty when the handle is null; otherwise the item fills it.
    ItemSet l_items;
    if (mp_item) {
        mp_item->GetItems(i_typeName, l_items);
    }
    return l_items;
}

void ItemPtr::GetItems(std::string_view i_typeName, ItemSet& o_items) const
{
    assert(mp_item);
    mp_item->GetItems(i_typeName, o_items);
}

ItemPtr ItemPtr::GetItem(std::string_view i_typeName) const
{
    assert(mp_item);
    return mp_item->GetItem(i_typeName);
}

ItemPtr ItemPtr::NewItem(std::string_view i_typeName) const
{
    assert(mp_item);
    return mp_item->NewItem(i_typeName);
}

ItemPtr ItemPtr::Connect(ItemPtr i_item) const
{
    assert(mp_item && i_item.mp_item);
    return mp_item->Connect(i_item.mp_item);
}

void ItemPtr::Disconnect(ItemPtr i_item) const
{
    assert(mp_item && i_item.mp_item);
    mp_item->Disconnect(i_item.mp_item);
}

// Returns the disconnected operand, not this handle.
ItemPtr ItemPtr::operator-=(ItemPtr i_item) const
{
    Disconnect(i_item);
    return i_item;
}

void ItemPtr::Disconnect(std::string_view i_typeName) const
{
    assert(mp_item);
    mp_item->Disconnect(i_typeName);
}

bool ItemPtr::IsConnected(ItemPtr i_item) const
{
    assert(mp_item && i_item.mp_item);
    return mp_item->IsConnected(i_item.mp_item);
}

bool ItemPtr::IsConnected(std::string_view i_typeName) const
{
    assert(mp_item);
    return mp_item->IsConnected(i_typeName);
}

bool ItemPtr::IsDisconnectedFromAll() const
{
    assert(mp_item);
    return mp_item->IsDisconnectedFromAll();
}

void ItemPtr::Remove() const
{
    assert(mp_item);
    mp_item->Remove();
}
