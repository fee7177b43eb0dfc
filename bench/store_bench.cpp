// Store benchmark on a realistic share index: 100,000 files under one root, each with a name, a
// size and 8 tokens drawn from a skewed vocabulary. Every store figure is printed beside a
// baseline measured in the same run on plain adjacency lists built from the same generated data.

#include "store/Data.h"
#include "store/DataSaver.h"

#include "HeapCounting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// glibc's own view of the heap (main arena plus mmapped blocks), as a cross-check.
std::size_t MallocInUse()
{
    struct mallinfo2 l_info = mallinfo2();
    return l_info.uordblks + l_info.hblkhd;
}

// ---------------------------------------------------------------------------------------------
// Generated share index

constexpr std::uint64_t kSeed = 20261212;
// The generator's sizes: 100,000 files, a vocabulary of 50,000 tokens, 8 distinct tokens per file
// and 20,000 distinct size strings. Every count printed below derives from these, so changing one
// changes the expected connection total and the work of each phase.
constexpr std::size_t kFileCount = 100000;
constexpr std::size_t kTokenCount = 50000;
constexpr std::size_t kTokensPerFile = 8;
constexpr std::size_t kSizePoolCount = 20000;
constexpr double kZipfExponent = 1.0;

// One generated file, held as indices into the Corpus pools rather than copies of the strings.
// This lets the store and the baseline be built from exactly the same data.
struct FileRecord
{
    std::string m_name;
    std::uint32_t m_size = 0; // index into Corpus::m_sizes
    std::array<std::uint32_t, kTokensPerFile> m_tokens {}; // indices into Corpus::m_tokens
};

// The whole generated index. m_tokens and m_sizes are pools of distinct strings, and files point
// into them by index. m_connections is the expected total that CountStore must reproduce.
struct Corpus
{
    std::vector<std::string> m_tokens;
    std::vector<std::string> m_sizes;
    std::vector<FileRecord> m_files;
    std::vector<std::uint32_t> m_tokenUse; // files per token
    std::size_t m_connections = 0;
};

// Builds a pronounceable word from 1 to 3 onset-plus-nucleus syllables, with an optional final
// consonant. For example, two syllables "st"+"ea" and "m"+"o" followed by the letter "n" give
// "steamon". Words can repeat, so Generate keeps only first occurrences.
std::string MakeWord(std::mt19937_64& io_random)
{
    static const char* const s_onsets[] = {"b", "br", "c", "ch", "d", "dr", "f", "g", "gr", "h",
        "j", "k", "l", "m", "n", "p", "pl", "r", "s", "st", "sh", "t", "tr", "v", "w", "z"};
    static const char* const s_nuclei[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "y"};
    std::size_t l_syllables = 1 + io_random() % 3;
    std::string l_word;
    for (std::size_t l_index = 0; l_index < l_syllables; ++l_index) {
        l_word += s_onsets[io_random() % (sizeof(s_onsets) / sizeof(s_onsets[0]))];
        l_word += s_nuclei[io_random() % (sizeof(s_nuclei) / sizeof(s_nuclei[0]))];
    }
    // About half of the words get one of the seven trailing letters, which widens the vocabulary
    // without lengthening words much.
    if (io_random() % 2) {
        l_word += "nrstlkm"[io_random() % 7];
    }
    return l_word;
}

// A file name of 20 to 40 characters made from the file's own tokens, distinct from all others.
std::string MakeFileName(const Corpus& i_corpus, const FileRecord& i_file,
    std::mt19937_64& io_random, std::unordered_set<std::string>& io_used)
{
    static const char* const s_extensions[]
        = {".mp3", ".flac", ".ogg", ".avi", ".mkv", ".pdf", ".jpg"};
    std::string l_extension
        = s_extensions[io_random() % (sizeof(s_extensions) / sizeof(s_extensions[0]))];
    // Tokens are appended until body plus extension reaches 24 characters, so most names use only
    // their first few tokens. The " - " before the third token mimics an artist/title split.
    std::string l_body;
    for (std::size_t l_index = 0; l_index < kTokensPerFile; ++l_index) {
        if (!l_body.empty()) {
            l_body += l_index == 2 ? " - " : " ";
        }
        l_body += i_corpus.m_tokens[i_file.m_tokens[l_index]];
        // The check runs after appending, so one token can overshoot 24. The later substr to
        // l_room keeps the total within 40.
        if (l_body.size() + l_extension.size() >= 24) {
            break;
        }
    }
    char l_track[16];
    // A two-digit track number from 00 to 99 is appended so that files sharing leading tokens
    // still tend to get distinct names on the first attempt.
    std::snprintf(l_track, sizeof(l_track), " %02u", static_cast<unsigned>(io_random() % 100));
    l_body += l_track;
    // Tries the bare name first, then " (1)", " (2)" and so on until the name is new to io_used.
    // This is what makes every name distinct across the corpus.
    for (unsigned l_attempt = 0;; ++l_attempt) {
        std::string l_suffix
            = l_attempt == 0 ? std::string() : " (" + std::to_string(l_attempt) + ")";
        // For ".mp3" on attempt 0 the body may keep 36 characters. With suffix " (1)" it keeps 32,
        // so every candidate stays at most 40 characters long.
        std::size_t l_room = 40 - l_extension.size() - l_suffix.size();
        std::string l_name = l_body.substr(0, l_room) + l_suffix + l_extension;
        // Short names are left-padded with zeros up to 20 characters, giving the 20-character
        // minimum that the function's contract promises.
        while (l_name.size() < 20) {
            l_name.insert(0, "0");
        }
        if (io_used.insert(l_name).second) {
            return l_name;
        }
    }
}

