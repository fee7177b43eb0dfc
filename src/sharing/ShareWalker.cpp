/*
 * Walks shared folders on a thread of its own. Walk queues roots, Run takes the front root, and
 * WalkRoot reads it depth first, passing each folder's regular files through Hand into a queue
 * guarded by one mutex. The owner drains that queue with Take. Each complete walk is bracketed by
 * RootStart and RootEnd entries. A single condition variable carries every change: a new root, a
 * stop, a forget, or a Take freeing room under MaxWaitingFiles. The wake callback is posted once
 * until the next Take, and again when the walker falls idle.
 */
#include "sharing/ShareWalker.h"

#include "stream/Log.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

// Log category for every message here.
const QString kShared = QStringLiteral("Shared");

QString Text(const std::string& i_bytes)
{
    // Path bytes are shown as UTF-8 in log text.
    return QString::fromUtf8(i_bytes.data(), static_cast<int>(i_bytes.size()));
}

// Example: "/a/" and "b" give "/a/b", as do "/a" and "b"; an empty folder gives "/b".
std::string JoinPath(const std::string& i_folder, const std::string& i_name)
{
    if (!i_folder.empty() && i_folder.back() == '/') {
        return i_folder + i_name;
    }
    return i_folder + "/" + i_name;
}

using FolderKey = std::pair<unsigned long long, unsigned long long>;

