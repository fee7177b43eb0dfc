#pragma once

#include "store/DataHandler.h"
#include "store/Event.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "store/PartnerMap.h"
#include "store/PathNode.h"
#include "store/Value.h"
#include "store/ValueIndex.h"

#include <QtGlobal>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Data;
class Item;
class Type;

// Cardinality at one end of a relation.
enum OneOrMany { One = 0, Many = 1 };

// What one type knows about its relation to another ("this" type holds the record).
struct RelationInfo
{
    OneOrMany m_typeFrom = Many; // how many items of this type one item of the other may have
    OneOrMany m_typeTo = Many; // how many items of the other type one item of this may have
    bool m_owns = false; // an item of the other type without a partner of this is garbage
    bool m_ownedBy = false; // the other type owns this type
};

// The item whose side is being reported, then its partner.
struct ConnectionInfo
{
    Item* mp_item = nullptr;
    Item* mp_partner = nullptr;
};

class Type
{
public:
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

    Item* NewItem();
    Item* GetGlobalNullItem();
    Item* NewItem(const Value& i_value);
    Item* GetItem(const Value& i_value);
    Item* operator[](const Value& i_value) { return GetItem(i_value); }
    ItemPtr HasItem(const Value& i_value) const;
    ItemSet GetItems() const;
    void GetItems(ItemSet& o_items) const;
    std::size_t GetItemCount() const;

    void RelateToType(Type* ip_other, OneOrMany i_from, OneOrMany i_to, bool i_owns);
    void RelateToType(std::string_view i_otherName, OneOrMany i_from, OneOrMany i_to, bool i_owns);
    RelationInfo GetRelation(Type* ip_other) const;
    bool IsRelated(Type* ip_other) const { return FindRelation(ip_other) != nullptr; }
    void GetRelatedTypes(std::map<Type*, RelationInfo>& o_relations) const;

    bool IsNull() const { return m_isNull; }
    bool IsRoot() const { return m_isRoot; }
    bool IsAutoCreate() const { return m_autoCreate; }
    const std::string& GetName() const { return m_name; }
    Data* GetData() const { return mp_data; }
    // Small and distinct per type of one store: usable as an index into per-type tables.
    std::size_t GetIndex() const { return m_index; }

    // Removes every item, unregisters the type and destroys it.
    void Remove();

    Event<Item*> m_itemAdded;
    Event<Item*> m_itemRemoved;
    Event<ConnectionInfo> m_connected;
    Event<ConnectionInfo> m_disconnected;

private:
    friend class Data;
    friend class Item;

    struct Relation
    {
        Type* mp_other;
        RelationInfo m_info;
        // Per type pair handlers for (this, other), made when the first one is added.
        Event<ConnectionInfo&>* mp_connectionHandlers;
        Event<ConnectionInfo&>* mp_disconnectionHandlers;
    };

    Type(Data* ip_data, std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate,
        std::size_t i_index);
    ~Type();
    const Relation* FindRelation(const Type* ip_other) const;
    Relation* FindRelation(const Type* ip_other);
    Relation& AddRelation(Type* ip_other, const RelationInfo& i_info);
    void DropRelation(Type* ip_other);
    Item* CreateItem(std::string&& i_value);
    void Unlist(Item* ip_item);

    Data* mp_data;
    std::string m_name;
    bool m_isRoot;
    bool m_isNull;
    bool m_autoCreate;
    std::size_t m_index; // distinct per type, small: the collector keeps type sets as bit masks
    std::vector<Relation> m_relations; // ordered by the other type's identity
    ItemSet m_items; // every item, in identity order
    // Valued types: the one item of each value.
    ValueIndex m_valueIndex;
};

class Item
{
public:
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    Item* Connect(Item* ip_item);
    void Disconnect(Item* ip_item);
    void ConnectThisEnd(Item* ip_item, OneOrMany i_oneOrMany);
    void DisconnectThisEnd(Item* ip_item);
    bool IsConnected(Item* ip_item) const;
    bool IsConnected(std::string_view i_typeName) const;
    bool IsDisconnectedFromAll() const { return m_typeItemsMap.empty(); }
    Item* HasItem(std::string_view i_typeName) const;
    Item* GetItem(std::string_view i_typeName) const;
    Item* NewItem(std::string_view i_typeName);
    void GetItems(std::string_view i_typeName, ItemSet& o_items) const;
    void Disconnect(std::string_view i_typeName);
    void GetConnectedItems(std::map<Type*, ItemSet>& o_typeItemsMap) const;
    // The partners of one type without copying them; null when there are none.
    const ItemSet* Partners(const Type* ip_type) const;
    // Whether any partner, of any type, is in the set.
    bool HasPartnerIn(const ItemSet& i_set) const;
    // Appends the partners, of any type, that are in the set.
    void CollectPartnersIn(const ItemSet& i_set, std::vector<Item*>& o_found) const;
    void Remove();

    std::string AsString() const { return m_value; }
    const char* AsCStr() const { return m_value.c_str(); }
    const std::string& GetValue() const { return m_value; }
    int AsInt() const;
    unsigned int AsUInt() const;
    long long AsInt64() const;
    // The object whose address the value holds, read back at full pointer width.
    quintptr AsPointerValue() const;
    template <class T> T* AsPointer() const { return reinterpret_cast<T*>(AsPointerValue()); }

