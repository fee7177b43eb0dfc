/*
 * Holds back deletions while a Delivery is alive: they queue in s_pending, and Flush runs them
 * when the outermost Delivery ends. A tracked handler and its DataHandler unlink each other when
 * destroyed, so neither reaches a freed object.
 */
#include "store/DataHandler.h"

int Delivery::s_depth = 0;
std::vector<std::function<void()>> Delivery::s_pending;

EventHandlerRoot::~EventHandlerRoot()
{
    if (mp_owner) {
        mp_owner->m_handlers.erase(this);
    }
}

void Delivery::Dispose(std::function<void()> i_deletion)
{
    if (s_depth > 0) {
        s_pending.push_back(std::move(i_deletion));
    } else {
        i_deletion();
    }
}

void Delivery::DisposeHandler(EventHandlerRoot* ip_handler)
{
    ip_handler->MarkRemoved();
    if (s_depth > 0) {
        s_pending.push_back([ip_handler] { delete ip_handler; });
    } else {
        delete ip_handler;
    }
}

void Delivery::Flush()
{
    // Deleting may free further objects; keep the depth raised so those wait for this loop.
    ++s_depth;
    for (std::size_t l_index = 0; l_index < s_pending.size(); ++l_index) {
        // Moved out first because the call may push_back onto s_pending and reallocate it. The
        // index loop also reaches the entries those calls add.
        std::function<void()> l_deletion = std::move(s_pending[l_index]);
        l_deletion();
    }
    s_pending.clear();
    --s_depth;
}

DataHandler::~DataHandler()
{
    RemoveDataHandlers();
}

void DataHandler::TrackHandler(EventHandlerRoot* ip_handler)
{
    ip_handler->mp_owner = this;
    m_handlers.insert(ip_handler);
}

void DataHandler::RemoveDataHandlers()
{
    for (EventHandlerRoot* lp_handler : m_handlers) {
        lp_handler->MarkRemoved();
        // Cleared so the handler's later destructor does not erase from this object.
        lp_handler->mp_owner = nullptr;
    }
    m_handlers.clear();
}
