#pragma once

#include <set>
#include <string_view>
#include <utility>

class Data;
class Item;
class Type;

// The kind of one edge of a path subscription. The numbers are part of the design.
enum PathNodeRelation {
    Connected = 0,
    ConnectedSilent = 1,
    NewlyConnected = 2,
    Disconnected = 3,
    DisconnectedSilent = 4,
    NewlyDisconnected = 5
};

// One node of a pattern of connections. A child registers itself with its parent; destroying a
// node destroys its children.
class PathNode
{
public:
    PathNode(Data* ip_data, std::string_view i_typeName);
    explicit PathNode(Item* ip_item);
    PathNode(PathNode* ip_parent, std::string_view i_typeName, PathNodeRelation i_relation);
    PathNode(PathNode* ip_parent, Item* ip_item, PathNodeRelation i_relation);
    ~PathNode();
    PathNode(const PathNode&) = delete;
    PathNode& operator=(const PathNode&) = delete;

    Data* mp_data;
    std::pair<PathNode*, PathNodeRelation> m_parentInfo;
    Type* mp_type; // null once the type has been removed: no item matches the node then
    Item* mp_item;
    std::set<std::pair<PathNode*, PathNodeRelation>> m_children;
};
