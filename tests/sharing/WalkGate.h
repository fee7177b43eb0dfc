#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

// Holds the share walker before one folder until the test lets it go. Installed as the walker's
// before-folder hook, so it is called on the walker's thread.
class WalkGate
{
public:
    explicit WalkGate(std::string i_folder)
        : m_folder(std::move(i_folder))
    { }
    ~WalkGate() { Release(); }

    void operator()(const std::string& i_folder)
    {
        if (i_folder != m_folder) {
            return;
        }
        std::unique_lock<std::mutex> l_lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(l_lock, [this] { return m_released; });
    }

    // True once the walker waits at the folder.
    bool WaitReached(int i_milliseconds = 5000)
    {
        std::unique_lock<std::mutex> l_lock(m_mutex);
        return m_changed.wait_for(
            l_lock, std::chrono::milliseconds(i_milliseconds), [this] { return m_reached; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> l_lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::string m_folder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};