// Fills the corpus deterministically from kSeed, in a fixed order: distinct tokens, distinct
// sizes, then per file its tokens, size index and name. Reordering any draw changes every later
// value and so every printed figure.
Corpus Generate()
{
    Corpus l_corpus;
    std::mt19937_64 l_random(kSeed);

    std::unordered_set<std::string> l_words;
    // Duplicate words are rejected, so exactly kTokenCount distinct tokens are kept, however many
    // draws that takes.
    while (l_corpus.m_tokens.size() < kTokenCount) {
        std::string l_word = MakeWord(l_random);
        if (l_words.insert(l_word).second) {
            l_corpus.m_tokens.push_back(l_word);
        }
    }

    // A log-normal with median 4e6 and sigma 1.2 gives file sizes mostly in the megabyte range
    // with a long tail.
    std::lognormal_distribution<double> l_sizeDistribution(std::log(4.0e6), 1.2);
    std::unordered_set<std::uint64_t> l_sizeSeen;
    while (l_corpus.m_sizes.size() < kSizePoolCount) {
        // Truncation toward zero could yield 0; adding 1 keeps every size at least 1. The set then
        // keeps the 20,000 size strings distinct.
        std::uint64_t l_size = static_cast<std::uint64_t>(l_sizeDistribution(l_random)) + 1;
        if (l_sizeSeen.insert(l_size).second) {
            l_corpus.m_sizes.push_back(std::to_string(l_size));
        }
    }

    // Zipf over token ranks; rank r has weight 1 / r^s. Ranks are shuffled onto tokens so the
    // popular ones are not simply the first generated.
    std::vector<double> l_cumulative(kTokenCount);
    double l_total = 0;
    // Builds the cumulative Zipf weights. With s = 1 the total is the harmonic number of 50,000,
    // about 11.4, so the top rank is drawn roughly 1/11.4, or about 8.8%, of the time.
    for (std::size_t l_rank = 0; l_rank < kTokenCount; ++l_rank) {
        l_total += 1.0 / std::pow(static_cast<double>(l_rank + 1), kZipfExponent);
        l_cumulative[l_rank] = l_total;
    }
    std::vector<std::uint32_t> l_rankToToken(kTokenCount);
    for (std::size_t l_index = 0; l_index < kTokenCount; ++l_index) {
        l_rankToToken[l_index] = static_cast<std::uint32_t>(l_index);
    }
    // Shuffling maps each rank to a random token index, so the popular tokens are scattered
    // through the vocabulary.
    std::shuffle(l_rankToToken.begin(), l_rankToToken.end(), l_random);
    std::uniform_real_distribution<double> l_unit(0.0, l_total);

    l_corpus.m_tokenUse.assign(kTokenCount, 0);
    std::unordered_set<std::string> l_names;
    l_corpus.m_files.resize(kFileCount);
    for (FileRecord& l_file : l_corpus.m_files) {
        for (std::size_t l_index = 0; l_index < kTokensPerFile; ++l_index) {
            std::uint32_t l_token;
            // Draws a rank by binary search in the cumulative weights, redrawing whenever the
            // token is already among this file's earlier tokens. This keeps the 8 tokens of each
            // file distinct, which the connection total and the baseline intersection depend on.
            do {
                double l_draw = l_unit(l_random);
                std::size_t l_rank
                    = std::upper_bound(l_cumulative.begin(), l_cumulative.end(), l_draw)
                    - l_cumulative.begin();
                // upper_bound returns kTokenCount if the draw is not below the last cumulative
                // value; the min clamps that case to the last rank.
                l_token = l_rankToToken[std::min(l_rank, kTokenCount - 1)];
            } while (std::find(l_file.m_tokens.begin(), l_file.m_tokens.begin() + l_index, l_token)
                != l_file.m_tokens.begin() + l_index);
            l_file.m_tokens[l_index] = l_token;
            ++l_corpus.m_tokenUse[l_token];
        }
        // Sizes are picked uniformly from the pool, so each of the 20,000 size values is shared by
        // about 5 files on average.
        l_file.m_size = static_cast<std::uint32_t>(l_random() % kSizePoolCount);
        l_file.m_name = MakeFileName(l_corpus, l_file, l_random, l_names);
    }
    // root, name, size and the tokens of every file
    l_corpus.m_connections = kFileCount * (3 + kTokensPerFile);
    // For the constants above, m_connections is 100,000 × (3 + 8) = 1,100,000.
    return l_corpus;
}

// ---------------------------------------------------------------------------------------------
// The store side

struct StoreTypes
{
    Type* mp_root = nullptr;
    Type* mp_file = nullptr;
    Type* mp_name = nullptr;
    Type* mp_size = nullptr;
    Type* mp_token = nullptr;
};

const char* const g_typeNames[] = {"shared_root", "file", "file_name", "file_size", "token"};

// Registers the five types and their relations. The Load phase calls it again on an emptied store
// before each Load.
StoreTypes CreateTypes()
{
    StoreTypes l_types;
    l_types.mp_root = d.NewType("shared_root", true, true, false);
    l_types.mp_file = d.NewType("file", false, true, false);
    l_types.mp_name = d.NewType("file_name", false, false, false);
    l_types.mp_size = d.NewType("file_size", false, false, false);
    l_types.mp_token = d.NewType("token", false, false, false);
    // A file hangs from one root; it owns its name, size and tokens, which are shared by value.
    l_types.mp_root->RelateToType(l_types.mp_file, One, Many, true);
    l_types.mp_file->RelateToType(l_types.mp_name, Many, One, true);
    l_types.mp_file->RelateToType(l_types.mp_size, Many, One, true);
    l_types.mp_file->RelateToType(l_types.mp_token, Many, Many, true);
    return l_types;
}