// One folder's files and subfolders, following symbolic links, without hidden entries, each in
// name order. False when the folder cannot be read.
bool ListFolder(const std::string& i_folder, std::vector<ShareWalker::File>& o_files,
    std::vector<std::string>& o_folders)
{
    DIR* lp_directory = ::opendir(i_folder.c_str());
    if (!lp_directory) {
        Log(kShared, 1,
            QStringLiteral("Could not read folder %1: %2")
                .arg(Text(i_folder), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const int l_descriptor = ::dirfd(lp_directory);
    while (dirent* lp_entry = ::readdir(lp_directory)) {
        const char* lp_name = lp_entry->d_name;
        // A leading '.' also skips the "." and ".." entries, so the walk never climbs out of the
        // folder.
        if (lp_name[0] == '\0' || lp_name[0] == '.') {
            continue;
        }
        struct stat l_status;
        // Flags of 0 follow symbolic links, so a link to a folder is listed as a folder. The path
        // is taken relative to the open directory, so no full path has to be joined.
        if (::fstatat(l_descriptor, lp_name, &l_status, 0) != 0) {
            // Deleted or renamed since the folder was read, or a link to nothing.
            Log(kShared, 2,
                QStringLiteral("Skipping %1: %2")
                    .arg(Text(JoinPath(i_folder, lp_name)),
                        QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        // Anything neither a folder nor a regular file, such as a device or a pipe, is left out.
        if (S_ISDIR(l_status.st_mode)) {
            o_folders.emplace_back(lp_name);
        } else if (S_ISREG(l_status.st_mode)) {
            o_files.push_back({lp_name, static_cast<long long>(l_status.st_size)});
        }
    }
    ::closedir(lp_directory);
    // Byte-wise order of the names, not locale order.
    std::sort(o_files.begin(), o_files.end(),
        [](const ShareWalker::File& i_a, const ShareWalker::File& i_b) {
            return i_a.m_name < i_b.m_name;
        });
    std::sort(o_folders.begin(), o_folders.end());
    return true;
}

} // namespace

// The thread starts inside the initializer list. It depends on m_thread being the last member
// declared, so every member Run touches is built first.
ShareWalker::ShareWalker(std::function<void()> i_wake)
    : m_wake(std::move(i_wake))
    , m_thread([this] { Run(); })
{ }

ShareWalker::~ShareWalker()
{
    Stop();
}

void ShareWalker::Stop()
{
    {
        std::lock_guard<std::mutex> l_lock(m_mutex);
        // Set under the lock so a Run or Hand waiting on m_changed sees it once notified.
        m_stop = true;
    }
    m_changed.notify_all();
    // After the first join the thread is not joinable, so later calls only set the flag again.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ShareWalker::Walk(const std::string& i_root)
{
    {
        std::lock_guard<std::mutex> l_lock(m_mutex);
        // A walk of the root that has not started yet will see everything this one would.
        const std::size_t l_first = m_walking ? 1 : 0;
        if (std::find(m_roots.begin() + static_cast<std::ptrdiff_t>(l_first), m_roots.end(), i_root)
            != m_roots.end()) {
            return;
        }
        m_roots.push_back(i_root);
    }
    m_changed.notify_all();
}

void ShareWalker::Forget(const std::string& i_root)
{
    {
        std::lock_guard<std::mutex> l_lock(m_mutex);
        const std::size_t l_first = m_walking ? 1 : 0;
        // The running root stays at the front; Run pops it after WalkRoot returns, and the flag
        // makes the walk give up.
        if (m_walking && m_roots.front() == i_root) {
            m_abandonCurrent = true;
        }
        m_roots.erase(std::remove(m_roots.begin() + static_cast<std::ptrdiff_t>(l_first),
                          m_roots.end(), i_root),
            m_roots.end());
        for (auto l_folder = m_walked.begin(); l_folder != m_walked.end();) {
            if (l_folder->m_root == i_root) {
                // Keeps the count Hand waits on in step with the folders left in m_walked.
                m_waitingFiles -= l_folder->m_files.size();
                l_folder = m_walked.erase(l_folder);
            } else {
                ++l_folder;
            }
        }
    }
    m_changed.notify_all();
}

bool ShareWalker::Take(std::deque<Folder>& o_folders)
{
    bool l_busy;
    {
        std::lock_guard<std::mutex> l_lock(m_mutex);
        for (Folder& l_folder : m_walked) {
            o_folders.push_back(std::move(l_folder));
        }
        m_walked.clear();
        // Zero because m_walked was just emptied.
        m_waitingFiles = 0;
        // The next Hand posts the wake again.
        m_wakePosted = false;
        l_busy = m_walking || !m_roots.empty();
    }
    // Lets a Hand blocked on the file limit go on.
    m_changed.notify_all();
    return l_busy;
}

bool ShareWalker::ShouldAbandon()
{
    std::lock_guard<std::mutex> l_lock(m_mutex);
    return m_stop || m_abandonCurrent;
}

bool ShareWalker::Hand(Folder&& io_folder)
{
    bool l_wake = false;
    {
        std::unique_lock<std::mutex> l_lock(m_mutex);
        // The check runs before the folder is added. With 19,999 files waiting, a folder of 5,000
        // still goes in, so the count can pass the limit by one folder.
        m_changed.wait(l_lock,
            [this] { return m_stop || m_abandonCurrent || m_waitingFiles < MaxWaitingFiles; });
        if (m_stop || m_abandonCurrent) {
            return false;
        }
        m_waitingFiles += io_folder.m_files.size();
        m_walked.push_back(std::move(io_folder));
        if (!m_wakePosted) {
            m_wakePosted = true;
            l_wake = true;
        }
    }
    if (l_wake) {
        // Called outside the lock, so the callback never runs while the mutex is held.
        m_wake();
    }
    return true;
}

void ShareWalker::Run()
{
    for (;;) {
        std::string l_root;
        {
            std::unique_lock<std::mutex> l_lock(m_mutex);
            m_changed.wait(l_lock, [this] { return m_stop || !m_roots.empty(); });
            if (m_stop) {
                return;
            }
            l_root = m_roots.front();
            m_walking = true;
            // Cleared so a Forget aimed at an earlier walk of this root does not end this one.
            m_abandonCurrent = false;
        }
        WalkRoot(l_root);
        bool l_wake = false;
        {
            std::lock_guard<std::mutex> l_lock(m_mutex);
            // The front is still this root: Walk and Forget never remove it while m_walking is
            // set.
            m_roots.pop_front();
            m_walking = false;
            m_abandonCurrent = false;
            // The owner hears that the walker is idle even when nothing waits to be taken.
            if (m_roots.empty() && !m_stop && !m_wakePosted) {
                m_wakePosted = true;
                l_wake = true;
            }
        }
        if (l_wake) {
            m_wake();
        }
    }
}

bool ShareWalker::WalkRoot(const std::string& i_root)
{
    Folder l_start;
    l_start.m_kind = Folder::RootStart;
    l_start.m_root = i_root;
    l_start.m_path = i_root;
    // False when stopped or forgotten; no RootEnd follows, so the owner sees an unfinished walk.
    if (!Hand(std::move(l_start))) {
        return false;
    }
    // Folders (device, inode) already walked under this root: a symbolic link back to an
    // ancestor, or two links to each other, must not recurse for ever.
    std::set<FolderKey> l_visited;
    // Depth first, each folder before its subfolders, subfolders in name order.
    std::vector<std::string> l_pending {i_root};
    while (!l_pending.empty()) {
        std::string l_path = std::move(l_pending.back());
        l_pending.pop_back();
        if (ShouldAbandon()) {
            return false;
        }
        if (m_beforeFolder) {
            m_beforeFolder(l_path);
        }
        struct stat l_status;
        // If stat fails, the loop check is skipped and ListFolder reports the error.
        if (::stat(l_path.c_str(), &l_status) == 0) {
            FolderKey l_key(static_cast<unsigned long long>(l_status.st_dev),
                static_cast<unsigned long long>(l_status.st_ino));
            if (!l_visited.insert(l_key).second) {
                Log(kShared, 2,
                    QStringLiteral(
                        "Skipping folder %1, already indexed under %2 (a symbolic link loop)")
                        .arg(Text(l_path), Text(i_root)));
                continue;
            }
        }
        Folder l_folder;
        l_folder.m_root = i_root;
        std::vector<std::string> l_subfolders;
        if (!ListFolder(l_path, l_folder.m_files, l_subfolders)) {
            // Not handed over: at the root's end it goes from the index with its files.
            continue;
        }
        // Pushed in reverse, so the stack pops the smallest name first.
        for (auto l_name = l_subfolders.rbegin(); l_name != l_subfolders.rend(); ++l_name) {
            l_pending.push_back(JoinPath(l_path, *l_name));
        }
        l_folder.m_path = std::move(l_path);
        if (!Hand(std::move(l_folder))) {
            return false;
        }
    }
    Folder l_end;
    l_end.m_kind = Folder::RootEnd;
    l_end.m_root = i_root;
    l_end.m_path = i_root;
    // RootEnd is sent only when every folder was handed over or skipped, with no abandon on the
    // way.
    return Hand(std::move(l_end));
}
