// Share index benchmark: a synthetic tree (--files N, in folders of 100; 100,000 by default) is
// shared publicly and indexed, rescanned unchanged, listed for a peer and unshared, the way the
// program does it: folders read on the walker's thread, the store filled in slices on the event
// loop. Index and rescan times are printed beside `find DIR -type f -printf '%s %p\n'` on the
// same tree in the same run; meanwhile a 10 ms timer measures the longest event-loop stall, and a
// search for a word of the first folder is asked every millisecond from the start of the index
// until it is answered. Memory is the heap the index holds per file, and the heap left after
// unsharing beside the heap before sharing. --root DIR indexes a real tree (such as /usr) as it
// is instead of the synthetic one.

#include "SyntheticShare.h"
#include "TimerProbe.h"

#include "sharing/SearchParser.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

struct Figures
{
    double m_ms = 0;
    double m_stallMs = 0;
    double m_firstAnswerMs = -1;
};

// Runs the work i_start begins on the event loop until i_done holds, measuring it.
Figures Run(SharedFoldersManager& io_manager, const std::function<void()>& i_start,
    const std::function<bool()>& i_done)
{
    Figures l_figures;
    TimerProbe l_probe;
    QElapsedTimer l_clock;
    SearchParser l_parser;
    l_parser.SetSearchText("0000 track");
    QTimer l_asker;
    l_asker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&l_asker, &QTimer::timeout, [&] {
        std::vector<Item*> l_files;
        if (io_manager.FindSearchMatches("someone", l_parser, l_files)) {
            l_figures.m_firstAnswerMs = l_clock.nsecsElapsed() / 1e6;
            l_asker.stop();
        }
    });
    l_probe.Start();
    l_asker.start(1);
    l_clock.start();
    i_start();
    while (!i_done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (l_clock.elapsed() > 3600 * 1000) {
            std::fputs("share_bench: the work did not end\n", stderr);
            std::exit(1);
        }
    }
    l_figures.m_ms = l_clock.nsecsElapsed() / 1e6;
    l_figures.m_stallMs = l_probe.Stop();
    return l_figures;
}

// The index work i_start begins, run to its end.
Figures RunIndex(SharedFoldersManager& io_manager, const std::function<void()>& i_start)
{
    return Run(io_manager, i_start, [&io_manager] { return !io_manager.IsIndexing(); });
}

const char* Verdict(bool i_met)
{
    return i_met ? "met" : "missed";
}

} // namespace