// Indexes the corpus the way the sharing code does: values go through NewItem(value).
void BuildStore(const Corpus& i_corpus)
{
    // Builds everything under a single root item, one file item per record, with a name, a size
    // and 8 token connections per file. It makes the same 11 connections per file that
    // m_connections assumes.
    StoreTypes l_types = CreateTypes();
    Item* lp_root = l_types.mp_root->NewItem();
    for (const FileRecord& l_record : i_corpus.m_files) {
        Item* lp_file = l_types.mp_file->NewItem();
        lp_root->Connect(lp_file);
        lp_file->Connect(l_types.mp_name->NewItem(Value(l_record.m_name)));
        lp_file->Connect(l_types.mp_size->NewItem(Value(i_corpus.m_sizes[l_record.m_size])));
        for (std::uint32_t l_token : l_record.m_tokens) {
            lp_file->Connect(l_types.mp_token->NewItem(Value(i_corpus.m_tokens[l_token])));
        }
    }
}

struct StoreCounts
{
    std::vector<std::size_t> m_items; // per type, in g_typeNames order
    std::size_t m_connections = 0;
    bool operator==(const StoreCounts& i_other) const
    {
        return m_items == i_other.m_items && m_connections == i_other.m_connections;
    }
};

// Counts items per type, in g_typeNames order, and sums the partner set sizes of every item over
// every related type.
StoreCounts CountStore()
{
    StoreCounts l_counts;
    std::size_t l_ends = 0;
    // The order of g_typeNames fixes the index of each entry in m_items, which the after-Load
    // printout relies on when pairing names with counts.
    for (const char* lp_name : g_typeNames) {
        Type* lp_type = d.GetType(lp_name);
        std::map<Type*, RelationInfo> l_related;
        lp_type->GetRelatedTypes(l_related);
        ItemSet l_items = lp_type->GetItems();
        l_counts.m_items.push_back(l_items.size());
        for (Item* lp_item : l_items) {
            for (const auto& l_entry : l_related) {
                if (const ItemSet* lp_partners = lp_item->Partners(l_entry.first)) {
                    l_ends += lp_partners->size();
                }
            }
        }
    }
    // Halving treats every connection as seen once from each of its two ends.
    l_counts.m_connections = l_ends / 2;
    return l_counts;
}

// ---------------------------------------------------------------------------------------------
// The baseline: plain adjacency lists, each node holding its value and its neighbours' indices.

struct BaselineNode
{
    std::string m_value;
    std::vector<std::uint32_t> m_neighbours;
};

struct BaselineGraph
{
    std::vector<BaselineNode> m_nodes;
    std::vector<std::uint32_t> m_tokenNodes; // corpus token index -> node, or kNone
};

// Marks a pool value with no baseline node yet. Node indices stay far below it, since at most
// 270,001 nodes are made.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Every edge is stored in both nodes' lists, so each connection costs two list entries, matching
// the two-ended count on the store side.
void BaselineConnect(BaselineGraph& io_graph, std::uint32_t i_a, std::uint32_t i_b)
{
    io_graph.m_nodes[i_a].m_neighbours.push_back(i_b);
    io_graph.m_nodes[i_b].m_neighbours.push_back(i_a);
}

// Returns the new node's index. Indices grow by one per call, which is what keeps neighbour lists
// in ascending order.
std::uint32_t AddBaselineNode(BaselineGraph& io_graph, const std::string& i_value)
{
    io_graph.m_nodes.push_back({i_value, {}});
    return static_cast<std::uint32_t>(io_graph.m_nodes.size() - 1);
}

// Shared values are found through the generator's indices, so the baseline does no text lookup.
BaselineGraph BuildBaseline(const Corpus& i_corpus)
{
    BaselineGraph l_graph;
    // Reserves an upper bound: 1 root + 200,000 file and name nodes + 20,000 sizes + 50,000 tokens
    // = 270,001. Only used sizes and tokens get nodes, so fewer may be made.
    l_graph.m_nodes.reserve(
        1 + 2 * i_corpus.m_files.size() + i_corpus.m_sizes.size() + i_corpus.m_tokens.size());
    l_graph.m_tokenNodes.assign(i_corpus.m_tokens.size(), kNone);
    std::vector<std::uint32_t> l_sizeNodes(i_corpus.m_sizes.size(), kNone);
    // The root is created first and so is node 0, which BaselineReachable starts from.
    std::uint32_t l_root = AddBaselineNode(l_graph, std::string());
    for (const FileRecord& l_record : i_corpus.m_files) {
        std::uint32_t l_file = AddBaselineNode(l_graph, std::string());
        BaselineConnect(l_graph, l_root, l_file);
        BaselineConnect(l_graph, l_file, AddBaselineNode(l_graph, l_record.m_name));
        // Size and token nodes are made on first use and reused afterwards, so shared values
        // appear once, as in the store.
        std::uint32_t& l_size = l_sizeNodes[l_record.m_size];
        if (l_size == kNone) {
            l_size = AddBaselineNode(l_graph, i_corpus.m_sizes[l_record.m_size]);
        }
        BaselineConnect(l_graph, l_file, l_size);
        // A token node's neighbours are only file nodes, appended in file creation order and so
        // ascending. std::set_intersection in the query phase needs exactly that sorting.
        for (std::uint32_t l_token : l_record.m_tokens) {
            std::uint32_t& l_node = l_graph.m_tokenNodes[l_token];
            if (l_node == kNone) {
                l_node = AddBaselineNode(l_graph, i_corpus.m_tokens[l_token]);
            }
            BaselineConnect(l_graph, l_file, l_node);
        }
    }
    return l_graph;
}

