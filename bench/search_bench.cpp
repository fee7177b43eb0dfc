// Search and share-list benchmark on the synthetic 100,000-file share of share_bench: answering
// one search whole and its intersect-and-filter step beside std::set_intersection of the same
// token sets, building and compressing the share list beside zlib alone on the same body, a
// repeated (kept) share list, and a burst of 1,000 searches as the distributed network hands
// them over: the time the event-loop thread is busy and the memory it takes.

#include "HeapCounting.h"
#include "SyntheticShare.h"

#include "sharing/SearchParser.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/Compression.h"
#include "stream/Log.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// The peer name given to every search, reply and share list below; the two searches are timed
// separately through MeasureSearch with the token pairs main passes for them.
const char* const kUser = "searcher";
const char* const kRareSearch = "0123 night";
const char* const kCommonSearch = "night stone";

// The share as a scanned MP3 collection looks: every file has a bit rate and a mode.
void AddAudioAttributes()
{
    // Attributes cycle by the file's position in the loop: file 0 gets 128 and vbr, file 1 gets
    // 192 and cbr, file 3 gets 320 and vbr, file 4 wraps back to 128. So every third file is vbr
    // and each bit rate goes to a quarter of the files.
    const int l_bitrates[] = {128, 192, 256, 320};
    int l_index = 0;
    for (Item* lp_file : g("shared_file")) {
        lp_file->Connect(d.GetType("bitrate")->GetItem(l_bitrates[l_index % 4]));
        lp_file->Connect(d.GetType("bitrate_mode")->GetItem(l_index % 3 == 0 ? "vbr" : "cbr"));
        ++l_index;
    }
}

// What a distributed network hands over: artist and track look-ups, title words, exclusions,
// parts, misses and words every file has, with varying numbers.
std::vector<std::string> BurstTexts(int i_count)
{
    std::vector<std::string> l_texts;
    char l_text[128];
    for (int l_index = 0; l_index < i_count; ++l_index) {
        // Multiplying by 7919 spreads consecutive requests over distant folder numbers instead of
        // neighbouring ones; %04d below pads them to four digits, the form of kRareSearch's 0123.
        const int l_artist = (l_index * 7919) % kSyntheticFolders;
        const int l_track = (l_index * 31) % kSyntheticFilesPerFolder;
        const char* lp_word = kSyntheticWords[l_index % 16];
        // The two word indices never coincide: l_index ≡ 5·l_index + 3 (mod 16) would need
        // 4·l_index ≡ 13 (mod 16), and 4·l_index is even. So each text with two words names two
        // different words.
        const char* lp_other = kSyntheticWords[(l_index * 5 + 3) % 16];
        // Ten shapes chosen by l_index % 10, so a burst of 1,000 holds 100 of each; l_index 7, 17,
        // 27… all give the bare "mp3".
        switch (l_index % 10) {
        case 0:
            // snprintf cuts any text at 127 characters plus the terminator rather than running
            // past the buffer.
            std::snprintf(l_text, sizeof l_text, "artist %04d %s", l_artist, lp_word);
            break;
        case 1:
            std::snprintf(l_text, sizeof l_text, "%04d %03d", l_artist, l_track);
            break;
        case 2:
            std::snprintf(l_text, sizeof l_text, "%s %s", lp_word, lp_other);
            break;
        case 3:
            std::snprintf(l_text, sizeof l_text, "track %03d %s", l_track, lp_word);
            break;
        case 4:
            std::snprintf(l_text, sizeof l_text, "%s -%s", lp_word, lp_other);
            break;
        case 5:
            std::snprintf(l_text, sizeof l_text, "zebra %04d", l_artist);
            break;
        case 6:
            std::snprintf(l_text, sizeof l_text, "artist %04d *Riv", l_artist);
            break;
        case 7:
            std::snprintf(l_text, sizeof l_text, "mp3");
            break;
        case 8:
            std::snprintf(l_text, sizeof l_text, "\"artist\" %04d -Track", l_artist);
            break;
        default:
            std::snprintf(l_text, sizeof l_text, "%04d %s %s", l_artist, lp_word, lp_other);
            break;
        }
        // The buffer is copied into a new string here, which is why one buffer serves every
        // iteration.
        l_texts.push_back(l_text);
    }
    return l_texts;
}

// Files linked to one search token, used as the plain set_intersection baseline.
// std::set_intersection expects both vectors in ascending order; they keep the ItemSet's iteration
// order unchanged.
std::vector<Item*> TokenFiles(const char* ip_token)
{
    ItemPtr l_token = d.GetType("search_token")->HasItem(ip_token);
    // An unknown token gives an empty list, so the baseline intersection is then empty too.
    if (l_token.IsNull()) {
        return {};
    }
    ItemSet l_files = l_token.GetItems("shared_file");
    return std::vector<Item*>(l_files.begin(), l_files.end());
}

