#include "store/ValueIndex.h"

#include "store/Data.h"

#include <cassert>
#include <functional>

namespace {

constexpr std::size_t kMinCapacity = 8;

} // namespace

ValueIndex::~ValueIndex()
{
    delete[] mp_slots;
}

std::uint64_t ValueIndex::HashOf(std::string_view i_value)
{
    return std::hash<std::string_view>()(i_value);
}

std::string_view ValueIndex::ValueOf(const Item* ip_item)
{
    return std::string_view(ip_item->GetValue());
}

Item* ValueIndex::Find(std::string_view i_value) const
{
    if (m_size == 0) {
        return nullptr;
    }
    const std::uint64_t l_hash = HashOf(i_value);
    for (std::size_t l_slot = l_hash & Mask();; l_slot = (l_slot + 1) & Mask()) {
        const Slot& l_entry = mp_slots[l_slot];
        if (!l_entry.mp_item) {
            return nullptr;
        }
        if (l_entry.m_hash == l_hash && ValueOf(l_entry.mp_item) == i_value) {
            return l_entry.mp_item;
        }
    }
}

void ValueIndex::Insert(Item* ip_item)
{
    // At most three quarters full, so a probe meets a free slot soon.
    if ((m_size + 1) * 4 > m_capacity * 3) {
        Resize(m_capacity == 0 ? kMinCapacity : m_capacity * 2);
    }
    const std::uint64_t l_hash = HashOf(ValueOf(ip_item));
    std::size_t l_slot = l_hash & Mask();
    while (mp_slots[l_slot].mp_item) {
        assert(mp_slots[l_slot].mp_item != ip_item);
        l_slot = (l_slot + 1) & Mask();
    }
    mp_slots[l_slot] = Slot {l_hash, ip_item};
    ++m_size;
}

void ValueIndex::Erase(Item* ip_item)
{
    if (m_size == 0) {
        return;
    }
    const std::uint64_t l_hash = HashOf(ValueOf(ip_item));
    std::size_t l_slot = l_hash & Mask();
    while (mp_slots[l_slot].mp_item != ip_item) {
        if (!mp_slots[l_slot].mp_item) {
            return;
        }
        l_slot = (l_slot + 1) & Mask();
    }
    // Backward shift: later slots of the run move up, so no probe ever stops early at a hole.
    std::size_t l_hole = l_slot;
    for (std::size_t l_next = (l_hole + 1) & Mask(); mp_slots[l_next].mp_item;
         l_next = (l_next + 1) & Mask()) {
        const std::size_t l_home = mp_slots[l_next].m_hash & Mask();
        // The entry may fill the hole when its home is not between the hole and itself.
        const bool l_movable = l_hole <= l_next ? (l_home <= l_hole || l_home > l_next)
                                                : (l_home <= l_hole && l_home > l_next);
        if (l_movable) {
            mp_slots[l_hole] = mp_slots[l_next];
            l_hole = l_next;
        }
    }
    mp_slots[l_hole] = Slot {0, nullptr};
    --m_size;
    // Memory goes back when most values are gone (a big share unshared).
    if (m_capacity > kMinCapacity && m_size * 8 < m_capacity) {
        Resize(m_capacity / 2);
    }
}

void ValueIndex::Resize(std::size_t i_capacity)
{
    Slot* lp_old = mp_slots;
    const std::size_t l_oldCapacity = m_capacity;
    mp_slots = new Slot[i_capacity]();
    m_capacity = i_capacity;
    for (std::size_t l_slot = 0; l_slot < l_oldCapacity; ++l_slot) {
        if (lp_old[l_slot].mp_item) {
            std::size_t l_new = lp_old[l_slot].m_hash & Mask();
            while (mp_slots[l_new].mp_item) {
                l_new = (l_new + 1) & Mask();
            }
            mp_slots[l_new] = lp_old[l_slot];
        }
    }
    delete[] lp_old;
}