int main(int i_argc, char** ip_argv)
{
    QCoreApplication l_app(i_argc, ip_argv);
    const int l_repeat = RepeatCount(i_argc, ip_argv);
    const int l_folders = static_cast<int>(std::max(
        1LL, NumberArgument(i_argc, ip_argv, "files", kSyntheticFiles) / kSyntheticFilesPerFolder));
    std::size_t l_fileCount = std::size_t(l_folders) * kSyntheticFilesPerFolder;
    bool l_synthetic = true;
    QTemporaryDir l_folder;
    std::string l_root = l_folder.path().toStdString() + "/share";
    // --root DIR indexes a real tree as it is instead.
    for (int l_index = 1; l_index + 1 < i_argc; ++l_index) {
        if (std::string(ip_argv[l_index]) == "--root") {
            l_root = ip_argv[l_index + 1];
            l_fileCount = 0;
            l_synthetic = false;
        }
    }
    if (l_fileCount > 0) {
        std::printf(
            "Making %zu files in %d folders under %s\n", l_fileCount, l_folders, l_root.c_str());
        MakeSyntheticShare(l_root, l_folders);
    }
    const std::string l_warmUp = l_folder.path().toStdString() + "/warm-up";
    MakeSyntheticShare(l_warmUp, 1);
    TimeFind(l_root); // warm the cache

    std::vector<double> l_index, l_rescan, l_find, l_indexStall, l_rescanStall, l_unshareStall,
        l_firstAnswer, l_bytesPerFile, l_heapLeft, l_listMs, l_listStall, l_heapBefore;
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        d.Clear();
        DataSaver l_saver;
        CreateSharingPrerequisiteTypes();
        {
            SharedFoldersManager l_manager;
            // The scanner thread is not what is measured; requests are dropped.
            QObject::disconnect(
                &l_manager, &SharedFoldersManager::MP3ScanRequired, nullptr, nullptr);
            l_manager.Init();
            // The event loop, its timers and the walker's hand-over are set up once, by a
            // small share that comes and goes before the heap is read.
            RunIndex(l_manager, [&l_warmUp] {
                d.GetType("shared_folder")->GetItem(l_warmUp)->NewItem("shared_public");
            });
            RunIndex(
                l_manager, [&l_warmUp] { d.GetType("shared_folder")->HasItem(l_warmUp).Remove(); });
            const std::size_t l_before = HeapInUse();
            l_find.push_back(TimeFind(l_root));
            Figures l_first = RunIndex(l_manager, [&l_root] {
                d.GetType("shared_folder")->GetItem(l_root)->NewItem("shared_public");
            });
            l_index.push_back(l_first.m_ms);
            l_indexStall.push_back(l_first.m_stallMs);
            l_firstAnswer.push_back(l_first.m_firstAnswerMs);
            if (l_fileCount == 0) {
                l_fileCount = d.GetType("shared_file")->GetItemCount();
            }
            l_bytesPerFile.push_back(double(HeapInUse() - l_before) / double(l_fileCount));
            if (d.GetType("shared_file")->GetItemCount() != l_fileCount) {
                std::fprintf(stderr, "share_bench: indexed %zu files\n",
                    d.GetType("shared_file")->GetItemCount());
                return 1;
            }

            l_find.push_back(TimeFind(l_root));
            Figures l_again = RunIndex(l_manager, [&l_manager] { l_manager.RescanShares(); });
            l_rescan.push_back(l_again.m_ms);
            l_rescanStall.push_back(l_again.m_stallMs);

            // A peer's request: read in slices, compressed on a thread of its own.
            Figures l_list = Run(
                l_manager, [&l_manager] { l_manager.OnSharedFileListRequested("someone"); },
                [&l_manager] { return l_manager.GetShareListCache().Size() > 0; });
            l_listMs.push_back(l_list.m_ms);
            l_listStall.push_back(l_list.m_stallMs);

            Figures l_gone = RunIndex(
                l_manager, [&l_root] { d.GetType("shared_folder")->HasItem(l_root).Remove(); });
            l_unshareStall.push_back(l_gone.m_stallMs);
            if (d.GetType("shared_file")->GetItemCount() != 0) {
                std::fputs("share_bench: files left after unsharing\n", stderr);
                return 1;
            }
            l_heapLeft.push_back(double(HeapInUse()) - double(l_before));
            l_heapBefore.push_back(double(l_before));
        }
    }
    d.Clear();

    const double l_findMs = Median(l_find);
    const double l_indexMs = Median(l_index);
    const double l_rescanMs = Median(l_rescan);
    const double l_perFile = Median(l_bytesPerFile);
    const double l_stall = std::max(
        {Median(l_indexStall), Median(l_rescanStall), Median(l_unshareStall), Median(l_listStall)});
    std::printf("\n%zu files\n\n| Measure | Index | Baseline | Ratio | Target | Result |\n"
                "|---|---|---|---|---|---|\n",
        l_fileCount);
    std::printf("| first index | %.0f ms | %.0f ms (find) | %.2f | <= 4x | %s |\n", l_indexMs,
        l_findMs, l_indexMs / l_findMs, Verdict(l_indexMs <= 4 * l_findMs));
    std::printf("| unchanged rescan | %.0f ms | %.0f ms (find) | %.2f | <= 2x | %s |\n", l_rescanMs,
        l_findMs, l_rescanMs / l_findMs, Verdict(l_rescanMs <= 2 * l_findMs));
    std::printf("| heap per indexed file | %.0f B | - | - | <= 1024 B | %s |\n", l_perFile,
        Verdict(l_perFile <= 1024));
    std::printf("| longest event-loop stall: first index, rescan, share list, unsharing | %.1f, "
                "%.1f, %.1f, %.1f ms | - | - | <= 50 ms | %s |\n",
        Median(l_indexStall), Median(l_rescanStall), Median(l_listStall), Median(l_unshareStall),
        Verdict(l_stall <= 50));
    if (l_synthetic) {
        std::printf("| first search answered, from the start of the index | %.1f ms | - | - | "
                    "<= 200 ms | %s |\n",
            Median(l_firstAnswer),
            Verdict(Median(l_firstAnswer) >= 0 && Median(l_firstAnswer) <= 200));
    }
    // The heap before sharing is this bare process's: the store, the manager, the event loop.
    const double l_leftKb = Median(l_heapLeft) / 1024;
    const double l_heldKb = l_perFile * double(l_fileCount) / 1024;
    std::printf("| heap left after unsharing | %+.0f KB beside %.0f KB before sharing | the %.0f "
                "KB the index held | %.2f %% | <= 5 %% | %s |\n",
        l_leftKb, Median(l_heapBefore) / 1024, l_heldKb, 100 * l_leftKb / l_heldKb,
        Verdict(l_leftKb <= 0.05 * l_heldKb));
    std::printf("| share list asked for, until built and compressed | %.0f ms | - | - | - | - |\n",
        Median(l_listMs));
    std::printf("(median of %d runs)\n", l_repeat);
    return 0;
}
