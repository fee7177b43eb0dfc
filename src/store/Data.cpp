/*
 * Keeps an in-memory graph of typed items. Each type holds its items, indexed by value unless it
 * is a null type whose items carry no value, and items connect only to items of related types,
 * with a one-or-many limit and ownership recorded on each side. Each addition, connection,
 * disconnection and removal is announced to the type, to the store and to the handlers of the
 * ordered type pair. Path subscriptions sit on those pair handlers and call their own handler with
 * the root item when a changed edge fits their tree of nodes. Items, types, events and handlers
 * are freed through Delivery after the deliveries in progress end. The collector removes what the
 * items of root types do not reach, along with owned items whose owner is gone.
 */
#include "store/Data.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <sstream>

// The global store that g and i below read.
Data d;

namespace {

// Standard formatted extraction of an integer, with a fast path for plain decimal text.
template <class Number> bool ParseNumber(const std::string& i_text, Number& o_number)
{
    std::size_t l_length = i_text.size();
    // Fewer than ten characters means at most nine digits, at most 999999999, which fits the long
    // long accumulator and each Number type used here. Example: "-42" read as an int takes 4, then
    // 2, and returns -42.
    if (l_length > 0 && l_length < 10) {
        // A minus sign is taken only for signed types. For an unsigned type "-1" goes to the
        // stream, and so does a lone "-", which the stream rejects.
        std::size_t l_start = (std::is_signed<Number>::value && i_text[0] == '-') ? 1 : 0;
        if (l_start < l_length) {
            long long l_value = 0;
            std::size_t l_position = l_start;
            for (; l_position < l_length; ++l_position) {
                char l_char = i_text[l_position];
                if (l_char < '0' || l_char > '9') {
                    break;
                }
                l_value = l_value * 10 + (l_char - '0');
            }
            if (l_position == l_length) {
                o_number = static_cast<Number>(l_start ? -l_value : l_value);
                return true;
            }
        }
    }
    // Other text goes through formatted extraction. It accepts leading spaces or a plus sign and
    // stops at the first character it cannot use, so "12abc" gives 12 and reports success.
    std::istringstream l_stream(i_text);
    l_stream >> o_number;
    return !l_stream.fail();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Type

Type::Type(Data* ip_data, std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate,
    std::size_t i_index)
    : mp_data(ip_data)
    , m_name(i_name)
    , m_isRoot(i_isRoot)
    , m_isNull(i_isNull)
    , m_autoCreate(i_autoCreate)
    , m_index(i_index)
{ }

// The items and the pair events made on demand belong to the type and are freed with it.
Type::~Type()
{
    for (Item* lp_item : m_items) {
        delete lp_item;
    }
    for (Relation& l_relation : m_relations) {
        delete l_relation.mp_connectionHandlers;
        delete l_relation.mp_disconnectionHandlers;
    }
}

// The item is listed, and indexed by value unless the type is null, before anyone hears of it, so
// handlers can already find it. The Delivery guard holds back whatever the handlers dispose of
// until both notifications are over.
Item* Type::CreateItem(std::string&& i_value)
{
    Item* lp_item = new Item(this, std::move(i_value));
    m_items.insert(lp_item);
    if (!m_isNull) {
        m_valueIndex.Insert(lp_item);
    }
    Delivery l_delivery;
    m_itemAdded.Notify(lp_item);
    mp_data->m_itemAdded.Notify(lp_item);
    return lp_item;
}

// Takes the item out of both lists without freeing it; Item::Remove frees it later through
// Delivery.
void Type::Unlist(Item* ip_item)
{
    m_items.erase(ip_item);
    if (!m_isNull) {
        m_valueIndex.Erase(ip_item);
    }
}

// A null type makes a new item with an empty value on each call; valued types must use the
// overloads that take a value.
Item* Type::NewItem()
{
    if (!m_isNull) {
        assert(false);
    }
    return CreateItem(std::string());
}

// The first item the type ever made serves as its one shared item, and it is made on first use.
Item* Type::GetGlobalNullItem()
{
    if (!m_isNull) {
        assert(false);
    }
    if (!m_items.empty()) {
        return m_items.front();
    }
    return NewItem();
}

// Looks up the same way as GetItem, but creates a missing item even when the type does not create
// items on its own.
Item* Type::NewItem(const Value& i_value)
{
    if (m_isNull) {
        assert(false);
    }
    if (Item* lp_found = m_valueIndex.Find(std::string_view(i_value.Text()))) {
        return lp_found;
    }
    return CreateItem(std::string(i_value.Text()));
}

// Without auto-create a missing value gives nullptr. HasItem below never creates an item.
Item* Type::GetItem(const Value& i_value)
{
    if (m_isNull) {
        assert(false);
    }
    if (Item* lp_found = m_valueIndex.Find(std::string_view(i_value.Text()))) {
        return lp_found;
    }
    return m_autoCreate ? CreateItem(std::string(i_value.Text())) : nullptr;
}

ItemPtr Type::HasItem(const Value& i_value) const
{
    if (m_isNull) {
        assert(false);
    }
    return m_valueIndex.Find(std::string_view(i_value.Text()));
}

ItemSet Type::GetItems() const
{
    return m_items;
}

// For a null type o_items is replaced by the type's items; for a valued type the items are added
// to what o_items already holds.
void Type::GetItems(ItemSet& o_items) const
{
    if (m_isNull) {
        o_items = m_items;
    } else {
        o_items.Add(m_items);
    }
}

std::size_t Type::GetItemCount() const
{
    return m_items.size();
}

// Scans the records one by one and returns nullptr when the types are not related.
const Type::Relation* Type::FindRelation(const Type* ip_other) const
{
    for (const Relation& l_relation : m_relations) {
        if (l_relation.mp_other == ip_other) {
            return &l_relation;
        }
    }
    return nullptr;
}

Type::Relation* Type::FindRelation(const Type* ip_other)
{
    return const_cast<Relation*>(static_cast<const Type*>(this)->FindRelation(ip_other));
}

// The records stay sorted by the other type's address, and a new record starts with no pair
// events.
Type::Relation& Type::AddRelation(Type* ip_other, const RelationInfo& i_info)
{
    auto l_position = std::lower_bound(m_relations.begin(), m_relations.end(), ip_other,
        [](const Relation& i_relation, Type* ip_type) {
            return std::less<Type*>()(i_relation.mp_other, ip_type);
        });
    return *m_relations.insert(l_position, Relation {ip_other, i_info, nullptr, nullptr});
}

// The pair events are freed through Delivery, so a delivery already running over them can finish
// first.
void Type::DropRelation(Type* ip_other)
{
    for (auto l_iterator = m_relations.begin(); l_iterator != m_relations.end(); ++l_iterator) {
        if (l_iterator->mp_other == ip_other) {
            Event<ConnectionInfo&>* lp_connection = l_iterator->mp_connectionHandlers;
            Event<ConnectionInfo&>* lp_disconnection = l_iterator->mp_disconnectionHandlers;
            m_relations.erase(l_iterator);
            Delivery::Dispose([lp_connection, lp_disconnection] {
                delete lp_connection;
                delete lp_disconnection;
            });
            return;
        }
    }
}

// Each side gets a mirror record: the counts swap, and ownership shows as owns here and ownedBy
// there. Example: folder->RelateToType(file, One, Many, true) gives the folder typeTo Many and
// owns, and the file typeTo One and ownedBy, so a file keeps one folder and a folder keeps many
// files. A type related to itself gets only the first record.
void Type::RelateToType(Type* ip_other, OneOrMany i_from, OneOrMany i_to, bool i_owns)
{
    if (IsRelated(ip_other)) {
        assert(false);
    }
    RelationInfo l_here;
    l_here.m_typeFrom = i_from;
    l_here.m_typeTo = i_to;
    l_here.m_owns = i_owns;
    l_here.m_ownedBy = false;
    RelationInfo l_there;
    l_there.m_typeFrom = i_to;
    l_there.m_typeTo = i_from;
    l_there.m_owns = false;
    l_there.m_ownedBy = i_owns;
    AddRelation(ip_other, l_here);
    if (ip_other != this) {
        ip_other->AddRelation(this, l_there);
    }
}

void Type::RelateToType(std::string_view i_otherName, OneOrMany i_from, OneOrMany i_to, bool i_owns)
{
    RelateToType(mp_data->GetType(i_otherName), i_from, i_to, i_owns);
}

RelationInfo Type::GetRelation(Type* ip_other) const
{
    const Relation* lp_relation = FindRelation(ip_other);
    if (!lp_relation) {
        assert(false);
    }
    return lp_relation->m_info;
}

void Type::GetRelatedTypes(std::map<Type*, RelationInfo>& o_relations) const
{
    o_relations.clear();
    for (const Relation& l_relation : m_relations) {
        o_relations[l_relation.mp_other] = l_relation.m_info;
    }
}

// Items are removed from a copy, since each removal unlists itself from m_items, and a handler of
// an earlier removal may already have removed an item. The type then leaves the registry and is
// announced, and its relations and subscriptions are forgotten before its deferred deletion.
void Type::Remove()
{
    Delivery l_delivery;
    ItemSet l_items = GetItems();
    for (Item* lp_item : l_items) {
        if (!lp_item->m_removed) {
            lp_item->Remove();
        }
    }
    mp_data->m_types.erase(m_name);
    Type* lp_this = this;
    mp_data->m_typeRemoved.Notify(lp_this);
    mp_data->ForgetType(this);
    Delivery::Dispose([lp_this] { delete lp_this; });
}

// ---------------------------------------------------------------------------------------------
// Item

Item::Item(Type* ip_type, std::string&& i_value)
    : mp_type(ip_type)
    , m_value(std::move(i_value))
{ }

// The relation is looked up first, so connecting unrelated types asserts. An existing pair, or a
// removed item on either end, changes nothing. The partner is returned in every case, so calls can
// chain, as NewItem does.
Item* Item::Connect(Item* ip_item)
{
    RelationInfo l_relation = mp_type->GetRelation(ip_item->mp_type);
    if (IsConnected(ip_item) || m_removed || ip_item->m_removed) {
        return ip_item;
    }
    Delivery l_delivery;
    // Each end is added under its own limit. With One, a different earlier partner of that type is
    // first disconnected, with all its notifications.
    ConnectThisEnd(ip_item, l_relation.m_typeTo);
    ip_item->ConnectThisEnd(this, l_relation.m_typeFrom);
    if (m_removed || ip_item->m_removed) {
        // A handler of a dropped partner removed one of the two meanwhile: do not leave a
        // removed item in a partner set.
        DisconnectThisEnd(ip_item);
        ip_item->DisconnectThisEnd(this);
        return ip_item;
    }
    // Notifications go in this order: this type, the store, the partner's type with the pair
    // reversed, then the pair handlers. The record is rebuilt before the next one because handlers
    // get it by reference.
    ConnectionInfo l_info {this, ip_item};
    mp_type->m_connected.Notify(l_info);
    l_info = ConnectionInfo {this, ip_item};
    mp_type->mp_data->m_connected.Notify(l_info);
    ConnectionInfo l_reverse {ip_item, this};
    ip_item->mp_type->m_connected.Notify(l_reverse);
    mp_type->mp_data->NotifyConnectionEventHandlers(this, ip_item);
    return ip_item;
}

// Both ends are dropped first, and then the notifications run in the same order as in Connect.
void Item::Disconnect(Item* ip_item)
{
    Delivery l_delivery;
    DisconnectThisEnd(ip_item);
    ip_item->DisconnectThisEnd(this);
    ConnectionInfo l_info {this, ip_item};
    mp_type->m_disconnected.Notify(l_info);
    l_info = ConnectionInfo {this, ip_item};
    mp_type->mp_data->m_disconnected.Notify(l_info);
    ConnectionInfo l_reverse {ip_item, this};
    ip_item->mp_type->m_disconnected.Notify(l_reverse);
    mp_type->mp_data->NotifyDisconnectionEventHandlers(this, ip_item);
}

// Example: a file related One to folder and connected to folder A, then connected to folder B, is
// first disconnected from A, so it never holds two folders.
void Item::ConnectThisEnd(Item* ip_item, OneOrMany i_oneOrMany)
{
    if (i_oneOrMany == One) {
        auto l_found = m_typeItemsMap.find(ip_item->mp_type);
        if (l_found != m_typeItemsMap.end() && !l_found->second.empty()) {
            Item* lp_previous = l_found->second.front();
            if (lp_previous != ip_item) {
                Disconnect(lp_previous);
            }
        }
    }
    m_typeItemsMap[ip_item->mp_type].insert(ip_item);
}

// An emptied set is erased, so Partners returns nullptr to mean none; the collector asserts that
// no set it meets is empty.
void Item::DisconnectThisEnd(Item* ip_item)
{
    auto l_found = m_typeItemsMap.find(ip_item->mp_type);
    if (l_found == m_typeItemsMap.end()) {
        return;
    }
    l_found->second.erase(ip_item);
    if (l_found->second.empty()) {
        m_typeItemsMap.erase(l_found);
    }
}

bool Item::IsConnected(Item* ip_item) const
{
    auto l_found = m_typeItemsMap.find(ip_item->mp_type);
    return l_found != m_typeItemsMap.end() && l_found->second.contains(ip_item);
}

// True when the item has at least one partner of that type.
bool Item::IsConnected(std::string_view i_typeName) const
{
    return m_typeItemsMap.count(mp_type->mp_data->GetType(i_typeName)) > 0;
}

const ItemSet* Item::Partners(const Type* ip_type) const
{
    auto l_found = m_typeItemsMap.find(ip_type);
    return l_found != m_typeItemsMap.end() ? &l_found->second : nullptr;
}

bool Item::HasPartnerIn(const ItemSet& i_set) const
{
    for (const auto& l_entry : m_typeItemsMap) {
        for (Item* lp_partner : l_entry.second) {
            if (i_set.contains(lp_partner)) {
                return true;
            }
        }
    }
    return false;
}

void Item::CollectPartnersIn(const ItemSet& i_set, std::vector<Item*>& o_found) const
{
    for (const auto& l_entry : m_typeItemsMap) {
        for (Item* lp_partner : l_entry.second) {
            if (i_set.contains(lp_partner)) {
                o_found.push_back(lp_partner);
            }
        }
    }
}

// For a One relation this is the single partner, or nullptr; any other relation asserts.
Item* Item::HasItem(std::string_view i_typeName) const
{
    Type* lp_type = mp_type->mp_data->GetType(i_typeName);
    RelationInfo l_relation = mp_type->GetRelation(lp_type);
    assert(l_relation.m_typeTo == One);
    const ItemSet* lp_partners = Partners(lp_type);
    return lp_partners ? lp_partners->front() : nullptr;
}

Item* Item::GetItem(std::string_view i_typeName) const
{
    Type* lp_type = mp_type->mp_data->GetType(i_typeName);
    RelationInfo l_relation = mp_type->GetRelation(lp_type);
    if (l_relation.m_typeTo != One) {
        assert(false);
    }
    const ItemSet* lp_partners = Partners(lp_type);
    return lp_partners ? lp_partners->front() : nullptr;
}

// Only null types can be made this way. With Many on this side a new item is always connected, and
// with One an existing partner is returned. Otherwise, when many items of this type may share one
// partner, the type's global null item is connected, and if not, a new item.
Item* Item::NewItem(std::string_view i_typeName)
{
    Type* lp_type = mp_type->mp_data->GetType(i_typeName);
    RelationInfo l_relation = mp_type->GetRelation(lp_type);
    if (!lp_type->IsNull()) {
        assert(false);
    }
    const ItemSet* lp_partners = Partners(lp_type);
    if (l_relation.m_typeTo == Many) {
        return Connect(lp_type->NewItem());
    }
    if (lp_partners) {
        return lp_partners->front();
    }
    if (l_relation.m_typeFrom == Many) {
        return Connect(lp_type->GetGlobalNullItem());
    }
    return Connect(lp_type->NewItem());
}

// The GetRelation call only asserts that the types are related. o_items is left as it was when
// there are no partners.
void Item::GetItems(std::string_view i_typeName, ItemSet& o_items) const
{
    Type* lp_type = mp_type->mp_data->GetType(i_typeName);
    mp_type->GetRelation(lp_type);
    const ItemSet* lp_partners = Partners(lp_type);
    if (lp_partners) {
        o_items = *lp_partners;
    }
}

void Item::Disconnect(std::string_view i_typeName)
{
    const ItemSet* lp_partners = Partners(mp_type->mp_data->GetType(i_typeName));
    if (!lp_partners) {
        return;
    }
    // Copied because each Disconnect changes the set being walked.
    ItemSet l_partners = *lp_partners;
    for (Item* lp_partner : l_partners) {
        Disconnect(lp_partner);
    }
}

void Item::GetConnectedItems(std::map<Type*, ItemSet>& o_typeItemsMap) const
{
    o_typeItemsMap.clear();
    for (const auto& l_entry : m_typeItemsMap) {
        o_typeItemsMap.emplace(l_entry.first, l_entry.second);
    }
}

void Item::Remove()
{
    if (m_removed) {
        return;
    }
    // From here on nothing connects to this item again, and a nested Remove does nothing.
    m_removed = true;
    Delivery l_delivery;
    Item* lp_this = this;
    mp_type->m_itemRemoved.Notify(lp_this);
    mp_type->mp_data->m_itemRemoved.Notify(lp_this);
    // The loop takes a fresh copy until no partner is left, since disconnection handlers may
    // change the map while it is walked. They cannot add a partner back, because Connect refuses a
    // removed item.
    while (!m_typeItemsMap.empty()) {
        PartnerMap l_partners = m_typeItemsMap;
        for (const auto& l_entry : l_partners) {
            for (Item* lp_partner : l_entry.second) {
                // A handler of an earlier disconnection may have dropped this pair already.
                if (IsConnected(lp_partner)) {
                    Disconnect(lp_partner);
                }
            }
        }
    }
    // The item is unlisted only after every partner is gone, and its memory is freed when the
    // outermost Delivery ends.
    mp_type->Unlist(this);
    Delivery::Dispose([lp_this] { delete lp_this; });
}

// Text that does not parse makes the assert fail.
int Item::AsInt() const
{
    // clang-format off
    assert(! mp_type->IsNull());
    // clang-format on
    int l_number = 0;
    bool l_result = ParseNumber(m_value, l_number);
    assert(l_result);
    return l_number;
}

unsigned int Item::AsUInt() const
{
    // clang-format off
    assert(! mp_type->IsNull());
    // clang-format on
    unsigned int l_number = 0;
    bool l_result = ParseNumber(m_value, l_number);
    assert(l_result);
    return l_number;
}

long long Item::AsInt64() const
{
    // clang-format off
    assert(! mp_type->IsNull());
    // clang-format on
    long long l_number = 0;
    bool l_result = ParseNumber(m_value, l_number);
    assert(l_result);
    return l_number;
}

quintptr Item::AsPointerValue() const
{
    // clang-format off
    assert(! mp_type->IsNull());
    // clang-format on
    quintptr l_number = 0;
    bool l_result = ParseNumber(m_value, l_number);
    assert(l_result);
    return l_number;
}

// ---------------------------------------------------------------------------------------------
// Data: registry and group queries

Data::Data() = default;

Data::~Data()
{
    Clear();
}

Type* Data::NewType(std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate)
{
    if (m_types.find(i_name) != m_types.end()) {
        assert(false);
    }
    // Types are numbered 0, 1, 2 and so on in order of creation, and the collector uses the number
    // as a bit position.
    Type* lp_type = new Type(this, i_name, i_isRoot, i_isNull, i_autoCreate, m_typeCount++);
    m_types.emplace(std::string(i_name), lp_type);
    m_typeAdded.Notify(lp_type);
    return lp_type;
}

Type* Data::GetType(std::string_view i_name) const
{
    auto l_found = m_types.find(i_name);
    if (l_found == m_types.end()) {
        assert(false);
    }
    return l_found->second;
}

bool Data::HasType(std::string_view i_name) const
{
    return m_types.find(i_name) != m_types.end();
}

void Data::GetTypes(std::map<std::string, Type*>& o_types) const
{
    o_types.clear();
    o_types.insert(m_types.begin(), m_types.end());
}

void Data::ForgetType(Type* ip_type)
{
    // Each other related type drops its mirror record of this type, together with that record's
    // pair events.
    for (Type::Relation& l_relation : ip_type->m_relations) {
        if (l_relation.mp_other != ip_type) {
            l_relation.mp_other->DropRelation(ip_type);
        }
    }
    auto l_involves = [ip_type](const TypePair& i_typePair) {
        return i_typePair.first == ip_type || i_typePair.second == ip_type;
    };
    auto l_eraseInvolving = [&l_involves](auto& io_map) {
        for (auto l_iterator = io_map.begin(); l_iterator != io_map.end();) {
            if (l_involves(l_iterator->first)) {
                l_iterator = io_map.erase(l_iterator);
            } else {
                ++l_iterator;
            }
        }
    };
    // The store's own pair handlers of this type lived in the pair events just dropped. Every
    // entry keyed by the type goes too: a type made later at the same address must not find
    // them, and removing a subscription must not meet a pair without its handler.
    l_eraseInvolving(m_typePairConnectionHandlerMap);
    l_eraseInvolving(m_typePairDisconnectionHandlerMap);
    l_eraseInvolving(m_typePairConnectionHandlerInfoMap);
    l_eraseInvolving(m_typePairDisconnectionHandlerInfoMap);

    // A subscription's nodes of this type now stand for a type without items: a connected edge
    // to one never holds, a disconnected one always does, and nothing fires through it again.
    // A subscription left with no way to fire is dropped now, as no event would ever take it.
    std::vector<PathNodeHandlerInfo*> l_inert;
    for (PathNodeHandlerInfo* lp_info : m_subscriptions) {
        bool l_touched = ForgetNodesOfType(lp_info->mp_root, ip_type);
        bool l_canFire = false;
        for (auto l_iterator = lp_info->m_pairMap.begin();
             l_iterator != lp_info->m_pairMap.end();) {
            if (l_involves(l_iterator->first)) {
                l_iterator = lp_info->m_pairMap.erase(l_iterator);
                l_touched = true;
                continue;
            }
            PathNodeRelation l_relation = l_iterator->second.m_relation;
            l_canFire
                = l_canFire || (l_relation != ConnectedSilent && l_relation != DisconnectedSilent);
            ++l_iterator;
        }
        if (l_touched && (!l_canFire || !lp_info->mp_root->mp_type)) {
            l_inert.push_back(lp_info);
        }
    }
    for (PathNodeHandlerInfo* lp_info : l_inert) {
        RemovePathEventHandler(lp_info);
    }
}

// Clears the type and item of each node of that type and reports whether there was one. The
// recursive call comes first in the expression, so each child is visited even after a match.
bool Data::ForgetNodesOfType(PathNode* ip_node, const Type* ip_type)
{
    bool l_found = false;
    if (ip_node->mp_type == ip_type) {
        ip_node->mp_type = nullptr;
        ip_node->mp_item = nullptr;
        l_found = true;
    }
    for (const auto& l_child : ip_node->m_children) {
        l_found = ForgetNodesOfType(l_child.first, ip_type) || l_found;
    }
    return l_found;
}

// Subscriptions go before the types their nodes point to. The types are swapped out of the
// registry first, so deleting them does not walk the map that is being emptied.
void Data::Clear()
{
    for (PathNodeHandlerInfo* lp_info : m_subscriptions) {
        Delivery::DisposeHandler(lp_info->mp_handler);
        delete lp_info->mp_root;
        delete lp_info;
    }
    m_subscriptions.clear();
    m_typePairConnectionHandlerInfoMap.clear();
    m_typePairDisconnectionHandlerInfoMap.clear();
    m_typePairConnectionHandlerMap.clear();
    m_typePairDisconnectionHandlerMap.clear();
    std::map<std::string, Type*, std::less<>> l_types;
    l_types.swap(m_types);
    for (auto& l_entry : l_types) {
        delete l_entry.second;
    }
    // No type is left, so the numbering starts again: the collector sizes its bit masks by it.
    m_typeCount = 0;
    RemoveDataHandlers();
}

// Returns the items of that type that are partners of each member of the group. An empty group, or
// any member with no partner of that type, gives an empty set. Partner sets are walked in address
// order, as set_intersection with std::less<Item*> needs.
ItemSet Data::GetItemSubset(ItemSet i_group, std::string_view i_typeName)
{
    if (i_group.empty()) {
        return ItemSet();
    }
    Type* lp_type = GetType(i_typeName);
    auto l_member = i_group.begin();
    const ItemSet* lp_first = (*l_member)->Partners(lp_type);
    if (!lp_first) {
        return ItemSet();
    }
    std::vector<Item*> l_candidates(lp_first->begin(), lp_first->end());
    for (++l_member; l_member != i_group.end() && !l_candidates.empty(); ++l_member) {
        const ItemSet* lp_partners = (*l_member)->Partners(lp_type);
        if (!lp_partners) {
            return ItemSet();
        }
        std::vector<Item*> l_kept;
        l_kept.reserve(std::min<std::size_t>(l_candidates.size(), lp_partners->size()));
        // When the sizes are close, a linear merge is used; when the partner set is at least eight
        // times the candidates, each candidate is looked up. Example: 10 candidates and 50
        // partners are merged (50 < 80), and with 100 partners the 10 are looked up.
        if (lp_partners->size() < l_candidates.size() * 8) {
            std::set_intersection(l_candidates.begin(), l_candidates.end(), lp_partners->begin(),
                lp_partners->end(), std::back_inserter(l_kept), std::less<Item*>());
        } else {
            for (Item* lp_candidate : l_candidates) {
                if (lp_partners->contains(lp_candidate)) {
                    l_kept.push_back(lp_candidate);
                }
            }
        }
        l_candidates.swap(l_kept);
    }
    ItemSet l_result;
    // The candidates are still in address order, so they go in without being sorted again.
    l_result.AssignSorted(std::move(l_candidates));
    return l_result;
}

ItemPtr Data::GetItem(ItemSet i_group, std::string_view i_typeName)
{
    ItemSet l_items = GetItemSubset(std::move(i_group), i_typeName);
    // The assert fails when more than one item fits.
    assert(l_items.size() <= 1);
    return l_items.empty() ? ItemPtr() : ItemPtr(l_items.front());
}

ItemSet Data::GetItems(ItemPtr i_a, ItemPtr i_b, std::string_view i_typeName)
{
    return GetItemSubset(ItemSet {i_a.Get(), i_b.Get()}, i_typeName);
}

ItemPtr Data::GetItem(ItemPtr i_a, ItemPtr i_b, std::string_view i_typeName)
{
    return GetItem(ItemSet {i_a.Get(), i_b.Get()}, i_typeName);
}

ItemSet Data::GetItems(ItemSet& i_group, std::string_view i_typeName)
{
    return i_group.GetItems(i_typeName);
}

ItemSet::operator ItemPtr() const
{
    if (empty()) {
        return ItemPtr();
    }
    // Converting a set of more than one item makes the assert fail.
    assert(size() == 1);
    return ItemPtr(front());
}

ItemSet g(std::string_view i_typeName)
{
    return d.GetType(i_typeName)->GetItems();
}

// Gives an empty set when no item of that type has the value, and never creates one.
ItemSet i(std::string_view i_typeName, const Value& i_value)
{
    ItemSet l_items;
    ItemPtr l_item = d.GetType(i_typeName)->HasItem(i_value);
    if (!l_item.IsNull()) {
        l_items.insert(l_item.Get());
    }
    return l_items;
}

// ---------------------------------------------------------------------------------------------
// Data: per type pair handlers and path subscriptions

void Data::AddConnectionEventHandler(
    Type* ip_a, Type* ip_b, EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    Type::Relation* lp_relation = ip_a->FindRelation(ip_b);
    if (!lp_relation) {
        assert(false);
    }
    // The event of this ordered pair is made on first use and freed with its relation record.
    if (!lp_relation->mp_connectionHandlers) {
        lp_relation->mp_connectionHandlers = new Event<ConnectionInfo&>;
    }
    lp_relation->mp_connectionHandlers->Add(ip_handler);
}

void Data::AddDisconnectionEventHandler(
    Type* ip_a, Type* ip_b, EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    Type::Relation* lp_relation = ip_a->FindRelation(ip_b);
    if (!lp_relation) {
        assert(false);
    }
    if (!lp_relation->mp_disconnectionHandlers) {
        lp_relation->mp_disconnectionHandlers = new Event<ConnectionInfo&>;
    }
    lp_relation->mp_disconnectionHandlers->Add(ip_handler);
}

namespace {

// Runs the handlers of one ordered type pair; each gets the record {a, b} afresh.
void NotifyPair(Event<ConnectionInfo&>* ip_event, Item* ip_a, Item* ip_b)
{
    if (!ip_event) {
        return;
    }
    ConnectionInfo l_info {ip_a, ip_b};
    // Each handler gets the record reset to {a, b}, since a handler may change it through its
    // reference.
    ip_event->Deliver([&l_info, ip_a, ip_b](EventHandlerBase<ConnectionInfo&>* ip_handler) {
        ip_handler->Handle(l_info);
        l_info = ConnectionInfo {ip_a, ip_b};
    });
}

} // namespace

void Data::NotifyConnectionEventHandlers(Item* ip_a, Item* ip_b)
{
    Delivery l_delivery;
    // The pair events are looked up afresh each time: a handler may relate or remove types.
    if (Type::Relation* lp_relation = ip_a->mp_type->FindRelation(ip_b->mp_type)) {
        NotifyPair(lp_relation->mp_connectionHandlers, ip_a, ip_b);
    }
    // Handlers of the reverse pair get the record with its ends swapped. For a type related to
    // itself both lookups find the same event, so its handlers run twice, once each way.
    if (Type::Relation* lp_relation = ip_b->mp_type->FindRelation(ip_a->mp_type)) {
        NotifyPair(lp_relation->mp_connectionHandlers, ip_b, ip_a);
    }
}

void Data::NotifyDisconnectionEventHandlers(Item* ip_a, Item* ip_b)
{
    Delivery l_delivery;
    if (Type::Relation* lp_relation = ip_a->mp_type->FindRelation(ip_b->mp_type)) {
        NotifyPair(lp_relation->mp_disconnectionHandlers, ip_a, ip_b);
    }
    if (Type::Relation* lp_relation = ip_b->mp_type->FindRelation(ip_a->mp_type)) {
        NotifyPair(lp_relation->mp_disconnectionHandlers, ip_b, ip_a);
    }
}

// Maps each parent to child type pair of the tree to its two nodes and the edge's relation. The
// assert means a type pair may appear only once in one tree.
void Data::BuildPairMap(PathNode* ip_parent, std::map<TypePair, PathNodePairInfo>& o_pairMap)
{
    for (const auto& l_child : ip_parent->m_children) {
        TypePair l_typePair(ip_parent->mp_type, l_child.first->mp_type);
        // clang-format off
        assert(o_pairMap.find (l_typePair) == o_pairMap.end ());
        // clang-format on
        PathNodePairInfo& l_pairInfo = o_pairMap[l_typePair];
        l_pairInfo.mp_parent = ip_parent;
        l_pairInfo.mp_child = l_child.first;
        l_pairInfo.m_relation = l_child.second;
        BuildPairMap(l_child.first, o_pairMap);
    }
}

void Data::AddPathEventHandler(PathNode* ip_node, EventHandlerBase<Item*>* ip_handler)
{
    // The node must be a root, with no parent.
    assert(ip_node->m_parentInfo.first == 0);
    PathNodeHandlerInfo* lp_info = new PathNodeHandlerInfo;
    lp_info->mp_handler = ip_handler;
    lp_info->mp_root = ip_node;
    BuildPairMap(ip_node, lp_info->m_pairMap);
    m_subscriptions.insert(lp_info);

    for (const auto& l_pair : lp_info->m_pairMap) {
        const TypePair& l_typePair = l_pair.first;
        switch (l_pair.second.m_relation) {
        case Connected:
        case NewlyConnected:
            // One store handler for each type pair and direction serves all subscriptions, and the
            // info maps record which subscriptions it must check.
            if (m_typePairConnectionHandlerMap.find(l_typePair)
                == m_typePairConnectionHandlerMap.end()) {
                auto* lp_handler = Track(new EventHandler<Data, ConnectionInfo&>(
                    this, &Data::OnPathNodeEventConnection));
                AddConnectionEventHandler(l_typePair.first, l_typePair.second, lp_handler);
                m_typePairConnectionHandlerMap[l_typePair] = lp_handler;
            }
            m_typePairConnectionHandlerInfoMap[l_typePair].insert(lp_info);
            break;
        case Disconnected:
        case NewlyDisconnected:
            if (m_typePairDisconnectionHandlerMap.find(l_typePair)
                == m_typePairDisconnectionHandlerMap.end()) {
                auto* lp_handler = Track(new EventHandler<Data, ConnectionInfo&>(
                    this, &Data::OnPathNodeEventDisconnection));
                AddDisconnectionEventHandler(l_typePair.first, l_typePair.second, lp_handler);
                m_typePairDisconnectionHandlerMap[l_typePair] = lp_handler;
            }
            m_typePairDisconnectionHandlerInfoMap[l_typePair].insert(lp_info);
            break;
        // Silent edges are only checked when another edge fires, so they subscribe to nothing.
        case ConnectedSilent:
        case DisconnectedSilent:
            break;
        }
    }
}

void Data::RemovePathEventHandler(PathNodeHandlerInfo* ip_info)
{
    // A nested delivery may already have removed it; its record stays readable until the
    // outermost delivery ends.
    if (ip_info->m_removed) {
        return;
    }
    ip_info->m_removed = true;
    m_subscriptions.erase(ip_info);
    for (const auto& l_pair : ip_info->m_pairMap) {
        const TypePair& l_typePair = l_pair.first;
        bool l_connection;
        switch (l_pair.second.m_relation) {
        case Connected:
        case NewlyConnected:
            l_connection = true;
            break;
        case Disconnected:
        case NewlyDisconnected:
            l_connection = false;
            break;
        default:
            continue;
        }
        auto& l_infoMap = l_connection ? m_typePairConnectionHandlerInfoMap
                                       : m_typePairDisconnectionHandlerInfoMap;
        auto l_infos = l_infoMap.find(l_typePair);
        assert(l_infos != l_infoMap.end());
        // When the last subscription of a pair goes, the shared store handler is taken off the
        // pair event, if the relation still exists, and disposed of.
        l_infos->second.erase(ip_info);
        if (!l_infos->second.empty()) {
            continue;
        }
        l_infoMap.erase(l_infos);
        if (l_connection) {
            // clang-format off
            assert(m_typePairConnectionHandlerMap.find(l_typePair) != m_typePairConnectionHandlerMap.end ());
            // clang-format on
        } else {
            // clang-format off
            assert(m_typePairDisconnectionHandlerMap.find(l_typePair) != m_typePairDisconnectionHandlerMap.end ());
            // clang-format on
        }
        auto& l_handlerMap
            = l_connection ? m_typePairConnectionHandlerMap : m_typePairDisconnectionHandlerMap;
        auto l_handler = l_handlerMap.find(l_typePair);
        EventHandler<Data, ConnectionInfo&>* lp_handler = l_handler->second;
        l_handlerMap.erase(l_handler);
        Type::Relation* lp_relation = l_typePair.first->FindRelation(l_typePair.second);
        Event<ConnectionInfo&>* lp_event = nullptr;
        if (lp_relation) {
            lp_event = l_connection ? lp_relation->mp_connectionHandlers
                                    : lp_relation->mp_disconnectionHandlers;
        }
        if (lp_event && lp_event->Take(lp_handler)) {
            Delivery::DisposeHandler(lp_handler);
        }
    }
    // The subscriber's handler and the node tree are freed through Delivery, after any delivery
    // that is running now.
    Delivery::DisposeHandler(ip_info->mp_handler);
    Delivery::Dispose([ip_info] {
        delete ip_info->mp_root;
        delete ip_info;
    });
}

std::size_t Data::GetPathSubscriptionCount() const
{
    return m_subscriptions.size();
}

void Data::OnPathNodeEventConnection(ConnectionInfo& i_info)
{
    TypePair l_typePair(i_info.mp_item->mp_type, i_info.mp_partner->mp_type);
    // clang-format off
    assert(m_typePairConnectionHandlerInfoMap.find (l_typePair) != m_typePairConnectionHandlerInfoMap.end ());
    // clang-format on
    OnPathNodeEvent(i_info, true);
}

void Data::OnPathNodeEventDisconnection(ConnectionInfo& i_info)
{
    TypePair l_typePair(i_info.mp_item->mp_type, i_info.mp_partner->mp_type);
    // clang-format off
    assert(m_typePairDisconnectionHandlerInfoMap.find (l_typePair) != m_typePairDisconnectionHandlerInfoMap.end ());
    // clang-format on
    OnPathNodeEvent(i_info, false);
}

void Data::OnPathNodeEvent(ConnectionInfo& i_info, bool i_connection)
{
    Delivery l_delivery;
    Item* lp_a = i_info.mp_item;
    Item* lp_b = i_info.mp_partner;
    TypePair l_typePair(lp_a->mp_type, lp_b->mp_type);
    auto& l_infoMap
        = i_connection ? m_typePairConnectionHandlerInfoMap : m_typePairDisconnectionHandlerInfoMap;
    // A copy, since handlers may add or remove subscriptions while this loop runs.
    std::set<PathNodeHandlerInfo*> l_infos = l_infoMap.find(l_typePair)->second;
    for (PathNodeHandlerInfo* lp_info : l_infos) {
        if (lp_info->m_removed) {
            continue;
        }
        // An earlier handler of this walk may have removed one of the pair's types.
        auto l_live = l_infoMap.find(l_typePair);
        if (l_live == l_infoMap.end() || l_live->second.count(lp_info) == 0) {
            continue;
        }
        // clang-format off
        assert(lp_info->m_pairMap.find (l_typePair) != lp_info->m_pairMap.end ());
        // clang-format on
        if (lp_info->mp_handler->IsRemoved()) {
            RemovePathEventHandler(lp_info);
            continue;
        }
        const PathNodePairInfo& l_pairInfo = lp_info->m_pairMap[l_typePair];
        Item* lp_root = nullptr;
        // The changed edge runs from parent a to child b. ParentCheck tests a against the parent
        // node, leaving out this very edge, and climbs to the root item; Matches then tests b
        // against the child node's subtree.
        if (!ParentCheck(lp_a, l_pairInfo.mp_parent, l_pairInfo.mp_child, lp_root)) {
            continue;
        }
        if (!Matches(lp_b, l_pairInfo.mp_child)) {
            continue;
        }
        // Below a "disconnected" edge toward the root no root item is known: nobody to tell.
        if (lp_root) {
            lp_info->mp_handler->Handle(lp_root);
        }
    }
}

// An item fits a node when it is the node's pinned item, if there is one, and each child edge of
// the node holds for it.
bool Data::Matches(Item* ip_item, const PathNode* ip_node) const
{
    if (ip_node->mp_item && ip_node->mp_item != ip_item) {
        return false;
    }
    for (const auto& l_nodeInfo : ip_node->m_children) {
        if (!EdgeHolds(ip_item, l_nodeInfo.first, l_nodeInfo.second)) {
            return false;
        }
    }
    return true;
}

// A Connected edge holds when some partner of the child's type fits the child. A Disconnected edge
// holds when there is no such partner, or some partner does not fit. Example: a file node with a
// Disconnected edge to a bit rate node pinned to one item passes for a file with no bit rate or
// with another bit rate.
bool Data::EdgeHolds(Item* ip_item, const PathNode* ip_child, PathNodeRelation i_relation) const
{
    std::pair<const PathNode*, PathNodeRelation> l_nodeInfo(ip_child, i_relation);
    assert(l_nodeInfo.second != NewlyConnected);
    assert(l_nodeInfo.second != NewlyDisconnected);
    const ItemSet* lp_partners = ip_item->Partners(ip_child->mp_type);
    switch (l_nodeInfo.second) {
    case Connected:
    case ConnectedSilent:
        if (lp_partners) {
            for (Item* lp_partner : *lp_partners) {
                if (Matches(lp_partner, ip_child)) {
                    return true;
                }
            }
        }
        return false;
    case Disconnected:
    case DisconnectedSilent:
        if (!lp_partners) {
            return true;
        }
        for (Item* lp_partner : *lp_partners) {
            if (!Matches(lp_partner, ip_child)) {
                return true;
            }
        }
        return false;
    default:
        assert(false);
        return false;
    }
}

// Tests the item against the node's other children, then climbs one edge; at the root the item
// itself is the root. Across a connected edge, the first partner that passes gives the root.
// Across a disconnected edge, the check passes with no root when there is no partner or some
// partner fails.
bool Data::ParentCheck(
    Item* ip_item, const PathNode* ip_node, const PathNode* ip_excluded, Item*& o_root) const
{
    o_root = nullptr;
    if (ip_node->mp_item && ip_node->mp_item != ip_item) {
        return false;
    }
    for (const auto& l_nodeInfo : ip_node->m_children) {
        if (l_nodeInfo.first != ip_excluded
            && !EdgeHolds(ip_item, l_nodeInfo.first, l_nodeInfo.second)) {
            return false;
        }
    }
    const PathNode* lp_parent = ip_node->m_parentInfo.first;
    if (!lp_parent) {
        o_root = ip_item;
        return true;
    }
    PathNodeRelation l_parentRelation = ip_node->m_parentInfo.second;
    assert(l_parentRelation != NewlyConnected);
    assert(l_parentRelation != NewlyDisconnected);
    const ItemSet* lp_partners = ip_item->Partners(lp_parent->mp_type);
    if (l_parentRelation == Connected || l_parentRelation == ConnectedSilent) {
        if (lp_partners) {
            for (Item* lp_partner : *lp_partners) {
                Item* lp_root = nullptr;
                if (ParentCheck(lp_partner, lp_parent, ip_node, lp_root)) {
                    o_root = lp_root;
                    return true;
                }
            }
        }
        return false;
    }
    // Disconnected or DisconnectedSilent toward the parent.
    if (!lp_partners) {
        return true;
    }
    for (Item* lp_partner : *lp_partners) {
        Item* lp_root = nullptr;
        if (!ParentCheck(lp_partner, lp_parent, ip_node, lp_root)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Data: the collector

// Marks what the root items hold and removes the rest. A chain of marks never passes through
// two items of the same type. An item may be reached along several chains; it is expanded again
// whenever it is reached with a set of types on the path that is not a superset of a set it was
// already expanded with, so what survives does not depend on the order roots are visited in.
class Data::Collector
{
public:
    // One bit for each type index, rounded up to 64-bit words, so 70 types take 2 words.
    explicit Collector(std::size_t i_typeCount)
        : m_words((i_typeCount + 63) / 64)
        , m_path(m_words, 0)
    { }

    void AddCandidate(Item* ip_item)
    {
        m_states.push_back(State {ip_item, true, -1});
        // The slot holds the state index plus one, so 0 means not a candidate; TakeUnmarked sets
        // it back to 0.
        ip_item->m_scratch = static_cast<std::uint32_t>(m_states.size());
    }

    void Mark(Item* ip_item)
    {
        if (ip_item->m_scratch == 0 || ip_item->m_removed) {
            return; // made while collecting: not a candidate, so nothing passes through it
        }
        State& l_state = m_states[ip_item->m_scratch - 1];
        // Example: an item reached first with {user} on the path and later with {user, folder} is
        // skipped the second time, since that expansion could only reach less. Reached in the
        // other order, it is expanded twice.
        if (LacksAnOwner(ip_item) || ExpandedWithSubset(l_state)) {
            return;
        }
        // The path is recorded before this item's own type is added to it.
        Record(l_state);
        l_state.m_candidate = false;

        Item* lp_item = ip_item;
        std::size_t l_type = lp_item->mp_type->m_index;
        // The item's own type stays set while its partners are visited and is cleared afterwards,
        // so partners of a type already on the path are skipped only along this chain.
        m_path[l_type / 64] |= (std::uint64_t(1) << (l_type % 64));
        for (auto l_entry = lp_item->m_typeItemsMap.begin();
             l_entry != lp_item->m_typeItemsMap.end(); ++l_entry) {
            Type* const* l_typeIterator = &l_entry->first;
            assert(l_entry->second.size() > 0);
            std::size_t l_partnerType = (*l_typeIterator)->m_index;
            if (m_path[l_partnerType / 64] & (std::uint64_t(1) << (l_partnerType % 64))) {
                continue;
            }
            for (Item* lp_partner : l_entry->second) {
                Mark(lp_partner);
            }
        }
        m_path[l_type / 64] &= ~(std::uint64_t(1) << (l_type % 64));
    }

    void SetOwners(const Type* ip_type, std::vector<Type*> i_owners)
    {
        if (m_owners.size() <= ip_type->m_index) {
            m_owners.resize(ip_type->m_index + 1);
        }
        m_owners[ip_type->m_index] = std::move(i_owners);
    }

    // An owned item whose owner went in this collection passes nothing on and goes too.
    bool LacksAnOwner(const Item* ip_item) const
    {
        std::size_t l_type = ip_item->mp_type->m_index;
        if (l_type >= m_owners.size()) {
            return false;
        }
        // A missing partner of any one owner type is enough, so an item owned by two types needs a
        // partner of each.
        for (Type* lp_owner : m_owners[l_type]) {
            if (!ip_item->Partners(lp_owner)) {
                return true;
            }
        }
        return false;
    }

    // The items still unmarked, in identity order; every candidate's scratch slot is cleared.
    std::vector<Item*> TakeUnmarked()
    {
        std::vector<Item*> l_unmarked;
        for (const State& l_state : m_states) {
            l_state.mp_item->m_scratch = 0;
            if (l_state.m_candidate) {
                l_unmarked.push_back(l_state.mp_item);
            }
        }
        // Sorted by address.
        std::sort(l_unmarked.begin(), l_unmarked.end(), std::less<Item*>());
        m_states.clear();
        return l_unmarked;
    }

private:
    struct State
    {
        Item* mp_item;
        bool m_candidate;
        std::int64_t m_firstRecord; // index into m_records of the newest expansion, -1 for none
    };

    bool ExpandedWithSubset(const State& i_state) const
    {
        // Walks this item's records from the newest back through each previous index until it
        // reaches -1.
        for (std::int64_t l_record = i_state.m_firstRecord; l_record >= 0;
             l_record = static_cast<std::int64_t>(m_records[l_record])) {
            const std::uint64_t* lp_types = &m_records[l_record + 1];
            bool l_subset = true;
            for (std::size_t l_word = 0; l_word < m_words && l_subset; ++l_word) {
                l_subset = (lp_types[l_word] & ~m_path[l_word]) == 0;
            }
            if (l_subset) {
                return true;
            }
        }
        return false;
    }

    void Record(State& io_state)
    {
        std::int64_t l_record = static_cast<std::int64_t>(m_records.size());
        m_records.push_back(static_cast<std::uint64_t>(io_state.m_firstRecord));
        // A record takes one word for the previous index and then m_words words of path bits.
        m_records.insert(m_records.end(), m_path.begin(), m_path.end());
        io_state.m_firstRecord = l_record;
    }

    std::size_t m_words;
    std::vector<std::uint64_t> m_path; // the types on the current chain, one bit per type
    std::vector<std::vector<Type*>> m_owners; // by type index: the types that own it
    std::vector<State> m_states;
    // Expansion records: the index of the previous record of the same item, then the path bits.
    std::vector<std::uint64_t> m_records;
};

int Data::RemoveDisconnectedItems()
{
    // Nothing is freed until the end, so handlers run by removals cannot pull items out from
    // under the lists below.
    Delivery l_delivery;
    int l_count = 0;
    // An owner found unreachable at the end of a pass may leave owned items that other chains
    // kept alive; they go in the next pass. Ownership chains are short, so this ends quickly.
    for (int l_pass = 0; l_pass < 8; ++l_pass) {
        bool l_removedAnOwner = false;
        l_count += CollectOnce(l_removedAnOwner);
        // A pass that removed no owner still holding an owned item is the last one.
        if (!l_removedAnOwner) {
            break;
        }
    }
    return l_count;
}

int Data::CollectOnce(bool& o_removedAnOwner)
{
    Collector l_collector(m_typeCount);
    std::vector<Item*> l_immediate;

    // A type's owners are the types whose relation to it is marked ownedBy.
    for (const auto& l_entry : m_types) {
        Type* lp_type = l_entry.second;
        std::vector<Type*> l_owners;
        for (const Type::Relation& l_relation : lp_type->m_relations) {
            if (l_relation.m_info.m_ownedBy) {
                l_owners.push_back(l_relation.mp_other);
            }
        }
        // Items missing any owner are removed before marking, so nothing is marked through them.
        auto l_classify = [&](Item* ip_item) {
            for (Type* lp_owner : l_owners) {
                if (!ip_item->Partners(lp_owner)) {
                    l_immediate.push_back(ip_item);
                    return;
                }
            }
            l_collector.AddCandidate(ip_item);
        };
        for (Item* lp_item : lp_type->m_items) {
            l_classify(lp_item);
        }
        l_collector.SetOwners(lp_type, std::move(l_owners));
    }

    int l_count = 0;
    // The items removed here drop their connections, so items they owned may have no partner of
    // that owner type by the time Mark checks them.
    for (Item* lp_item : l_immediate) {
        if (!lp_item->m_removed) {
            lp_item->Remove();
            ++l_count;
        }
    }

    // Only items of root types start the marking.
    for (const auto& l_entry : m_types) {
        Type* lp_type = l_entry.second;
        if (!lp_type->m_isRoot) {
            continue;
        }
        for (Item* lp_item : lp_type->m_items) {
            l_collector.Mark(lp_item);
        }
    }

    o_removedAnOwner = false;
    for (Item* lp_item : l_collector.TakeUnmarked()) {
        if (!lp_item->m_removed) {
            // Checked before Remove, while the partners are still connected. An owner that still
            // holds an owned item calls for another pass, since that item may have been marked
            // through another chain.
            for (const Type::Relation& l_relation : lp_item->mp_type->m_relations) {
                o_removedAnOwner = o_removedAnOwner
                    || (l_relation.m_info.m_owns && lp_item->Partners(l_relation.mp_other));
            }
            lp_item->Remove();
            ++l_count;
        }
    }
    return l_count;
}
