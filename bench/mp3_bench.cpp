// MP3 scanning benchmark: makes real MP3 files with sox and lame, then measures the throughput of
// MP3Scanner::ScanMP3 over them beside `cat FILES > /dev/null` in the same run (warm cache,
// median of several runs), and the memory a scan of a large file costs.

#include "sharing/MP3Scanner.h"

#include "HeapCounting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// m_bigBytes is the size of the large file for the memory measure, 1 GiB unless --big-mb sets it.
struct Options
{
    int m_repeat = 5;
    QString m_dir;
    qint64 m_bigBytes = qint64(1) << 30;
};

// One file to make: the lame options and the verdict the scanner must give.
struct Encoding
{
    const char* m_name;
    int m_seconds;
    const char* m_lameOptions;
    // These expected-verdict fields mirror ScanResult and are compared field by field in main.
    int m_mpegVersion;
    const char* m_channelMode;
    // Compared as the scanner gives it and printed as an index, not in hertz.
    int m_frequency;
    bool m_isVBR;
    int m_bitrate; // checked for constant-rate files only
};

// Every row runs 300 seconds; VBR rows carry bitrate 0 because it is not checked.
const Encoding Encodings[] = {
    {"cbr320_a.mp3", 300, "-b 320 -m j", 1, "joint stereo", 0, false, 320},
    {"cbr320_b.mp3", 300, "-b 320 -m s", 1, "stereo", 0, false, 320},
    {"cbr320_c.mp3", 300, "-b 320 -m j --resample 48", 1, "joint stereo", 1, false, 320},
    {"cbr256.mp3", 300, "-b 256 -m j", 1, "joint stereo", 0, false, 256},
    {"vbr_v0.mp3", 300, "-V 0 -m j", 1, "joint stereo", 0, true, 0},
    {"vbr_v2.mp3", 300, "-V 2 -m j", 1, "joint stereo", 0, true, 0},
    {"cbr128.mp3", 300, "-b 128 -m j", 1, "joint stereo", 0, false, 128},
    {"mpeg2_cbr64.mp3", 300, "-b 64 -m m --resample 22.05", 2, "mono", 0, false, 64},
};

double Seconds(Clock::duration i_duration)
{
    return std::chrono::duration<double>(i_duration).count();
}

// A true median: for an even count the two middle values are averaged, so {1, 2, 3, 4} gives 2.5.
double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    const std::size_t l_middle = i_values.size() / 2;
    return i_values.size() % 2 ? i_values[l_middle]
                               : (i_values[l_middle - 1] + i_values[l_middle]) / 2;
}

std::string Quoted(const QString& i_path)
{
    // Single quotes keep a path with spaces one shell word.
    return "'" + i_path.toStdString() + "'";
}

bool RunShell(const std::string& i_command)
{
    // system returns 0 only when the shell ran and the command exited with 0.
    return std::system(i_command.c_str()) == 0;
}

double TimeShell(const std::string& i_command)
{
    // The time includes starting the shell and the command, which is why main also times an empty
    // cat.
    const Clock::time_point l_start = Clock::now();
    if (!RunShell(i_command)) {
        std::fprintf(stderr, "mp3_bench: failed: %s\n", i_command.c_str());
        // A failed command ends the whole benchmark with exit code 1.
        std::exit(1);
    }
    return Seconds(Clock::now() - l_start);
}

struct ScanResult
{
    bool m_ok = false;
    int m_mpegVersion = 0;
    std::string m_channelMode;
    int m_frequency = 0;
    bool m_isVBR = false;
    int m_bitrate = 0;
};

ScanResult ScanFile(MP3Scanner& i_scanner, const QString& i_path)
{
    ScanResult l_result;
    // ScanMP3 fills the result through its out-parameters; m_ok is its return value.
    l_result.m_ok = i_scanner.ScanMP3(i_path.toStdString(), l_result.m_mpegVersion,
        l_result.m_channelMode, l_result.m_frequency, l_result.m_isVBR, l_result.m_bitrate);
    return l_result;
}

