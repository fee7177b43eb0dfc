#pragma once

#include "store/Event.h"

#include <set>

// Base of every object that registers store handlers. The handlers are marked removed when the
// object is destroyed (or asked to); the events delete them later.
class DataHandler
{
public:
    DataHandler() = default;
    DataHandler(const DataHandler&) = delete;
    DataHandler& operator=(const DataHandler&) = delete;
    virtual ~DataHandler();

    // Records a handler this object created (the caller also adds it to its event).
    template <class HandlerType> HandlerType* Track(HandlerType* ip_handler)
    {
        TrackHandler(ip_handler);
        return ip_handler;
    }
    // Marks every tracked handler removed and forgets them.
    void RemoveDataHandlers();
    std::size_t TrackedHandlerCount() const { return m_handlers.size(); }

private:
    friend class EventHandlerRoot;
    void TrackHandler(EventHandlerRoot* ip_handler);
    std::set<EventHandlerRoot*> m_handlers;
};