// The collector's job on the baseline: everything reachable from the root, by depth-first walk.
std::size_t BaselineReachable(const BaselineGraph& i_graph)
{
    std::vector<bool> l_seen(i_graph.m_nodes.size(), false);
    // An explicit stack instead of recursion avoids deep call chains. Marking nodes when pushed,
    // not when popped, keeps each node on the stack at most once.
    std::vector<std::uint32_t> l_stack {0};
    l_seen[0] = true;
    std::size_t l_count = 1;
    while (!l_stack.empty()) {
        std::uint32_t l_node = l_stack.back();
        l_stack.pop_back();
        for (std::uint32_t l_neighbour : i_graph.m_nodes[l_node].m_neighbours) {
            if (!l_seen[l_neighbour]) {
                l_seen[l_neighbour] = true;
                ++l_count;
                l_stack.push_back(l_neighbour);
            }
        }
    }
    return l_count;
}

// ---------------------------------------------------------------------------------------------
// Timing and reporting

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point i_start)
{
    return std::chrono::duration<double>(Clock::now() - i_start).count();
}

// Takes the samples by value so that sorting does not reorder the caller's vector. For example,
// {3,1,2} gives 2 and {4,1,3,2} gives (2+3)/2 = 2.5. Callers always pass at least one sample,
// since repeat is at least 1.
double Median(std::vector<double> i_samples)
{
    std::sort(i_samples.begin(), i_samples.end());
    std::size_t l_middle = i_samples.size() / 2;
    return i_samples.size() % 2 ? i_samples[l_middle]
                                : (i_samples[l_middle - 1] + i_samples[l_middle]) / 2;
}

// One reported measure. It is printed immediately by AddRow and again in the final table by
// PrintSummary.
struct Row
{
    std::string m_measure;
    std::string m_store;
    std::string m_baseline;
    double m_ratio = 0;
    std::string m_target;
    // Rows without a target print "-" in the Target and Result columns.
    bool m_hasTarget = false;
    bool m_met = true;
};

std::vector<Row> g_rows;

std::string Format(const char* ip_format, double i_value)
{
    char l_text[64];
    std::snprintf(l_text, sizeof(l_text), ip_format, i_value);
    return l_text;
}

// Records the row and prints it at once. m_hasTarget is derived from whether a target text was
// given.
void AddRow(const std::string& i_measure, const std::string& i_store, const std::string& i_baseline,
    double i_ratio, const std::string& i_target = std::string(), bool i_met = true)
{
    g_rows.push_back(
        Row {i_measure, i_store, i_baseline, i_ratio, i_target, !i_target.empty(), i_met});
    std::printf("  %-40s store %-12s baseline %-12s ratio %6.2f", i_measure.c_str(),
        i_store.c_str(), i_baseline.c_str(), i_ratio);
    if (!i_target.empty()) {
        std::printf("  target %s: %s", i_target.c_str(), i_met ? "met" : "MISSED");
    }
    std::printf("\n");
    // Flushing makes each row appear as soon as it is measured, even when the output is piped.
    std::fflush(stdout);
}

std::string Milliseconds(double i_seconds)
{
    // Values under 10 ms get three decimals. For example, 0.0042 s prints "4.200 ms" and 0.25 s
    // prints "250.0 ms".
    return Format(i_seconds < 0.01 ? "%.3f ms" : "%.1f ms", i_seconds * 1e3);
}

std::string Microseconds(double i_seconds)
{
    return Format("%.1f us", i_seconds * 1e6);
}

// The fastest and slowest run of each side, to show how noisy the machine was.
void PrintSpread(
    const std::vector<double>& i_store, const std::vector<double>& i_baseline, bool i_micro = false)
{
    // i_micro switches to microseconds for the intersection query, whose times are too small for
    // millisecond formatting.
    auto l_text = [i_micro](double i_seconds) {
        return i_micro ? Microseconds(i_seconds) : Milliseconds(i_seconds);
    };
    auto l_minmax = std::minmax_element(i_store.begin(), i_store.end());
    auto l_baseMinmax = std::minmax_element(i_baseline.begin(), i_baseline.end());
    std::printf("    runs min .. max: store %s .. %s, baseline %s .. %s\n",
        l_text(*l_minmax.first).c_str(), l_text(*l_minmax.second).c_str(),
        l_text(*l_baseMinmax.first).c_str(), l_text(*l_baseMinmax.second).c_str());
}

// Returns 0 when the file cannot be opened or ftell fails, so callers see an empty file rather
// than an error.
std::size_t FileSize(const std::string& i_path)
{
    std::FILE* lp_file = std::fopen(i_path.c_str(), "rb");
    if (!lp_file) {
        return 0;
    }
    std::fseek(lp_file, 0, SEEK_END);
    long l_size = std::ftell(lp_file);
    std::fclose(lp_file);
    return l_size < 0 ? 0 : static_cast<std::size_t>(l_size);
}

std::vector<char> ReadWhole(const std::string& i_path)
{
    std::vector<char> l_bytes(FileSize(i_path));
    std::FILE* lp_file = std::fopen(i_path.c_str(), "rb");
    if (lp_file) {
        std::size_t l_read = std::fread(l_bytes.data(), 1, l_bytes.size(), lp_file);
        // Shrinks to the bytes actually read, in case the file shrank between sizing and reading.
        l_bytes.resize(l_read);
        std::fclose(lp_file);
    }
    return l_bytes;
}

