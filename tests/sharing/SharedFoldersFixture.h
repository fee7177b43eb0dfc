/*
 * Fixture that puts a SharedFoldersManager on an emptied store, creates the user, list, group and
 * audio-detail types the tests connect to, and records what the manager signals. Each test makes
 * files under a temporary folder, shares them through Share, and runs the index with IndexAll or
 * Rescan, which wait until the walk ends. m_scanRequests and m_rescans then hold every scan
 * request and every index's counts seen so far in the test.
 */
#pragma once

#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "support/LogRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// A sharing manager on a fresh store, with the types other parts of the program own, and a
// temporary folder to share.
class SharingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d.Clear();
        ASSERT_TRUE(m_folder.isValid());
        m_root = m_folder.path().toStdString();
        mp_saver = std::make_unique<DataSaver>();
        // The types are made before the manager exists; the restart test repeats the same order of
        // saver, types and manager.
        CreateOtherTypes();
        mp_manager = std::make_unique<SharedFoldersManager>();
        // Both lambdas only append, so the lists grow over a whole test; tests clear
        // m_scanRequests themselves when they need a fresh count.
        QObject::connect(mp_manager.get(), &SharedFoldersManager::MP3ScanRequired,
            [this](QString i_file) { m_scanRequests.push_back(i_file.toStdString()); });
        QObject::connect(mp_manager.get(), &SharedFoldersManager::IndexFinished,
            [this](int i_added, int i_removed) { m_rescans.emplace_back(i_added, i_removed); });
    }

    // The first index, or a rescan, run to its end.
    void IndexAll()
    {
        mp_manager->Init();
        WaitForIndex();
    }
    void Rescan()
    {
        mp_manager->RescanShares();
        WaitForIndex();
    }
    void WaitForIndex()
    {
        // A false result fails the test but returns only from this helper, so the caller carries
        // on.
        ASSERT_TRUE(mp_manager->WaitForIndex(20000)) << "the index never ended";
        // Lines the walker's thread logged may still wait in the event queue.
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The manager is destroyed before the store is cleared, so it does not outlive the items
        // it works with.
        mp_manager.reset();
        d.Clear();
    }

    static void CreateOtherTypes()
    {
        d.NewType("user", true, false, true);
        d.NewType("in_user_list", false, true, true);
        d.NewType("user_list_group", true, false, true);
        // Each user has one list entry, and an entry may belong to many groups while a group holds
        // many entries.
        d.GetType("user")->RelateToType("in_user_list", One, One, false);
        d.GetType("in_user_list")->RelateToType("user_list_group", Many, Many, false);
        for (const char* lp_type : {"mpeg_version", "channel_mode", "audio_frequency",
                 "bitrate_mode", "bitrate", "length_seconds"}) {
            d.NewType(lp_type, false, false, true);
        }
    }

    std::string Path(const std::string& i_relative) const { return m_root + "/" + i_relative; }

    void MakeFile(const std::string& i_relative, std::size_t i_size = 3)
    {
        std::string l_path = Path(i_relative);
        // Creates every missing parent folder first; trunc lets a test rewrite an existing file at
        // a new size.
        QDir().mkpath(QString::fromStdString(l_path.substr(0, l_path.rfind('/'))));
        std::ofstream l_file(l_path, std::ios::binary | std::ios::trunc);
        l_file << std::string(i_size, 'x');
    }

    Item* Share(const std::string& i_relative)
    {
        // Shares are keyed by absolute path, and the tests rely on this call to create the share
        // when none exists, since sharing a folder later starts an index.
        return d.GetType("shared_folder")->GetItem(Path(i_relative));
    }

    ItemPtr File(const std::string& i_relative)
    {
        // The lookup goes through the manager by absolute path, so it follows the manager's own
        // path matching.
        return mp_manager->GetSharedFileItem(Path(i_relative));
    }

    QTemporaryDir m_folder;
    std::string m_root;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<SharedFoldersManager> mp_manager;
    // Absolute paths from MP3ScanRequired, in the order they were emitted.
    std::vector<std::string> m_scanRequests;
    // The files added and removed by each index that ended.
    std::vector<std::pair<int, int>> m_rescans;
};
