#pragma once

#include "store/Data.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Every store test starts from, and leaves behind, an empty global store.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override { d.Clear(); }
    void TearDown() override { d.Clear(); }

    static Type* Valued(const char* ip_name, bool i_isRoot = false, bool i_autoCreate = false)
    {
        return d.NewType(ip_name, i_isRoot, false, i_autoCreate);
    }
    static Type* Null(const char* ip_name, bool i_isRoot = false)
    {
        return d.NewType(ip_name, i_isRoot, true, false);
    }
};

// Records what store events tell it, as readable lines.
class EventLog : public DataHandler
{
public:
    std::vector<std::string> m_lines;

    void WatchType(Type* ip_type)
    {
        ip_type->m_itemAdded.Add(
            Track(new EventHandler<EventLog, Item*>(this, &EventLog::OnAdded)));
        ip_type->m_itemRemoved.Add(
            Track(new EventHandler<EventLog, Item*>(this, &EventLog::OnRemoved)));
        ip_type->m_connected.Add(
            Track(new EventHandler<EventLog, ConnectionInfo>(this, &EventLog::OnTypeConnected)));
        ip_type->m_disconnected.Add(
            Track(new EventHandler<EventLog, ConnectionInfo>(this, &EventLog::OnTypeDisconnected)));
    }
    void WatchStore()
    {
        d.m_connected.Add(
            Track(new EventHandler<EventLog, ConnectionInfo>(this, &EventLog::OnStoreConnected)));
        d.m_disconnected.Add(Track(
            new EventHandler<EventLog, ConnectionInfo>(this, &EventLog::OnStoreDisconnected)));
        d.m_itemAdded.Add(Track(new EventHandler<EventLog, Item*>(this, &EventLog::OnStoreAdded)));
        d.m_itemRemoved.Add(
            Track(new EventHandler<EventLog, Item*>(this, &EventLog::OnStoreRemoved)));
    }
    void WatchPair(Type* ip_a, Type* ip_b)
    {
        d.AddConnectionEventHandler(ip_a, ip_b,
            Track(new EventHandler<EventLog, ConnectionInfo&>(this, &EventLog::OnPairConnected)));
        d.AddDisconnectionEventHandler(ip_a, ip_b,
            Track(
                new EventHandler<EventLog, ConnectionInfo&>(this, &EventLog::OnPairDisconnected)));
    }

    static std::string Name(Item* ip_item) { return ip_item->GetValue(); }
    static std::string Pair(const ConnectionInfo& i_info)
    {
        return Name(i_info.mp_item) + "," + Name(i_info.mp_partner);
    }

    void OnAdded(Item* ip_item)
    {
        m_lines.push_back("type added " + ip_item->GetType()->GetName());
    }
    void OnRemoved(Item* ip_item) { m_lines.push_back("type removed " + Name(ip_item)); }
    void OnStoreAdded(Item* ip_item)
    {
        m_lines.push_back("store added " + ip_item->GetType()->GetName());
    }
    void OnStoreRemoved(Item* ip_item) { m_lines.push_back("store removed " + Name(ip_item)); }
    void OnTypeConnected(ConnectionInfo i_info)
    {
        m_lines.push_back("type connected " + Pair(i_info));
    }
    void OnTypeDisconnected(ConnectionInfo i_info)
    {
        m_lines.push_back("type disconnected " + Pair(i_info));
    }
    void OnStoreConnected(ConnectionInfo i_info)
    {
        m_lines.push_back("store connected " + Pair(i_info));
    }
    void OnStoreDisconnected(ConnectionInfo i_info)
    {
        m_lines.push_back("store disconnected " + Pair(i_info));
    }
    void OnPairConnected(ConnectionInfo& io_info)
    {
        m_lines.push_back("pair connected " + Pair(io_info));
        io_info.mp_partner = io_info.mp_item; // must not leak into the next handler
    }
    void OnPairDisconnected(ConnectionInfo& io_info)
    {
        m_lines.push_back("pair disconnected " + Pair(io_info));
    }
};