// The vectors gain one sample per run in milliseconds per call; the counts and m_replied keep only
// the last run's values.
struct SearchFigures
{
    std::vector<double> m_whole, m_match, m_plain, m_zlib;
    std::size_t m_matches = 0;
    std::size_t m_intersection = 0;
    bool m_replied = false;
};

// Each sample is the mean of a batch of calls, as one call takes microseconds.
void MeasureSearch(SharedFoldersManager& io_manager, const char* ip_text, const char* ip_wordA,
    const char* ip_wordB, SearchFigures& io_figures)
{
    // Samples are total time divided by the batch: 4 ms for 200 calls records 0.02 ms.
    constexpr int kBatch = 200;
    // The parser is set up once, outside the timing, so m_match covers only FindSearchMatches;
    // BuildSearchReply takes the raw text, so m_whole includes whatever turning the text into a
    // search costs.
    SearchParser l_parser;
    l_parser.SetSearchText(ip_text);
    std::vector<Item*> l_a = TokenFiles(ip_wordA);
    std::vector<Item*> l_b = TokenFiles(ip_wordB);
    std::vector<Item*> l_matches;
    std::vector<Item*> l_intersection;
    MemStream l_message;
    io_figures.m_whole.push_back(Milliseconds([&] {
        for (int l_call = 0; l_call < kBatch; ++l_call) {
            io_figures.m_replied = io_manager.BuildSearchReply(kUser, 7, ip_text, l_message);
        }
    }) / kBatch);
    io_figures.m_match.push_back(Milliseconds([&] {
        for (int l_call = 0; l_call < kBatch; ++l_call) {
            io_manager.FindSearchMatches(kUser, l_parser, l_matches);
        }
    }) / kBatch);
    io_figures.m_plain.push_back(Milliseconds([&] {
        for (int l_call = 0; l_call < kBatch; ++l_call) {
            l_intersection.clear();
            // The intersection cannot exceed the smaller list; after the first call the capacity
            // is already there, so the reserve stops allocating inside the timing.
            l_intersection.reserve(std::min(l_a.size(), l_b.size()));
            std::set_intersection(
                l_a.begin(), l_a.end(), l_b.begin(), l_b.end(), std::back_inserter(l_intersection));
        }
    }) / kBatch);
    // zlib alone on the reply's body: what compressing a small reply costs anyway.
    MemStream l_body;
    // The zlib sample is taken only when the last call replied and its bytes after the first four
    // inflate, so m_zlib may gain no sample in a run.
    if (io_figures.m_replied
        && Inflate(l_message.GetReadBuffer() + 4,
               static_cast<std::size_t>(l_message.GetPendingReadLength() - 4), 1u << 20, l_body)
            == InflateResult::Inflated) {
        const uLong l_length = static_cast<uLong>(l_body.GetPendingReadLength());
        // Room for twice the body plus 12 bytes, enough even when the body does not compress at
        // all.
        std::vector<Bytef> l_compressed(l_length * 2 + 12);
        io_figures.m_zlib.push_back(Milliseconds([&] {
            for (int l_call = 0; l_call < kBatch; ++l_call) {
                // Reset on every call because compress2 overwrites it with the compressed length.
                uLongf l_out = l_compressed.size();
                compress2(l_compressed.data(), &l_out,
                    reinterpret_cast<const Bytef*>(l_body.GetReadBuffer()), l_length, 9);
            }
        }) / kBatch);
    }
    io_figures.m_matches = l_matches.size();
    io_figures.m_intersection = l_intersection.size();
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
    QTemporaryDir l_folder;
    std::string l_root = l_folder.path().toStdString() + "/share";
    std::printf("Making %d files in %d folders under %s\n", kSyntheticFiles, kSyntheticFolders,
        l_root.c_str());
    MakeSyntheticShare(l_root);

    d.Clear();
    DataSaver l_saver;
    CreateSharingPrerequisiteTypes();
    CreateSettingsTypes();
    SetSetting("username", "me");
    SetSetting("upload_speed", 40000);
    SharedFoldersManager l_manager;
    // With no receivers the scan requests go nowhere; AddAudioAttributes supplies the bit rates
    // instead.
    QObject::disconnect(&l_manager, &SharedFoldersManager::MP3ScanRequired, nullptr, nullptr);
    // The folder is marked public before Init, and WaitForIndex then blocks until the index is
    // complete, so the count check below sees the finished index.
    Item* lp_share = d.GetType("shared_folder")->GetItem(l_root);
    lp_share->NewItem("shared_public");
    l_manager.Init();
    l_manager.WaitForIndex();
    // Run after the index so each indexed file receives the attributes.
    AddAudioAttributes();
    if (g("shared_file").size() != std::size_t(kSyntheticFiles)) {
        std::fprintf(stderr, "search_bench: indexed %zu files\n", g("shared_file").size());
        return 1;
    }
    int l_replies = 0;
    int l_answered = 0;
    // Every log entry in the "Search" category counts as one answer; l_replies is reset before
    // each burst and l_answered keeps the last run's count.
    SetLogSink([&l_replies](const QString& i_category, const QString&) {
        l_replies += i_category == QLatin1String("Search") ? 1 : 0;
    });

    SearchFigures l_rare, l_common;
    std::vector<double> l_listFirst, l_listZlib, l_listKept, l_burst, l_burstLongest;
    std::size_t l_bodyLength = 0, l_messageLength = 0;
    // Built once, outside any timing, and reused by every run and by the memory pass.
    const std::vector<std::string> l_texts = BurstTexts(1000);
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        MeasureSearch(l_manager, kRareSearch, "0123", "night", l_rare);
        MeasureSearch(l_manager, kCommonSearch, "night", "stone", l_common);

        // Any access change drops the kept lists; this one leaves what a stranger sees alone.
        lp_share->NewItem("shared_userlist");
        lp_share->Disconnect("shared_userlist");
        MemStream l_message;
        // The first request after the access change builds and compresses the list and is timed
        // once; the ten that follow are averaged to give the kept time.
        l_listFirst.push_back(
            Milliseconds([&] { l_message = l_manager.GetSharedFilesMessage(kUser); }));
        l_listKept.push_back(Milliseconds([&] {
            for (int l_call = 0; l_call < 10; ++l_call) {
                l_message = l_manager.GetSharedFilesMessage(kUser);
            }
        }) / 10);
        MemStream l_body;
        // The first four bytes are skipped and the rest inflated; a list that does not inflate
        // ends the benchmark with status 1.
        if (Inflate(l_message.GetReadBuffer() + 4,
                static_cast<std::size_t>(l_message.GetPendingReadLength() - 4), 1u << 30, l_body)
            != InflateResult::Inflated) {
            std::fputs("search_bench: the share list does not inflate\n", stderr);
            return 1;
        }
        l_messageLength = static_cast<std::size_t>(l_message.GetPendingReadLength());
        l_bodyLength = static_cast<std::size_t>(l_body.GetPendingReadLength());
        // The same body is compressed once per run at level 9, unbatched, since the share list
        // takes milliseconds, not microseconds.
        std::vector<Bytef> l_compressed(l_bodyLength * 2 + 12);
        l_listZlib.push_back(Milliseconds([&] {
            uLongf l_length = l_compressed.size();
            compress2(l_compressed.data(), &l_length,
                reinterpret_cast<const Bytef*>(l_body.GetReadBuffer()), l_bodyLength, 9);
        }));

        l_replies = 0;
        double l_longest = 0;
        l_burst.push_back(Milliseconds([&] {
            // Tokens restart at 1 each run, so the 1,000 searches carry tokens 1 to 1,000.
            quint32 l_token = 1;
            for (const std::string& l_text : l_texts) {
                // Each search is timed on its own inside the burst timing, so the burst figure
                // also carries the inner timers' cost.
                l_longest = std::max(l_longest,
                    Milliseconds([&] { l_manager.OnDNetSearchRequest(kUser, l_token++, l_text); }));
            }
        }));
        l_burstLongest.push_back(l_longest);
        l_answered = l_replies;
    }

    // Memory, apart from the timed runs: the heap peak through operator new, and the growth of
    // the resident peak, which also holds zlib's own state.
    const bool l_rssReset = ResetPeakRss();
    const long long l_rssBefore = StatusKilobytes("VmRSS:");
    // The burst peak is the heap peak minus the heap in use before: 10.0 MiB before and 10.5 MiB
    // peak give 512 KiB.
    SetHeapCounting(true);
    ResetHeapPeak();
    long long l_heapBefore = HeapInUse();
    quint32 l_token = 1;
    for (const std::string& l_text : l_texts) {
        l_manager.OnDNetSearchRequest(kUser, l_token++, l_text);
    }
    const long long l_burstPeak = HeapPeak() - l_heapBefore;
    const long long l_burstRss = l_rssReset ? StatusKilobytes("VmHWM:") - l_rssBefore : -1;
    // Drops the kept list again so the measured list is built fresh rather than reused.
    lp_share->NewItem("shared_userlist");
    lp_share->Disconnect("shared_userlist");
    ResetHeapPeak();
    l_heapBefore = HeapInUse();
    MemStream l_list = l_manager.GetSharedFilesMessage(kUser);
    const long long l_listPeak = HeapPeak() - l_heapBefore;
    SetHeapCounting(false);
    // Replaces the counting sink, which refers to l_replies, before main's locals go away.
    SetLogSink(LogSink());

    std::printf("\nRare search '%s': %zu matches (plain intersection %zu), replied: %s\n",
        kRareSearch, l_rare.m_matches, l_rare.m_intersection, l_rare.m_replied ? "yes" : "no");
    std::printf("Common search '%s': %zu kept when stopped (plain intersection %zu), replied: %s\n",
        kCommonSearch, l_common.m_matches, l_common.m_intersection,
        l_common.m_replied ? "yes" : "no");
    std::printf("Share list: body %zu bytes, message %zu bytes\n", l_bodyLength, l_messageLength);
    std::printf("Burst: %zu searches, %d answered\n", l_texts.size(), l_answered);

    // Medians are in milliseconds; times 1000 gives the microseconds printed, so 0.0125 ms shows
    // as 12.5 us.
    const double l_rareWhole = Median(l_rare.m_whole) * 1000;
    const double l_rareMatch = Median(l_rare.m_match) * 1000;
    const double l_rarePlain = Median(l_rare.m_plain) * 1000;
    const double l_commonWhole = Median(l_common.m_whole) * 1000;
    const double l_commonMatch = Median(l_common.m_match) * 1000;
    const double l_commonPlain = Median(l_common.m_plain) * 1000;
    const double l_first = Median(l_listFirst);
    const double l_zlib = Median(l_listZlib);
    const double l_kept = Median(l_listKept);
    const double l_burstMs = Median(l_burst);
    std::printf("\n| Measure | Time | Baseline | Ratio | Target | Result |\n"
                "|---|---|---|---|---|---|\n");
    // Met when intersect-and-filter stays within five times set_intersection: 12 us against 3 us
    // is 4.00, met.
    std::printf("| rare search, intersect and filter | %.1f us | %.1f us (set_intersection) | "
                "%.2f | <= 5x | %s |\n",
        l_rareMatch, l_rarePlain, l_rareMatch / l_rarePlain,
        Verdict(l_rareMatch <= 5 * l_rarePlain));
    // The whole rare search is held to 2000 us, that is 2 ms, whatever the baseline.
    std::printf("| rare search, answered whole | %.1f us | %.1f us (set_intersection) | %.2f | "
                "<= 2 ms | %s |\n",
        l_rareWhole, l_rarePlain, l_rareWhole / l_rarePlain, Verdict(l_rareWhole <= 2000));
    std::printf(
        "| rare search, answered whole | %.1f us | %.1f us (compress2 of its body) | %.2f | "
        "- | - |\n",
        l_rareWhole, Median(l_rare.m_zlib) * 1000, l_rareWhole / (Median(l_rare.m_zlib) * 1000));
    std::printf("| common search, intersect and filter | %.1f us | %.1f us (set_intersection) | "
                "%.2f | <= 5x | %s |\n",
        l_commonMatch, l_commonPlain, l_commonMatch / l_commonPlain,
        Verdict(l_commonMatch <= 5 * l_commonPlain));
    std::printf("| common search, answered whole | %.1f us | %.1f us (set_intersection) | %.2f | "
                "- | - |\n",
        l_commonWhole, l_commonPlain, l_commonWhole / l_commonPlain);
    std::printf("| share list, built and compressed | %.0f ms | %.0f ms (compress2 level 9) | "
                "%.2f | <= 2x | %s |\n",
        l_first, l_zlib, l_first / l_zlib, Verdict(l_first <= 2 * l_zlib));
    // The kept list must take at most 5 % of the first: a first list of 800 ms allows 40 ms.
    std::printf(
        "| share list, repeated | %.3f ms | %.0f ms (first list) | %.4f | <= 0.05x | %s |\n",
        l_kept, l_first, l_kept / l_first, Verdict(l_kept <= 0.05 * l_first));
    std::printf("| burst of %zu searches, thread busy | %.1f ms | - | - | - | - |\n",
        l_texts.size(), l_burstMs);
    std::printf("| burst of %zu searches, longest single search | %.2f ms | - | - | - | - |\n",
        l_texts.size(), Median(l_burstLongest));
    std::printf("| burst of %zu searches, heap peak | %.1f KiB | - | - | - | - |\n", l_texts.size(),
        double(l_burstPeak) / 1024);
    std::printf("| burst of %zu searches, resident peak growth | %lld KiB | - | - | - | - |\n",
        l_texts.size(), l_burstRss);
    // The ratio compares the heap peak with the inflated body: a 30 MiB peak over a 20 MiB body
    // prints 1.50.
    std::printf(
        "| share list, heap peak while built | %.1f MiB | %.1f MiB (body) | %.2f | - | - |\n",
        double(l_listPeak) / (1 << 20), double(l_bodyLength) / (1 << 20),
        double(l_listPeak) / double(l_bodyLength));
    std::printf("(median of %d runs)\n", l_repeat);
    return 0;
}
