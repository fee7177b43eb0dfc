// Share index benchmark: a synthetic tree of 100,000 files in 1,000 folders is indexed, then
// rescanned unchanged. Each time is printed beside `find DIR -type f -printf '%s %p\n'` on the
// same tree in the same run; memory is the heap the index holds per file.

#include "SyntheticShare.h"

#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

std::size_t HeapInUse()
{
    struct mallinfo2 l_info = mallinfo2();
    return l_info.uordblks + l_info.hblkhd;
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

} // namespace

int main(int i_argc, char** ip_argv)
{
    QCoreApplication l_app(i_argc, ip_argv);
    const int l_repeat = RepeatCount(i_argc, ip_argv);
    QTemporaryDir l_folder;
    std::string l_root = l_folder.path().toStdString() + "/share";
    std::printf("Making %d files in %d folders under %s\n", kSyntheticFiles, kSyntheticFolders,
        l_root.c_str());
    MakeSyntheticShare(l_root);
    TimeFind(l_root); // warm the cache

    std::vector<double> l_index, l_rescan, l_find;
    double l_bytesPerFile = 0;
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        d.Clear();
        DataSaver l_saver;
        CreateSharingPrerequisiteTypes();
        std::size_t l_before = HeapInUse();
        {
            SharedFoldersManager l_manager;
            // The scanner thread is not what is measured; requests are dropped.
            QObject::disconnect(
                &l_manager, &SharedFoldersManager::MP3ScanRequired, nullptr, nullptr);
            d.GetType("shared_folder")->GetItem(l_root);
            l_find.push_back(TimeFind(l_root));
            l_index.push_back(Milliseconds([&l_manager] { l_manager.Init(); }));
            l_bytesPerFile = double(HeapInUse() - l_before) / double(kSyntheticFiles);
            l_find.push_back(TimeFind(l_root));
            l_rescan.push_back(Milliseconds([&l_manager] { l_manager.RescanShares(); }));
            if (g("shared_file").size() != std::size_t(kSyntheticFiles)) {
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