// The raw-write baseline: one buffered write of the bytes, optionally made durable.
bool WriteWhole(const std::string& i_path, const std::vector<char>& i_bytes, bool i_sync)
{
    std::FILE* lp_file = std::fopen(i_path.c_str(), "wb");
    if (!lp_file) {
        return false;
    }
    bool l_ok = std::fwrite(i_bytes.data(), 1, i_bytes.size(), lp_file) == i_bytes.size();
    // The flush moves the stdio buffer to the kernel before any fsync. Putting l_ok last means
    // each step still runs, and the file is always closed, after an earlier failure.
    l_ok = std::fflush(lp_file) == 0 && l_ok;
    if (i_sync) {
        l_ok = fsync(fileno(lp_file)) == 0 && l_ok;
    }
    return std::fclose(lp_file) == 0 && l_ok;
}

// Fills m_savedTypes with all five type names; Save and Load are called only on a saver prepared
// this way.
void SaveTypes(DataSaver& io_saver)
{
    for (const char* lp_name : g_typeNames) {
        io_saver.m_savedTypes.insert(lp_name);
    }
}

// Ends the process with status 1 after a message, used when a correctness check or a file step
// fails.
void Fail(const char* ip_what)
{
    std::fprintf(stderr, "store_bench: %s\n", ip_what);
    std::exit(1);
}

// Prints every row again as a table, with "missed" in lowercase unlike the live "MISSED".
void PrintSummary(int i_repeat)
{
    std::printf("\nSummary (median of %d runs where timed)\n", i_repeat);
    std::printf("| Measure | Store | Baseline | Ratio | Target | Result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& l_row : g_rows) {
        std::printf("| %s | %s | %s | %.2f | %s | %s |\n", l_row.m_measure.c_str(),
            l_row.m_store.c_str(), l_row.m_baseline.c_str(), l_row.m_ratio,
            l_row.m_hasTarget ? l_row.m_target.c_str() : "-",
            l_row.m_hasTarget ? (l_row.m_met ? "met" : "missed") : "-");
    }
}

} // namespace

