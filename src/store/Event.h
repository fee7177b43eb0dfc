#pragma once

#include <algorithm>
#include <functional>
#include <type_traits>
#include <vector>

class DataHandler;

// Base of every store handler. Handlers are never unregistered directly: the owner marks them
// removed and the event that next meets them deletes them.
class EventHandlerRoot
{
public:
    EventHandlerRoot() = default;
    EventHandlerRoot(const EventHandlerRoot&) = delete;
    EventHandlerRoot& operator=(const EventHandlerRoot&) = delete;
    virtual ~EventHandlerRoot();

    bool IsRemoved() const { return m_removed; }
    void MarkRemoved() { m_removed = true; }

private:
    friend class DataHandler;
    bool m_removed = false;
    // The DataHandler that still tracks this handler, told when the handler is deleted so it
    // never touches a freed handler; null once the owner has let go of it.
    DataHandler* mp_owner = nullptr;
};

template <class Arg> class EventHandlerBase : public EventHandlerRoot
{
public:
    virtual void Handle(Arg i_argument) = 0;
};

// Calls a member function of its owner.
template <class Owner, class Arg> class EventHandler : public EventHandlerBase<Arg>
{
public:
    using Method = void (Owner::*)(Arg);
    EventHandler(Owner* ip_owner, Method ip_method)
        : mp_owner(ip_owner)
        , mp_method(ip_method)
    { }
    void Handle(Arg i_argument) override { (mp_owner->*mp_method)(std::forward<Arg>(i_argument)); }

private:
    Owner* mp_owner;
    Method mp_method;
};

// Deletions of handlers, items, types and path subscriptions are held back while any store
// notification is being delivered: an outer delivery may still hold the object in its snapshot.
class Delivery
{
public:
    Delivery() { ++s_depth; }
    ~Delivery()
    {
        if (--s_depth == 0 && !s_pending.empty()) {
            Flush();
        }
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    static bool InProgress() { return s_depth > 0; }
    // Runs the deletion now when no delivery is in progress, else when the last one ends.
    static void Dispose(std::function<void()> i_deletion);
    static void DisposeHandler(EventHandlerRoot* ip_handler);

private:
    static void Flush();
    static int s_depth;
    static std::vector<std::function<void()>> s_pending;
};

// An ordered set of handlers (identity order). The set owns its handlers.
template <class Arg> class Event
{
public:
    using Handler = EventHandlerBase<Arg>;
    using Argument = std::remove_reference_t<Arg>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        for (Handler* lp_handler : m_handlers) {
            Delivery::DisposeHandler(lp_handler);
        }
    }

    void Add(Handler* ip_handler)
    {
        auto l_position = std::lower_bound(
            m_handlers.begin(), m_handlers.end(), ip_handler, std::less<Handler*>());
        if (l_position == m_handlers.end() || *l_position != ip_handler) {
            m_handlers.insert(l_position, ip_handler);
        }
    }
    bool IsEmpty() const { return m_handlers.empty(); }
    std::size_t Size() const { return m_handlers.size(); }
    const std::vector<Handler*>& Handlers() const { return m_handlers; }

    // Takes the handler out of the live set; true when it was there. The caller then owns it.
    bool Take(Handler* ip_handler)
    {
        auto l_position = std::lower_bound(
            m_handlers.begin(), m_handlers.end(), ip_handler, std::less<Handler*>());
        if (l_position == m_handlers.end() || *l_position != ip_handler) {
            return false;
        }
        m_handlers.erase(l_position);
        return true;
    }

    // Walks a snapshot of the handlers: a handler added meanwhile is first called next time; a
    // handler marked removed is taken out and deleted instead of being called. The handler is
    // deleted only by the walk that took it out of the live set, so nested walks of the same
    // event never delete it twice.
    template <class Call> void Deliver(Call&& i_call)
    {
        if (m_handlers.empty()) {
            return;
        }
        Delivery l_delivery;
        std::vector<Handler*> l_snapshot = m_handlers;
        for (Handler* lp_handler : l_snapshot) {
            if (lp_handler->IsRemoved()) {
                if (Take(lp_handler)) {
                    Delivery::DisposeHandler(lp_handler);
                }
            } else {
                i_call(lp_handler);
            }
        }
    }

    void Notify(Argument& io_argument)
    {
        Deliver([&io_argument](Handler* ip_handler) { ip_handler->Handle(io_argument); });
    }

private:
    std::vector<Handler*> m_handlers;
};
