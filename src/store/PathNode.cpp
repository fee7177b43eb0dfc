/*
 * Builds a tree of pattern nodes. A root takes its store from the given store or from the item's
 * type. Each child copies its parent's store and enters itself, with its relation, in the parent's
 * child set.
 */
#include "store/PathNode.h"

#include "store/Data.h"

PathNode::PathNode(Data* ip_data, std::string_view i_typeName)
    : mp_data(ip_data)
    , m_parentInfo(nullptr, Connected)
    , mp_type(ip_data->GetType(i_typeName))
    , mp_item(nullptr)
{ }

PathNode::PathNode(Item* ip_item)
    : mp_data(ip_item->GetType()->GetData())
    , m_parentInfo(nullptr, Connected)
    , mp_type(ip_item->GetType())
    , mp_item(ip_item)
{ }

PathNode::PathNode(PathNode* ip_parent, std::string_view i_typeName, PathNodeRelation i_relation)
    : mp_data(ip_parent->mp_data)
    , m_parentInfo(ip_parent, i_relation)
    , mp_type(ip_parent->mp_data->GetType(i_typeName))
    , mp_item(nullptr)
{
    ip_parent->m_children.insert({this, i_relation});
}

PathNode::PathNode(PathNode* ip_parent, Item* ip_item, PathNodeRelation i_relation)
    : mp_data(ip_parent->mp_data)
    , m_parentInfo(ip_parent, i_relation)
    , mp_type(ip_item->GetType())
    , mp_item(ip_item)
{
    ip_parent->m_children.insert({this, i_relation});
}

PathNode::~PathNode()
{
    // Children must come from new; each loses its parent link before it is deleted.
    for (const auto& l_child : m_children) {
        l_child.first->m_parentInfo.first = nullptr;
        delete l_child.first;
    }
}