// Makes every file of Encodings, two encoders at a time (one per core here).
bool MakeFiles(const QString& i_dir, QStringList& o_paths)
{
    // %1 becomes m_seconds - 30, 270 for a 300-second row, so with the 10- and 20-second parts
    // after it the audio lasts m_seconds.
    const std::string l_signal
        = "synth %1 sine 220:1760 synth %1 pinknoise mix vol 0.5 : synth 10 whitenoise vol 0.3"
          " : synth 20 pinknoise vol 0.05";
    std::vector<std::string> l_commands;
    for (const Encoding& l_encoding : Encodings) {
        const QString l_path = QDir(i_dir).filePath(QString::fromLatin1(l_encoding.m_name));
        o_paths.append(l_path);
        const std::string l_effects
            = QString::fromStdString(l_signal).arg(l_encoding.m_seconds - 30).toStdString();
        // sox writes a 44.1 kHz 16-bit stereo WAV to its standard output with its messages
        // discarded, and lame encodes that pipe with the row's options into the quoted path.
        l_commands.push_back("sox -R -n -r 44100 -c 2 -b 16 -t wav - " + l_effects
            + " 2>/dev/null | lame --quiet " + l_encoding.m_lameOptions + " - " + Quoted(l_path));
    }
    // Each worker takes the next unclaimed index atomically, so every command runs once whichever
    // thread gets it; a failure is reported and remembered while the remaining commands still run.
    std::atomic<std::size_t> l_next {0};
    std::atomic<bool> l_ok {true};
    auto l_worker = [&] {
        for (std::size_t l_index = l_next++; l_index < l_commands.size(); l_index = l_next++) {
            if (!RunShell(l_commands[l_index])) {
                std::fprintf(stderr, "mp3_bench: failed: %s\n", l_commands[l_index].c_str());
                l_ok = false;
            }
        }
    };
    std::thread l_first(l_worker);
    std::thread l_second(l_worker);
    l_first.join();
    l_second.join();
    return l_ok;
}

struct MemoryFigures
{
    double m_seconds = 0;
    long long m_rssGrowthKb = -1;
    long long m_heapPeakBytes = 0;
    ScanResult m_result;
};

MemoryFigures MeasureScanMemory(const QString& i_path)
{
    MP3Scanner l_scanner;
    MemoryFigures l_figures;
    // Order matters: the peak resident size is reset and the current one read before heap counting
    // starts, and counting stops right after the scan, so only the scan's allocations reach
    // HeapPeak.
    const bool l_reset = ResetPeakRss();
    const long long l_rssBefore = StatusKilobytes("VmRSS:");
    // The scanner was built above, before the counters were zeroed, so its own construction is not
    // counted.
    ResetHeapCounters();
    SetHeapCounting(true);
    const Clock::time_point l_start = Clock::now();
    l_figures.m_result = ScanFile(l_scanner, i_path);
    l_figures.m_seconds = Seconds(Clock::now() - l_start);
    SetHeapCounting(false);
    l_figures.m_heapPeakBytes = HeapPeak();
    // Growth is the peak during the scan minus the size before it; when the reset was refused it
    // stays -1, since the old peak could predate the scan.
    if (l_reset)
        l_figures.m_rssGrowthKb = StatusKilobytes("VmHWM:") - l_rssBefore;
    return l_figures;
}