    Type* GetType() const { return mp_type; }
    bool IsRemoved() const { return m_removed; }

private:
    friend class Type;
    friend class Data;
    friend class DataSaver;

    Item(Type* ip_type, std::string&& i_value);
    ~Item() = default;

    Type* mp_type;
    std::string m_value;
    PartnerMap m_typeItemsMap;
    // Scratch number for whole-store passes (the collector's state slot, the saver's item id).
    std::uint32_t m_scratch = 0;
    bool m_removed = false;
};

// The store: named types of items linked by relations, with events and path subscriptions.
class Data : public DataHandler
{
public:
    // One edge of a path subscription.
    struct PathNodePairInfo
    {
        PathNode* mp_parent = nullptr;
        PathNode* mp_child = nullptr;
        PathNodeRelation m_relation = Connected;
    };
    using TypePair = std::pair<Type*, Type*>;
    // One path subscription; it owns its handler and its node tree.
    struct PathNodeHandlerInfo
    {
        std::map<TypePair, PathNodePairInfo> m_pairMap;
        EventHandlerBase<Item*>* mp_handler = nullptr;
        PathNode* mp_root = nullptr;
        bool m_removed = false;
    };

    Data();
    ~Data() override;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    Type* NewType(std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate);
    Type* GetType(std::string_view i_name) const;
    bool HasType(std::string_view i_name) const;
    void GetTypes(std::map<std::string, Type*>& o_types) const;
    int RemoveDisconnectedItems();

    ItemSet GetItemSubset(ItemSet i_group, std::string_view i_typeName);
    ItemPtr GetItem(ItemSet i_group, std::string_view i_typeName);
    ItemSet GetItems(ItemPtr i_a, ItemPtr i_b, std::string_view i_typeName);
    ItemPtr GetItem(ItemPtr i_a, ItemPtr i_b, std::string_view i_typeName);
    ItemSet GetItems(ItemSet& i_group, std::string_view i_typeName);

    void AddConnectionEventHandler(
        Type* ip_a, Type* ip_b, EventHandlerBase<ConnectionInfo&>* ip_handler);
    void AddDisconnectionEventHandler(
        Type* ip_a, Type* ip_b, EventHandlerBase<ConnectionInfo&>* ip_handler);
    void NotifyConnectionEventHandlers(Item* ip_a, Item* ip_b);
    void NotifyDisconnectionEventHandlers(Item* ip_a, Item* ip_b);

    void AddPathEventHandler(PathNode* ip_node, EventHandlerBase<Item*>* ip_handler);
    void RemovePathEventHandler(PathNodeHandlerInfo* ip_info);
    void OnPathNodeEventConnection(ConnectionInfo& i_info);
    void OnPathNodeEventDisconnection(ConnectionInfo& i_info);
    std::size_t GetPathSubscriptionCount() const;

    // Drops every type, item, handler and subscription without notifying anyone (a fresh store).
    void Clear();

    Event<Type*> m_typeAdded;
    Event<Type*> m_typeRemoved;
    Event<Item*> m_itemAdded;
    Event<Item*> m_itemRemoved;
    Event<ConnectionInfo> m_connected;
    Event<ConnectionInfo> m_disconnected;

private:
    friend class Type;
    friend class Item;
    class Collector;

    void BuildPairMap(PathNode* ip_parent, std::map<TypePair, PathNodePairInfo>& o_pairMap);
    void OnPathNodeEvent(ConnectionInfo& i_info, bool i_connection);
    bool Matches(Item* ip_item, const PathNode* ip_node) const;
    bool EdgeHolds(Item* ip_item, const PathNode* ip_child, PathNodeRelation i_relation) const;
    bool ParentCheck(
        Item* ip_item, const PathNode* ip_node, const PathNode* ip_excluded, Item*& o_root) const;
    void ForgetType(Type* ip_type);
    // Marks the nodes of a removed type as standing for no type; tells whether there were any.
    static bool ForgetNodesOfType(PathNode* ip_node, const Type* ip_type);
    // One pass of the collector; tells whether it removed an item that owned others.
    int CollectOnce(bool& o_removedAnOwner);

    std::map<std::string, Type*, std::less<>> m_types;
    std::size_t m_typeCount = 0;
    std::map<TypePair, std::set<PathNodeHandlerInfo*>> m_typePairConnectionHandlerInfoMap;
    std::map<TypePair, std::set<PathNodeHandlerInfo*>> m_typePairDisconnectionHandlerInfoMap;
    std::map<TypePair, EventHandler<Data, ConnectionInfo&>*> m_typePairConnectionHandlerMap;
    std::map<TypePair, EventHandler<Data, ConnectionInfo&>*> m_typePairDisconnectionHandlerMap;
    std::set<PathNodeHandlerInfo*> m_subscriptions;
};

// The one store of the process.
extern Data d;

// All items of a type.
ItemSet g(std::string_view i_typeName);
// The item of the type with that value, or an empty set; never creates.
ItemSet i(std::string_view i_typeName, const Value& i_value);
