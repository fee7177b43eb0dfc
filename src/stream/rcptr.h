#pragma once

#include <atomic>
#include <cassert>

// Reference-counted owner of a heap object. The counter is atomic so that copies released on
// different threads (a stream handed to a worker) cannot corrupt it.
template <typename T> class rcptr
{
public:
    rcptr()
        : mp_object(nullptr)
        , mp_count(nullptr)
    { }

    explicit rcptr(T* ip_object)
        : mp_object(ip_object)
        , mp_count(ip_object ? new std::atomic<long>(1) : nullptr)
    { }

    rcptr(const rcptr& i_other)
        : mp_object(i_other.mp_object)
        , mp_count(i_other.mp_count)
    {
        if (mp_count)
            ++*mp_count;
    }

    rcptr& operator=(const rcptr& i_other)
    {
        // Take the new reference before dropping the old one, so assigning a pointer to itself
        // (or to a copy of itself) never frees the object.
        T* lp_object = i_other.mp_object;
        std::atomic<long>* lp_count = i_other.mp_count;
        if (lp_count)
            ++*lp_count;
        Release();
        mp_object = lp_object;
        mp_count = lp_count;
        return *this;
    }

    ~rcptr() { Release(); }

    T* operator->() const
    {
        assert(mp_object != 0);
        return mp_object;
    }

    T& operator*() const
    {
        assert(mp_object != 0);
        return *mp_object;
    }

    T* Get() const { return mp_object; }
    explicit operator bool() const { return mp_object != nullptr; }
    long GetReferenceCount() const { return mp_count ? mp_count->load() : 0; }

private:
    void Release()
    {
        if (mp_count && --*mp_count == 0) {
            delete mp_object;
            delete mp_count;
        }
        mp_object = nullptr;
        mp_count = nullptr;
    }

    T* mp_object;
    std::atomic<long>* mp_count;
};
