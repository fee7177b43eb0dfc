#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Walks shared folders on a thread of its own and hands back what it found, folder by folder:
// directory reads and file sizes are what a large share spends its time on, and they must not
// hold the event loop. The walker knows nothing of the store; its owner applies the folders.
class ShareWalker
{
public:
    struct File
    {
        std::string m_name;
        long long m_size;
    };

    struct Folder
    {
        enum Kind {
            RootStart, // a walk of the root begins
            Contents, // one folder's files (a folder that cannot be read is not handed over)
            RootEnd // every folder under the root was handed back
        };
        Kind m_kind = Contents;
        std::string m_root;
        std::string m_path;
        std::vector<File> m_files;
    };

    // i_wake runs on the walker's thread when folders wait to be taken after none did, and when
    // the walker falls idle; it must only post work to the owner's thread.
    explicit ShareWalker(std::function<void()> i_wake);
    ~ShareWalker();
    ShareWalker(const ShareWalker&) = delete;
    ShareWalker& operator=(const ShareWalker&) = delete;

    // Queues a walk of the root after those already asked for, unless one waits to start.
    void Walk(const std::string& i_root);
    // The root is no longer shared: its queued walk, its running one and what it handed back
    // and nobody took yet are dropped.
    void Forget(const std::string& i_root);
    // Appends the folders walked so far. True while a walk is queued or running, or folders are
    // still waiting: false means everything asked for has been handed back.
    bool Take(std::deque<Folder>& o_folders);
    // Stops the walk at the next entry and ends the thread; later calls do nothing.
    void Stop();

    // Runs on the walker's thread before each folder is read (tests hold the walk with it).
    // Set while no walk is queued or running.
    void SetBeforeFolderForTesting(std::function<void(const std::string& i_folder)> i_hook)
    {
        m_beforeFolder = std::move(i_hook);
    }
    // The walker waits while this many files wait to be taken.
    static constexpr std::size_t MaxWaitingFiles = 20000;

private:
    void Run();
    // Walks one root depth first; false when it was stopped or forgotten on the way.
    bool WalkRoot(const std::string& i_root);
    // Hands a folder over, waiting while too many wait; false when the walk must end.
    bool Hand(Folder&& io_folder);
    bool ShouldAbandon();

    std::function<void()> m_wake;
    std::function<void(const std::string&)> m_beforeFolder;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_roots; // the front one is being walked while m_walking
    bool m_walking = false;
    bool m_abandonCurrent = false;
    bool m_stop = false;
    bool m_wakePosted = false;
    std::deque<Folder> m_walked;
    std::size_t m_waitingFiles = 0;
    std::thread m_thread;
};
