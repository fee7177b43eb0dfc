// Share index benchmark: a synthetic tree of 100,000 files in 1,000 folders is indexed, then
// rescanned unchanged. Each time is printed beside `find DIR -type f -printf '%s %p\n'` on the
// same tree in the same run; memory is the heap the index holds per file.

#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

double Milliseconds(const std::function<void()>& i_work)
{
    auto l_start = std::chrono::steady_clock::now();
    i_work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - l_start)
        .count();
}

double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values[i_values.size() / 2];
}

std::size_t HeapInUse()
{
    struct mallinfo2 l_info = mallinfo2();
    return l_info.uordblks + l_info.hblkhd;
}

const char* const kWords[] = {"Blue", "Night", "River", "Stone", "Light", "Dream", "Fire", "Rain",
    "Gold", "Heart", "Shadow", "Storm", "Silver", "Echo", "Winter", "Ocean"};

// 'Artist 0123 - Track 045 Title Words.mp3', empty files: the index reads names and sizes only.
void MakeTree(const std::string& i_root)
{
    for (int l_folder = 0; l_folder < kFolders; ++l_folder) {
        char l_folderName[64];
        std::snprintf(
            l_folderName, sizeof l_folderName, "/Artist %04d/Album %02d", l_folder, l_folder % 37);
        std::string l_folderPath = i_root + l_folderName;
        QDir().mkpath(QString::fromStdString(l_folderPath));
        for (int l_file = 0; l_file < kFilesPerFolder; ++l_file) {
            char l_name[128];
            std::snprintf(l_name, sizeof l_name, "/Artist %04d - Track %03d %s %s.mp3", l_folder,
                l_file, kWords[(l_folder + l_file) % 16], kWords[(l_folder * 7 + l_file * 3) % 16]);
            int l_descriptor = ::open((l_folderPath + l_name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (l_descriptor >= 0) {
                ::close(l_descriptor);
            }
        }
    }
}

double TimeFind(const std::string& i_root)
{
    std::string l_command = "find '" + i_root + "' -type f -printf '%s %p\\n' > /dev/null";
    return Milliseconds([&l_command] {
        if (std::system(l_command.c_str()) != 0) {
            std::fputs("share_bench: find failed\n", stderr);
        }
    });
}

void CreateOtherTypes()
{
    d.NewType("user", true, false, true);
    d.NewType("in_user_list", false, true, true);
    d.NewType("user_list_group", true, false, true);
    d.GetType("user")->RelateToType("in_user_list", One, One, false);
    d.GetType("in_user_list")->RelateToType("user_list_group", Many, Many, false);
    for (const char* lp_type : {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode",
             "bitrate", "length_seconds"}) {
        d.NewType(lp_type, false, false, true);
    }
}

} // namespace

int main(int i_argc, char** ip_argv)
{
    QCoreApplication l_app(i_argc, ip_argv);
    int l_repeat = 5;
    for (int l_index = 1; l_index + 1 < i_argc; ++l_index) {
        if (std::string(ip_argv[l_index]) == "--repeat") {
            l_repeat = std::max(1, std::atoi(ip_argv[l_index + 1]));
        }
    }
    QTemporaryDir l_folder;
    std::string l_root = l_folder.path().toStdString() + "/share";
    std::printf("Making %d files in %d folders under %s\n", kFolders * kFilesPerFolder, kFolders,
        l_root.c_str());
    MakeTree(l_root);
    TimeFind(l_root); // warm the cache

    std::vector<double> l_index, l_rescan, l_find;
    double l_bytesPerFile = 0;
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        d.Clear();
        DataSaver l_saver;
        CreateOtherTypes();
        std::size_t l_before = HeapInUse();
        {
            SharedFoldersManager l_manager;
            // The scanner thread is not what is measured; requests are dropped.
            QObject::disconnect(
                &l_manager, &SharedFoldersManager::MP3ScanRequired, nullptr, nullptr);
            d.GetType("shared_folder")->GetItem(l_root);
            l_find.push_back(TimeFind(l_root));
            l_index.push_back(Milliseconds([&l_manager] { l_manager.Init(); }));
            l_bytesPerFile = double(HeapInUse() - l_before) / double(kFolders * kFilesPerFolder);
            l_find.push_back(TimeFind(l_root));
            l_rescan.push_back(Milliseconds([&l_manager] { l_manager.RescanShares(); }));
            if (g("shared_file").size() != std::size_t(kFolders * kFilesPerFolder)) {
                std::fprintf(stderr, "share_bench: indexed %zu files\n", g("shared_file").size());
                return 1;
            }
        }
    }
    d.Clear();

    double l_findMs = Median(l_find);
    double l_indexMs = Median(l_index);
    double l_rescanMs = Median(l_rescan);
    std::printf(
        "\n| Measure | Index | Baseline | Ratio | Target | Result |\n|---|---|---|---|---|---|\n");
    std::printf("| first index | %.0f ms | %.0f ms (find) | %.2f | <= 8x | %s |\n", l_indexMs,
        l_findMs, l_indexMs / l_findMs, l_indexMs <= 8 * l_findMs ? "met" : "missed");
    std::printf("| unchanged rescan | %.0f ms | %.0f ms (find) | %.2f | <= 4x | %s |\n", l_rescanMs,
        l_findMs, l_rescanMs / l_findMs, l_rescanMs <= 4 * l_findMs ? "met" : "missed");
    std::printf("| heap per indexed file | %.0f B | - | - | <= 2048 B | %s |\n", l_bytesPerFile,
        l_bytesPerFile <= 2048 ? "met" : "missed");
    std::printf("(median of %d runs)\n", l_repeat);
    return 0;
}