bool ParseOptions(int i_argc, char** ip_argv, Options& o_options)
{
    // Every option takes a value, so an option in last place without one is a usage error;
    // --repeat is held to at least 1, and --big-mb, also at least 1, is in MiB, e.g. 512 gives
    // 536,870,912 bytes.
    for (int l_index = 1; l_index < i_argc; ++l_index) {
        const std::string l_option = ip_argv[l_index];
        if (l_index + 1 >= i_argc)
            return false;
        const char* lp_value = ip_argv[++l_index];
        if (l_option == "--repeat")
            o_options.m_repeat = std::max(1, std::atoi(lp_value));
        else if (l_option == "--dir")
            o_options.m_dir = QString::fromLocal8Bit(lp_value);
        else if (l_option == "--big-mb")
            o_options.m_bigBytes = std::max(1LL, std::atoll(lp_value)) << 20;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int i_argc, char** ip_argv)
{
    QCoreApplication l_app(i_argc, ip_argv);
    Options l_options;
    // The temp directory is set before parsing so that --dir can replace it.
    l_options.m_dir = QDir::tempPath();
    if (!ParseOptions(i_argc, ip_argv, l_options)) {
        std::fprintf(stderr, "usage: mp3_bench [--repeat N] [--dir DIR] [--big-mb MB]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty()) {
        std::fprintf(stderr, "mp3_bench: sox and lame are needed (scripts/setup installs them)\n");
        return 2;
    }

    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the directory with
    // everything in it when main returns.
    QTemporaryDir l_dir(QDir(l_options.m_dir).filePath(QStringLiteral("mp3_bench-XXXXXX")));
    if (!l_dir.isValid()) {
        std::fprintf(stderr, "mp3_bench: cannot create a directory in %s\n",
            l_options.m_dir.toLocal8Bit().constData());
        return 2;
    }

    std::printf("Making %zu MP3 files with sox and lame...\n", std::size(Encodings));
    const Clock::time_point l_makeStart = Clock::now();
    QStringList l_paths;
    if (!MakeFiles(l_dir.path(), l_paths))
        return 1;
    qint64 l_totalBytes = 0;
    for (const QString& l_path : l_paths)
        l_totalBytes += QFileInfo(l_path).size();
    std::printf("  %lld files, %.1f MB in total, made in %.1f s\n",
        static_cast<long long>(l_paths.size()), l_totalBytes / 1e6,
        Seconds(Clock::now() - l_makeStart));

    // Warm the cache and check every verdict once.
    MP3Scanner l_scanner;
    std::string l_catCommand = "cat";
    for (const QString& l_path : l_paths)
        l_catCommand += " " + Quoted(l_path);
    l_catCommand += " > /dev/null";
    // This first cat only warms the page cache; its time is dropped.
    TimeShell(l_catCommand);
    bool l_allRight = true;
    for (std::size_t l_index = 0; l_index < std::size(Encodings); ++l_index) {
        const Encoding& l_encoding = Encodings[l_index];
        // MakeFiles appends paths in table order, so l_index names the same file in both.
        const ScanResult l_result = ScanFile(l_scanner, l_paths[static_cast<int>(l_index)]);
        // The bitrate is checked only for constant-rate rows.
        const bool l_right = l_result.m_ok && l_result.m_mpegVersion == l_encoding.m_mpegVersion
            && l_result.m_channelMode == l_encoding.m_channelMode
            && l_result.m_frequency == l_encoding.m_frequency
            && l_result.m_isVBR == l_encoding.m_isVBR
            && (l_encoding.m_isVBR || l_result.m_bitrate == l_encoding.m_bitrate);
        std::printf("  %-16s %5.1f MB  %s  MPEG-%d %-12s index %d %s %3d kbit/s\n",
            l_encoding.m_name, QFileInfo(l_paths[static_cast<int>(l_index)]).size() / 1e6,
            l_right ? "ok   " : "WRONG", l_result.m_mpegVersion, l_result.m_channelMode.c_str(),
            l_result.m_frequency, l_result.m_isVBR ? "vbr" : "cbr", l_result.m_bitrate);
        l_allRight = l_allRight && l_right;
    }

    // Alternate the three measures so drift affects all of them alike.
    std::vector<double> l_catTimes;
    std::vector<double> l_spawnTimes;
    std::vector<double> l_scanTimes;
    // Each run times cat over all files, an empty cat for the cost of starting a process, then one
    // in-process scan of every file.
    for (int l_run = 0; l_run < l_options.m_repeat; ++l_run) {
        l_catTimes.push_back(TimeShell(l_catCommand));
        l_spawnTimes.push_back(TimeShell("cat < /dev/null > /dev/null"));
        const Clock::time_point l_start = Clock::now();
        for (const QString& l_path : l_paths) {
            if (!ScanFile(l_scanner, l_path).m_ok)
                l_allRight = false;
        }
        l_scanTimes.push_back(Seconds(Clock::now() - l_start));
    }
    const double l_cat = Median(l_catTimes);
    const double l_spawn = Median(l_spawnTimes);
    const double l_scan = Median(l_scanTimes);
    const double l_megabytes = l_totalBytes / 1e6;
    const double l_catRate = l_megabytes / l_cat;
    // Start-up cost is subtracted and the result floored at 1e-9 s, so a start-up as long as the
    // cat cannot divide by zero or go negative; e.g. 100 MB with cat 50 ms and start-up 2 ms gives
    // about 2083 MB/s.
    const double l_catNetRate = l_megabytes / std::max(l_cat - l_spawn, 1e-9);
    const double l_scanRate = l_megabytes / l_scan;
    std::printf("\nThroughput over %.1f MB, warm cache, median of %d runs:\n", l_megabytes,
        l_options.m_repeat);
    std::printf("  cat FILES > /dev/null          %8.1f ms  %8.0f MB/s\n", l_cat * 1e3, l_catRate);
    std::printf("  cat, less process start-up     %8.1f ms  %8.0f MB/s  (start-up %.1f ms)\n",
        (l_cat - l_spawn) * 1e3, l_catNetRate, l_spawn * 1e3);
    std::printf(
        "  ScanMP3 over the same files    %8.1f ms  %8.0f MB/s\n", l_scan * 1e3, l_scanRate);
    // The target compares the scan with cat less start-up and is met when scanning runs at least
    // half as fast.
    std::printf(
        "  ratio scan / cat               %8.2f x  (less start-up: %.2f x)  target >= 0.5x: %s\n",
        l_scanRate / l_catRate, l_scanRate / l_catNetRate,
        l_scanRate / l_catNetRate >= 0.5 ? "met" : "missed");

    // A large file of real frames: the generated files repeated up to the requested size.
    const QString l_bigPath = l_dir.filePath(QStringLiteral("large.mp3"));
    {
        QFile l_big(l_bigPath);
        if (!l_big.open(QIODevice::WriteOnly))
            return 1;
        QFile l_source(l_paths.first());
        if (!l_source.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray l_piece = l_source.readAll();
        // Whole copies of the first file are appended until the size reaches the target, so it can
        // overshoot by up to one copy, about 12 MB for a 300-second file at 320 kbit/s.
        while (l_big.size() < l_options.m_bigBytes) {
            // A short write ends the benchmark with exit code 1.
            if (l_big.write(l_piece) != l_piece.size())
                return 1;
        }
    }
    // The real size, overshoot included, is what the rate below is computed from.
    const qint64 l_bigBytes = QFileInfo(l_bigPath).size();
    const qint64 l_smallBytes = QFileInfo(l_paths.last()).size();
    // The small file is the last, lowest-bitrate row; each measure builds its own scanner.
    const MemoryFigures l_small = MeasureScanMemory(l_paths.last());
    const MemoryFigures l_large = MeasureScanMemory(l_bigPath);
    std::printf("\nMemory of one scan (peak RSS growth; heap peak through operator new):\n");
    std::printf("  %8.1f MB file  %6lld KiB RSS  %7lld B heap  %s\n", l_smallBytes / 1e6,
        l_small.m_rssGrowthKb, l_small.m_heapPeakBytes, l_small.m_result.m_ok ? "ok" : "WRONG");
    std::printf("  %8.1f MB file  %6lld KiB RSS  %7lld B heap  %s  (%.0f MB/s, page cache)\n",
        l_bigBytes / 1e6, l_large.m_rssGrowthKb, l_large.m_heapPeakBytes,
        l_large.m_result.m_ok ? "ok" : "WRONG", l_bigBytes / 1e6 / l_large.m_seconds);
    l_allRight = l_allRight && l_small.m_result.m_ok && l_large.m_result.m_ok;

    // Only a wrong verdict fails the run; a missed throughput target is just printed.
    if (!l_allRight) {
        std::printf("\nmp3_bench: a scan gave a wrong verdict\n");
        return 1;
    }
    return 0;
}