// Runs the phases in order: generation, memory, build time, value lookups, intersection,
// collector, Save and Load. Later phases reuse the graph and store from the build-time loop.
int main(int i_argc, char** ip_argv)
{
    // The memory phase counts every allocation from here on.
    SetHeapCounting(true);
    // Five runs by default. --repeat values of 0, negatives or non-numbers become 1 through atoi
    // and max.
    int l_repeat = 5;
    std::string l_directory = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int l_index = 1; l_index < i_argc; ++l_index) {
        std::string l_argument = ip_argv[l_index];
        if (l_argument == "--repeat" && l_index + 1 < i_argc) {
            l_repeat = std::max(1, std::atoi(ip_argv[++l_index]));
        } else if (l_argument == "--dir" && l_index + 1 < i_argc) {
            l_directory = ip_argv[++l_index];
        } else {
            std::printf("usage: store_bench [--repeat N] [--dir DIRECTORY]\n");
            // Any unknown argument, or a flag missing its value, prints usage; the exit status is
            // 0 only for --help.
            return l_argument == "--help" ? 0 : 2;
        }
    }

    std::printf(
        "Generating the share index (seed %llu)...\n", static_cast<unsigned long long>(kSeed));
    Corpus l_corpus = Generate();
    const double l_connections = static_cast<double>(l_corpus.m_connections);
    {
        // Works on a sorted copy so that m_tokenUse keeps token order for the later ranking. The
        // three largest uses are printed, and the count of tokens used at least once.
        std::vector<std::uint32_t> l_use = l_corpus.m_tokenUse;
        std::sort(l_use.begin(), l_use.end(), std::greater<std::uint32_t>());
        std::size_t l_used = std::count_if(
            l_use.begin(), l_use.end(), [](std::uint32_t i_use) { return i_use > 0; });
        std::unordered_set<std::uint32_t> l_sizes;
        std::size_t l_nameChars = 0;
        for (const FileRecord& l_file : l_corpus.m_files) {
            l_sizes.insert(l_file.m_size);
            l_nameChars += l_file.m_name.size();
        }
        std::printf("  %zu files, %zu connections; %zu distinct tokens used (largest %u, %u, %u "
                    "files), %zu distinct sizes, mean name length %.1f\n",
            l_corpus.m_files.size(), l_corpus.m_connections, l_used, l_use[0], l_use[1], l_use[2],
            l_sizes.size(), static_cast<double>(l_nameChars) / l_corpus.m_files.size());
        std::printf("  e.g. \"%s\", \"%s\"\n", l_corpus.m_files[0].m_name.c_str(),
            l_corpus.m_files[1].m_name.c_str());
    }

    // ---- Memory, on a fresh heap, counting every allocation.
    std::printf(
        "\nPeak heap during the build (bytes per connection, allocator headers included)\n");
    double l_baselinePeak = 0;
    double l_baselineKept = 0;
    double l_baselineMallinfo = 0;
    {
        // Each side is measured relative to its own starting heap, with the peak reset just before
        // the build, so earlier allocations do not count.
        long long l_before = HeapInUse();
        std::size_t l_mallinfoBefore = MallocInUse();
        ResetHeapPeak();
        // The graph lives only inside this block, so it is freed before the store's measurement
        // starts.
        BaselineGraph l_graph = BuildBaseline(l_corpus);
        l_baselinePeak = static_cast<double>(HeapPeak() - l_before);
        l_baselineKept = static_cast<double>(HeapInUse() - l_before);
        l_baselineMallinfo = static_cast<double>(MallocInUse() - l_mallinfoBefore);
    }
    double l_storePeak = 0;
    double l_storeKept = 0;
    double l_storeMallinfo = 0;
    long long l_afterClear = 0;
    {
        long long l_before = HeapInUse();
        std::size_t l_mallinfoBefore = MallocInUse();
        ResetHeapPeak();
        BuildStore(l_corpus);
        l_storePeak = static_cast<double>(HeapPeak() - l_before);
        l_storeKept = static_cast<double>(HeapInUse() - l_before);
        l_storeMallinfo = static_cast<double>(MallocInUse() - l_mallinfoBefore);
        // Clearing happens after the kept figures are read; the remainder relative to l_before is
        // printed as the heap still held.
        d.Clear();
        l_afterClear = HeapInUse() - l_before;
    }
    SetHeapCounting(false);
    // The peak target passes when the store's peak heap is at most six times the baseline's.
    AddRow("peak heap per connection", Format("%.1f B", l_storePeak / l_connections),
        Format("%.1f B", l_baselinePeak / l_connections), l_storePeak / l_baselinePeak, "<= 6x",
        l_storePeak <= 6 * l_baselinePeak);
    AddRow("heap kept after build, per connection", Format("%.1f B", l_storeKept / l_connections),
        Format("%.1f B", l_baselineKept / l_connections), l_storeKept / l_baselineKept);
    AddRow("same, by mallinfo2 (cross-check)", Format("%.1f B", l_storeMallinfo / l_connections),
        Format("%.1f B", l_baselineMallinfo / l_connections), l_storeMallinfo / l_baselineMallinfo);
    std::printf("  heap still held after d.Clear(): %lld bytes\n", l_afterClear);

    // ---- Build time; the last store and baseline stay for the queries below.
    std::printf("\nBuild time (median of %d)\n", l_repeat);
    std::vector<double> l_storeBuild;
    std::vector<double> l_baselineBuild;
    BaselineGraph l_graph;
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        // Resetting before the clock starts keeps the previous graph's teardown out of the timed
        // build.
        l_graph = BaselineGraph();
        Clock::time_point l_start = Clock::now();
        l_graph = BuildBaseline(l_corpus);
        l_baselineBuild.push_back(SecondsSince(l_start));
        // Likewise the call here runs untimed, before each store build.
        d.Clear();
        l_start = Clock::now();
        BuildStore(l_corpus);
        l_storeBuild.push_back(SecondsSince(l_start));
    }
    double l_storeBuildMedian = Median(l_storeBuild);
    double l_baselineBuildMedian = Median(l_baselineBuild);
    AddRow("build", Milliseconds(l_storeBuildMedian), Milliseconds(l_baselineBuildMedian),
        l_storeBuildMedian / l_baselineBuildMedian, "<= 10x",
        l_storeBuildMedian <= 10 * l_baselineBuildMedian);
    PrintSpread(l_storeBuild, l_baselineBuild);

    // Checks that the last build holds exactly m_connections before any query or save is timed
    // against it.
    StoreCounts l_built = CountStore();
    if (l_built.m_connections != l_corpus.m_connections) {
        Fail("the store does not hold the generated connections");
    }

    // ---- The value lookups inside the build: NewItem(value) on values that already exist.
    std::printf(
        "\nValue lookups of the build, %zu NewItem(value) on existing values (median of %d)\n",
        l_corpus.m_files.size() * (2 + kTokensPerFile), l_repeat);
    {
        std::unordered_map<std::string, std::uint32_t> l_names;
        std::unordered_map<std::string, std::uint32_t> l_sizes;
        std::unordered_map<std::string, std::uint32_t> l_tokens;
        for (std::size_t l_index = 0; l_index < l_corpus.m_files.size(); ++l_index) {
            // Hash maps over the same strings serve as the baseline for the 100,000 × (2 + 8) =
            // 1,000,000 lookups.
            l_names.emplace(l_corpus.m_files[l_index].m_name, static_cast<std::uint32_t>(l_index));
        }
        for (std::size_t l_index = 0; l_index < l_corpus.m_sizes.size(); ++l_index) {
            l_sizes.emplace(l_corpus.m_sizes[l_index], static_cast<std::uint32_t>(l_index));
        }
        for (std::size_t l_index = 0; l_index < l_corpus.m_tokens.size(); ++l_index) {
            l_tokens.emplace(l_corpus.m_tokens[l_index], static_cast<std::uint32_t>(l_index));
        }
        Type* lp_name = d.GetType("file_name");
        Type* lp_size = d.GetType("file_size");
        Type* lp_token = d.GetType("token");
        std::vector<double> l_storeLookup;
        std::vector<double> l_hashLookup;
        for (int l_run = 0; l_run < l_repeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            std::size_t l_sum = 0;
            for (const FileRecord& l_record : l_corpus.m_files) {
                l_sum += l_names.find(l_record.m_name)->second;
                l_sum += l_sizes.find(l_corpus.m_sizes[l_record.m_size])->second;
                for (std::uint32_t l_token : l_record.m_tokens) {
                    l_sum += l_tokens.find(l_corpus.m_tokens[l_token])->second;
                }
            }
            // The summed mapped indices are passed to DoNotOptimize so the compiler cannot drop
            // the lookup loop.
            benchmark::DoNotOptimize(l_sum);
            l_hashLookup.push_back(SecondsSince(l_start));

            l_start = Clock::now();
            for (const FileRecord& l_record : l_corpus.m_files) {
                benchmark::DoNotOptimize(lp_name->NewItem(Value(l_record.m_name)));
                benchmark::DoNotOptimize(
                    lp_size->NewItem(Value(l_corpus.m_sizes[l_record.m_size])));
                for (std::uint32_t l_token : l_record.m_tokens) {
                    benchmark::DoNotOptimize(lp_token->NewItem(Value(l_corpus.m_tokens[l_token])));
                }
            }
            l_storeLookup.push_back(SecondsSince(l_start));
        }
        double l_storeMedian = Median(l_storeLookup);
        double l_hashMedian = Median(l_hashLookup);
        AddRow("value lookups (vs std::unordered_map)", Milliseconds(l_storeMedian),
            Milliseconds(l_hashMedian), l_storeMedian / l_hashMedian);
        PrintSpread(l_storeLookup, l_hashLookup);
        // Compares this phase's median with the build median, for example 40 ms of 200 ms prints
        // 20%.
        std::printf("  the lookups are %.0f%% of the store's build time\n",
            100 * l_storeMedian / l_storeBuildMedian);
    }

    // ---- Intersection of the two largest tokens.
    std::vector<std::uint32_t> l_byUse(kTokenCount);
    for (std::size_t l_index = 0; l_index < kTokenCount; ++l_index) {
        l_byUse[l_index] = static_cast<std::uint32_t>(l_index);
    }
    // Token indices are ranked by use, largest first; ties keep an unspecified order.
    std::sort(l_byUse.begin(), l_byUse.end(), [&](std::uint32_t i_a, std::uint32_t i_b) {
        return l_corpus.m_tokenUse[i_a] > l_corpus.m_tokenUse[i_b];
    });
    const std::string& l_tokenA = l_corpus.m_tokens[l_byUse[0]];
    const std::string& l_tokenB = l_corpus.m_tokens[l_byUse[1]];
    // Queries are short, so they run more often: 51 runs for the default repeat of 5, and 101 for
    // a repeat of 10.
    int l_queryRepeat = std::max(l_repeat * 10 + 1, 51);
    std::printf(
        "\nGetItemSubset({\"%s\" (%u files), \"%s\" (%u files)}, \"file\") (median of %d)\n",
        l_tokenA.c_str(), l_corpus.m_tokenUse[l_byUse[0]], l_tokenB.c_str(),
        l_corpus.m_tokenUse[l_byUse[1]], l_queryRepeat);
    std::size_t l_subsetSize = 0;
    std::size_t l_intersectionSize = 0;
    {
        Type* lp_token = d.GetType("token");
        // HasItem(...).Get() yields the existing token items for the two most used tokens.
        Item* lp_a = lp_token->HasItem(Value(l_tokenA)).Get();
        Item* lp_b = lp_token->HasItem(Value(l_tokenB)).Get();
        // The token nodes' neighbour lists, which hold file node indices in ascending order, are
        // the baseline's input sets.
        const std::vector<std::uint32_t>& l_listA
            = l_graph.m_nodes[l_graph.m_tokenNodes[l_byUse[0]]].m_neighbours;
        const std::vector<std::uint32_t>& l_listB
            = l_graph.m_nodes[l_graph.m_tokenNodes[l_byUse[1]]].m_neighbours;
        std::vector<double> l_storeQuery;
        std::vector<double> l_baselineQuery;
        for (int l_run = 0; l_run < l_queryRepeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            std::vector<std::uint32_t> l_common;
            l_common.reserve(std::min(l_listA.size(), l_listB.size()));
            std::set_intersection(l_listA.begin(), l_listA.end(), l_listB.begin(), l_listB.end(),
                std::back_inserter(l_common));
            benchmark::DoNotOptimize(l_common.data());
            l_baselineQuery.push_back(SecondsSince(l_start));
            l_intersectionSize = l_common.size();

            l_start = Clock::now();
            // Asks for the files connected to both token items. The size of the result is checked
            // against the baseline intersection below.
            ItemSet l_result = d.GetItemSubset(ItemSet {lp_a, lp_b}, "file");
            benchmark::DoNotOptimize(l_result);
            l_storeQuery.push_back(SecondsSince(l_start));
            l_subsetSize = l_result.size();
        }
        double l_storeMedian = Median(l_storeQuery);
        double l_baselineMedian = Median(l_baselineQuery);
        std::printf(
            "  result: store %zu files, baseline %zu files\n", l_subsetSize, l_intersectionSize);
        if (l_subsetSize != l_intersectionSize) {
            Fail("GetItemSubset and the baseline intersection differ");
        }
        AddRow("GetItemSubset, two largest tokens", Microseconds(l_storeMedian),
            Microseconds(l_baselineMedian), l_storeMedian / l_baselineMedian);
        PrintSpread(l_storeQuery, l_baselineQuery, true);
    }

    // ---- Collector.
    std::printf("\nRemoveDisconnectedItems() on the whole store (median of %d)\n", l_repeat);
    {
        std::vector<double> l_storeCollect;
        std::vector<double> l_baselineCollect;
        // Removals are summed over all runs. Every item was connected under the root, so 0 is
        // expected, and the target also requires it.
        int l_removed = 0;
        std::size_t l_reached = 0;
        for (int l_run = 0; l_run < l_repeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            l_reached = BaselineReachable(l_graph);
            l_baselineCollect.push_back(SecondsSince(l_start));
            l_start = Clock::now();
            l_removed += d.RemoveDisconnectedItems();
            l_storeCollect.push_back(SecondsSince(l_start));
        }
        double l_storeMedian = Median(l_storeCollect);
        double l_baselineMedian = Median(l_baselineCollect);
        std::printf(
            "  removed %d items in all runs (expected 0); baseline reached %zu of %zu nodes\n",
            l_removed, l_reached, l_graph.m_nodes.size());
        AddRow("RemoveDisconnectedItems", Milliseconds(l_storeMedian),
            Milliseconds(l_baselineMedian), l_storeMedian / l_baselineMedian, "<= 1 s",
            l_storeMedian <= 1.0 && l_removed == 0);
        PrintSpread(l_storeCollect, l_baselineCollect);
    }

    // ---- Save and Load.
    std::string l_template = l_directory + "/store_bench.XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own data.
    std::vector<char> l_templateChars(l_template.begin(), l_template.end());
    l_templateChars.push_back('\0');
    if (!mkdtemp(l_templateChars.data())) {
        Fail("cannot create a temporary directory");
    }
    std::string l_workDirectory = l_templateChars.data();
    std::string l_savePath = l_workDirectory + "/store.dat";
    std::string l_rawPath = l_workDirectory + "/raw.dat";
    std::printf("\nSave and Load through %s (median of %d)\n", l_workDirectory.c_str(), l_repeat);

    // Counts taken before saving are the reference that every Load must reproduce.
    StoreCounts l_saved = CountStore();
    {
        DataSaver l_saver;
        SaveTypes(l_saver);
        std::vector<double> l_saveTimes;
        // Each run overwrites the same file, so the final bytes read back are those of the last
        // Save.
        for (int l_run = 0; l_run < l_repeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            bool l_ok = l_saver.Save(&d, l_savePath.c_str());
            l_saveTimes.push_back(SecondsSince(l_start));
            if (!l_ok) {
                Fail("Save failed");
            }
        }
        // The saved bytes are reused as the payload of the raw writes, so both sides write the
        // same amount.
        std::vector<char> l_bytes = ReadWhole(l_savePath);
        std::printf("  saved file: %zu bytes (%.1f bytes per connection)\n", l_bytes.size(),
            static_cast<double>(l_bytes.size()) / l_connections);
        if (l_bytes.empty()) {
            Fail("Save wrote nothing");
        }
        std::vector<double> l_writeTimes;
        std::vector<double> l_syncTimes;
        // Plain and fsync'd writes alternate in each run and overwrite the same raw file.
        for (int l_run = 0; l_run < l_repeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            if (!WriteWhole(l_rawPath, l_bytes, false)) {
                Fail("raw write failed");
            }
            l_writeTimes.push_back(SecondsSince(l_start));
            l_start = Clock::now();
            if (!WriteWhole(l_rawPath, l_bytes, true)) {
                Fail("raw write with fsync failed");
            }
            l_syncTimes.push_back(SecondsSince(l_start));
        }
        double l_saveMedian = Median(l_saveTimes);
        double l_writeMedian = Median(l_writeTimes);
        double l_syncMedian = Median(l_syncTimes);
        AddRow("Save vs buffered write", Milliseconds(l_saveMedian), Milliseconds(l_writeMedian),
            l_saveMedian / l_writeMedian, "<= 3x", l_saveMedian <= 3 * l_writeMedian);
        PrintSpread(l_saveTimes, l_writeTimes);
        AddRow("Save vs buffered write + fsync", Milliseconds(l_saveMedian),
            Milliseconds(l_syncMedian), l_saveMedian / l_syncMedian, "<= 3x",
            l_saveMedian <= 3 * l_syncMedian);
        PrintSpread(l_saveTimes, l_syncTimes);
    }
    {
        std::vector<double> l_loadTimes;
        std::vector<double> l_readTimes;
        bool l_countsMatch = true;
        std::size_t l_loadedSubset = 0;
        for (int l_run = 0; l_run < l_repeat; ++l_run) {
            Clock::time_point l_start = Clock::now();
            std::vector<char> l_bytes = ReadWhole(l_savePath);
            benchmark::DoNotOptimize(l_bytes.data());
            l_readTimes.push_back(SecondsSince(l_start));

            // The store is emptied and the types are recreated before each Load, and a fresh saver
            // is used each time, so every run loads into the same starting state.
            d.Clear();
            CreateTypes();
            DataSaver l_saver;
            SaveTypes(l_saver);
            l_start = Clock::now();
            l_saver.Load(&d, l_savePath.c_str());
            l_loadTimes.push_back(SecondsSince(l_start));
            StoreCounts l_loaded = CountStore();
            // Any run whose loaded counts differ from l_saved makes the flag false for good.
            l_countsMatch = l_countsMatch && l_loaded == l_saved;
        }
        Type* lp_token = d.GetType("token");
        // The intersection is repeated on the final loaded store and must equal the size measured
        // before saving.
        l_loadedSubset = d.GetItemSubset(ItemSet {lp_token->HasItem(Value(l_tokenA)).Get(),
                                             lp_token->HasItem(Value(l_tokenB)).Get()},
                              "file")
                             .size();
        StoreCounts l_loaded = CountStore();
        std::printf("  after Load: items");
        for (std::size_t l_index = 0; l_index < l_loaded.m_items.size(); ++l_index) {
            std::printf(" %s %zu/%zu", g_typeNames[l_index], l_loaded.m_items[l_index],
                l_saved.m_items[l_index]);
        }
        std::printf(", connections %zu/%zu, token intersection %zu/%zu (loaded/saved): %s\n",
            l_loaded.m_connections, l_saved.m_connections, l_loadedSubset, l_subsetSize,
            l_countsMatch && l_loadedSubset == l_subsetSize ? "match" : "MISMATCH");
        double l_loadMedian = Median(l_loadTimes);
        double l_readMedian = Median(l_readTimes);
        AddRow("Load vs reading the file", Milliseconds(l_loadMedian), Milliseconds(l_readMedian),
            l_loadMedian / l_readMedian, "<= 1.5 s",
            l_loadMedian <= 1.5 && l_countsMatch && l_loadedSubset == l_subsetSize);
        PrintSpread(l_loadTimes, l_readTimes);
        AddRow("Load vs baseline build", Milliseconds(l_loadMedian),
            Milliseconds(l_baselineBuildMedian), l_loadMedian / l_baselineBuildMedian);
    }
    // Removes both files and then the directory, which rmdir requires to be empty.
    std::remove(l_savePath.c_str());
    std::remove(l_rawPath.c_str());
    rmdir(l_workDirectory.c_str());

    // Printed last, so the table holds every row added by the phases above.
    PrintSummary(l_repeat);
    return 0;
}
