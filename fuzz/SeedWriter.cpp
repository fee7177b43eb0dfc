// Writes the seed corpus of every fuzz target into the folder named on the command line (the
// committed fuzz/corpus): real messages and files, built by the project's own writers.
//   fuzz_seed_writer fuzz/corpus
#include "ClientFixture.h"

#include "stream/AttributeMap.h"
#include "stream/Compression.h"
#include "stream/FileInfo.h"
#include "stream/MessageFields.h"
#include "stream/SharedFolderInfo.h"
#include "stream/UserStats.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = QByteArray;
using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

// Every seed's folder path starts with this root. main sets it from the command line before any
// writer runs; until then it is empty.
QString g_root;

Bytes BytesOf(const MemStream& i_stream)
{
    // Copies GetPendingReadLength() bytes starting at GetReadBuffer(). After Compressed has read
    // the leading code off its stream, that code is therefore not part of the result.
    return Bytes(i_stream.GetReadBuffer(), i_stream.GetPendingReadLength());
}

template <typename... Fields> Bytes Encode(const Fields&... i_fields)
{
    // Each field goes through WriteFields in argument order into a fresh stream. Encode(5u,
    // std::string("x")) yields the bytes of 5u followed directly by those of "x", with no
    // separator between them.
    MemStream l_stream;
    WriteFields(l_stream, i_fields...);
    return BytesOf(l_stream);
}

// A frame as it travels: the 32-bit length, then the bytes.
Bytes Frame(const Bytes& i_body)
{
    // The length counts only the body, not itself. A 7-byte body becomes the unsigned int 7
    // followed by those 7 bytes. The cast makes the prefix use the unsigned int writer.
    return Encode(static_cast<unsigned int>(i_body.size())) + i_body;
}

void Put(const char* ip_target, const char* ip_name, const Bytes& i_bytes)
{
    // Seeds land in <root>/<target>/<name>. Each fuzz target reads its own subfolder.
    const QString l_folder = g_root + QLatin1Char('/') + QLatin1String(ip_target);
    QDir().mkpath(l_folder);
    QFile l_file(l_folder + QLatin1Char('/') + QLatin1String(ip_name));
    // A short write counts as a failure too. Failures are only reported, so the run continues and
    // main still returns 0.
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || l_file.write(i_bytes) != i_bytes.size()) {
        std::fprintf(stderr, "cannot write %s/%s\n", ip_target, ip_name);
    }
}

// Flags are unsigned char, so Encode writes them with the same writer as Byte() values.
const unsigned char kYes = 1;
const unsigned char kNo = 0;

unsigned char Byte(int i_value)
{
    return static_cast<unsigned char>(i_value);
}

UserStats Stats(unsigned int i_speed, unsigned int i_files)
{
    // Only the speed and file count vary between seeds. The counter and folder count stay fixed.
    UserStats l_stats;
    l_stats.m_averageSpeed = i_speed;
    l_stats.m_counter = 12345;
    l_stats.m_fileCount = i_files;
    l_stats.m_folderCount = 3;
    return l_stats;
}

FileInfo File(const std::string& i_name, long long i_size, bool i_mp3)
{
    FileInfo l_file(i_name, i_size);
    // Only mp3 files get an extension and the three attributes. Other files keep an empty
    // attribute map.
    if (i_mp3) {
        l_file.m_attributes.m_extension = "mp3";
        l_file.m_attributes.m_attributes = {{AttributeMap::BitRate, 192},
            {AttributeMap::Length, 215}, {AttributeMap::VariableBitRate, 0}};
    }
    return l_file;
}

void ServerMessages()
{
    // Each seed here is one bare message body: the unsigned int code, then its fields, with no
    // Frame length prefix.
    const char* const t = "server_message";
    Put(t, "login-accepted",
        Encode(1u, kYes, std::string("Welcome"), 0x7F000001u, std::string("x")));
    // The refused login stops after the kNo flag and a reason. The accepted one carries more
    // fields after kYes.
    Put(t, "login-refused", Encode(1u, kNo, std::string("INVALIDPASS")));
    Put(t, "user-address", Encode(3u, std::string("bob"), 0x0100007Fu, 2234));
    // The three code-5 seeds cover three shapes: the full reply with country, one without the
    // country, and one that ends right after kNo.
    Put(t, "track-online",
        Encode(5u, std::string("carol"), kYes, 2, Stats(10, 20), std::string("NL")));
    Put(t, "track-offline", Encode(5u, std::string("carol"), kYes, 0, Stats(1, 2)));
    Put(t, "track-unknown", Encode(5u, std::string("ghost"), kNo));
    Put(t, "user-status", Encode(7u, std::string("dave"), 2, kYes));
    Put(t, "room-chat", Encode(13u, std::string("lobby"), std::string("bob"), std::string("hi")));
    // The owned room appends an owner name and an operator set after the country list. The next
    // seed stops at the countries.
    Put(t, "room-joined-owned",
        Encode(14u, std::string("lobby"), Strings {"bob", "carol"}, Ints {1, 2},
            std::vector<UserStats> {Stats(5, 6), Stats(7, 8)}, Ints {0, 0}, Strings {"DE", "FR"},
            std::string("bob"), std::set<std::string> {"carol"}));
    Put(t, "room-joined",
        Encode(14u, std::string("lobby"), Strings {"bob"}, Ints {1},
            std::vector<UserStats> {Stats(5, 6)}, Ints {0}, Strings {"DE"}));
    Put(t, "room-left", Encode(15u, std::string("lobby")));
    Put(t, "user-entered-room",
        Encode(
            16u, std::string("lobby"), std::string("erin"), 1, Stats(9, 10), 0, std::string("SE")));
    Put(t, "user-left-room", Encode(17u, std::string("lobby"), std::string("erin")));
    Put(t, "peer-connection-request",
        Encode(18u, std::string("frank"), std::string("P"), 0x0100007Fu, 2235, 77u, kYes));
    Put(t, "private-chat",
        Encode(22u, 5u, 1700000000u, std::string("bob"), std::string("hello"), kYes));
    Put(t, "user-stats", Encode(36u, std::string("fuzzer"), Stats(100, 200)));
    Put(t, "room-list",
        Encode(64u, Strings {"lobby", "music"}, Ints {10, 20}, Strings {"own"}, Ints {1},
            Strings {"member"}, Ints {2}, std::set<std::string> {"op"}, Ints {3}));
    Put(t, "privileged-users", Encode(69u, std::set<std::string> {"bob", "carol"}));
    Put(t, "dnet-min-speed", Encode(83u, 1));
    Put(t, "dnet-speed-ratio", Encode(84u, 50));
    // The single char 3 and 49u match the code byte and marker that DNetMessages puts in front of
    // each search request.
    Put(t, "dnet-message", Encode(93u, static_cast<char>(3), 49u, std::string("x")));
    // The count 2u must match the two name, address and port triples that follow.
    Put(t, "dnet-possible-parents",
        Encode(102u, 2u, std::string("gina"), 0x0100007Fu, 2240, std::string("gina"), 0x0100007Fu,
            2241));
    Put(t, "dnet-delivery-report", Encode(128u, 9));
    Put(t, "dnet-reset", Encode(130u));
    Put(t, "cant-connect", Encode(1001u, 3u));
}

Bytes PlainShareList()
{
    // The std::map writes folders in key order: "empty", then "music", then "music\\live".
    // operator[] alone gives "empty" a folder with no files.
    std::map<std::string, SharedFolderInfo> l_share;
    l_share["music\\live"].m_files = {File("Encore.MP3", 64, true), File("notes.txt", 10, false)};
    // 6000000000 does not fit in 32 bits, so the size field needs its full width.
    l_share["music"].m_files = {File("song one.mp3", 6000000000LL, true)};
    l_share["empty"];
    MemStream l_body;
    // The leading code is what Compressed reads back off before compressing the rest.
    Write(l_body, 5u);
    // The folder map as share lists carry it: each folder's files follow its name directly.
    Write(l_body, static_cast<unsigned int>(l_share.size()));
    for (const auto& l_folder : l_share) {
        Write(l_body, l_folder.first);
        Write(l_body, l_folder.second.m_files);
    }
    // A one-entry int-to-string map follows the folders.
    Write(l_body, std::map<int, std::string> {{1, "bitrate"}});
    return BytesOf(l_body);
}

Bytes PlainSearchResult(const std::string& i_user)
{
    return Encode(9u, i_user, 1u,
        std::vector<FileInfo> {
            File("music\\live\\Encore.MP3", 64, true), File("music\\song one.mp3", 99, true)},
        kYes, 1234u, 2u, std::map<int, std::string> {});
}

Bytes Compressed(const Bytes& i_plain)
{
    // The plain bytes go into a stream so that Read can take the code off the front.
    // CompressMessage then receives the code and a stream holding only the body, which is why both
    // plain builders start with an unsigned int code.
    MemStream l_plain;
    l_plain.WriteBuffer(i_plain.constData(), static_cast<unsigned long>(i_plain.size()));
    unsigned int l_code = 0;
    Read(l_plain, l_code);
    return BytesOf(CompressMessage(l_code, l_plain));
}

void PeerMessages()
{
    // Each seed begins with one selector byte (0, 1 or 3 below), followed by one or more frames.
    const char* const t = "peer_message";
    // An init frame of type "P" with token 0. In "init-messaging" it is followed by a second
    // frame, a code-43 message.
    const Bytes l_initP = Frame(Encode(kYes, std::string("peer"), std::string("P"), 0u));
    const Bytes l_new(1, '\0');
    const Bytes l_open(1, '\1');
    const Bytes l_plain(1, '\3');
    const std::string l_song = "music\\song one.mp3";
    Put(t, "init-messaging", l_new + l_initP + Frame(Encode(43u, l_song)));
    Put(t, "init-file", l_new + Frame(Encode(kYes, std::string("peer"), std::string("F"), 0u)));
    Put(t, "init-dnet", l_new + Frame(Encode(kYes, std::string("peer"), std::string("D"), 0u)));
    // The indirect seeds send kNo plus a token instead of a name and type. Tokens 1, 2 and 3 pick
    // the messaging, file and dnet seeds.
    Put(t, "indirect-messaging", l_new + Frame(Encode(kNo, 1u)) + Frame(Encode(4u)));
    Put(t, "indirect-file", l_new + Frame(Encode(kNo, 2u)));
    Put(t, "indirect-dnet", l_new + Frame(Encode(kNo, 3u)));
    Put(t, "get-share-list", l_open + Frame(Encode(4u)));
    Put(t, "share-list", l_open + Frame(Compressed(PlainShareList())));
    Put(t, "share-list-plain", l_plain + Frame(PlainShareList()));
    Put(t, "search-result", l_open + Frame(Compressed(PlainSearchResult("peer"))));
    Put(t, "search-result-plain", l_plain + Frame(PlainSearchResult("peer")));
    // Identical to the plain search result except that it names a user other than "peer".
    Put(t, "search-result-other-user", l_plain + Frame(PlainSearchResult("mallory")));
    Put(t, "folder-request", l_open + Frame(Encode(36u, 9u, std::string("music\\live"))));
    Put(t, "transfer-request-upload",
        l_open + Frame(Encode(40u, 1u, 7u, std::string("music\\song.mp3"), 1000LL)));
    Put(t, "transfer-request-download",
        l_open + Frame(Encode(40u, 0u, 8u, std::string("readme.txt"))));
    Put(t, "transfer-response-allowed", l_open + Frame(Encode(41u, 0u, kYes, 64LL)));
    Put(t, "transfer-response-denied", l_open + Frame(Encode(41u, 0u, kNo, std::string("Queued"))));
    Put(t, "queue-upload", l_open + Frame(Encode(43u, l_song)));
    Put(t, "place-in-line", l_open + Frame(Encode(44u, std::string("music\\song.mp3"), 3u)));
    Put(t, "upload-failed", l_open + Frame(Encode(46u, std::string("music\\song.mp3"))));
    Put(t, "upload-denied",
        l_open + Frame(Encode(50u, std::string("music\\song.mp3"), std::string("Banned"))));
    // Three frames in one seed, with codes 37, 51 and 999.
    Put(t, "unhandled-codes",
        l_open + Frame(Encode(37u)) + Frame(Encode(51u)) + Frame(Encode(999u)));
}

void FileHandshakes()
{
    // The first byte follows FileHandshakeFuzz: 0 means download and 1 means upload. The sizes are
    // two bytes, low byte first.
    const char* const t = "file_handshake";
    const Bytes l_init = Frame(Encode(kYes, std::string("peer"), std::string("F"), 0u));
    const Bytes l_file(100, 'f');
    const Bytes l_download(1, '\0');
    const Bytes l_upload(1, '\1');
    // Download: expected size (2 bytes), partial file length, then the stream.
    Put(t, "download-whole",
        l_download + Encode(Byte(100), Byte(0), Byte(0)) + l_init + Encode(7u) + l_file);
    // A 20-byte partial file plus 80 streamed bytes add up to the expected 100.
    Put(t, "download-resumed",
        l_download + Encode(Byte(100), Byte(0), Byte(20)) + l_init + Encode(7u) + l_file.left(80));
    // Token 8 is never the one FileHandshakeFuzz's download waits for.
    Put(t, "download-unknown-token",
        l_download + Encode(Byte(100), Byte(0), Byte(0)) + l_init + Encode(8u) + l_file);
    // Upload: file size 1000 (2 bytes), then the offset the downloader asks for.
    Put(t, "upload-from-start", l_upload + Encode(Byte(0xE8), Byte(3)) + Encode(0LL));
    Put(t, "upload-resumed", l_upload + Encode(Byte(0xE8), Byte(3)) + Encode(500LL));
    // An offset equal to the size, 1000, is not below 1000, so Upload treats it as not servable.
    Put(t, "upload-offset-at-end", l_upload + Encode(Byte(0xE8), Byte(3)) + Encode(1000LL));
}

void DNetMessages()
{
    const char* const t = "dnet_reader";
    // Each search frame holds a code byte, the marker 49u, a user name, 42u and the query text.
    const Bytes l_search
        = Frame(Encode(Byte(3), 49u, std::string("hank"), 42u, std::string("band live -bootleg")));
    Put(t, "search-request", l_search);
    Put(t, "two-searches", l_search + l_search);
    Put(t, "other-code", Frame(Encode(Byte(9), 1u)) + l_search);
    // The marker 50u differs from 49u. A valid search follows to show that reading continues after
    // it.
    Put(t, "wrong-marker", Frame(Encode(Byte(3), 50u, std::string("x"))) + l_search);
    // Stops after the user name, leaving out the 42u and the query.
    Put(t, "truncated", Frame(Encode(Byte(3), 49u, std::string("hank"))));
}

Bytes ReadAll(const std::string& i_path)
{
    QFile l_file(QString::fromStdString(i_path));
    // An unreadable file yields empty bytes, so a failed save still writes a seed, just an empty
    // one.
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : Bytes();
}

void DataFiles()
{
    const char* const t = "data_file";
    const std::string l_path = fuzz::ScratchPath("seed.Varnhold");
    {
        fuzz::ClientFixture l_client(true);
        SetSetting("upload_speed_limit", 50);
        SetSetting("upload_speed_limit_enabled", "yes");
        d.GetType("wish_list_item")->GetItem("rare live tape");
        d.GetType("room")->GetItem("lobby")->NewItem("room_autojoin");
        Item* lp_listed = d.GetType("user")->GetItem("bob")->NewItem("in_user_list");
        lp_listed->Connect(d.GetType("user_list_group")->GetItem("friends"));
        // The two downloads give the data file transfer items. 6000000 is simply a size larger
        // than 10.
        l_client.Transfers().AddDownload("bob", "song one.mp3", "music\\live", 6000000LL);
        l_client.Transfers().AddDownload("carol", "readme.txt", "docs", 10LL);
        d.GetType("shared_folder")->GetItem("/home/fuzzer/music")->NewItem("shared_public");
        l_client.Saver().Save(&d, l_path.c_str());
    }
    const Bytes l_bytes = ReadAll(l_path);
    Put(t, "client-state", l_bytes);
    // Half the saved bytes, rounded down, so the seed ends partway through a record.
    Put(t, "client-state-truncated", l_bytes.left(l_bytes.size() / 2));
    {
        fuzz::ClientFixture l_client(false);
        // Overwrites the same path with the state of a client set up with false instead of true.
        l_client.Saver().Save(&d, l_path.c_str());
    }
    Put(t, "fresh-client", ReadAll(l_path));
}

void StreamRecords()
{
    const char* const t = "stream_records";
    // The first byte of every seed selects the record kind, 0 to 13. The encoded records follow
    // it.
    auto l_kind = [](int i_kind) { return Bytes(1, static_cast<char>(i_kind)); };
    Put(t, "file-info",
        l_kind(0) + Encode(File("a.mp3", 3, true), File("b.txt", 4, false)) + Bytes(1, '\0'));
    Put(t, "attribute-map", l_kind(1) + Encode(File("x", 1, true).m_attributes));
    SharedFolderInfo l_folder;
    // Two files with the same name but different sizes in one folder.
    l_folder.m_files = {File("a.mp3", 3, true), File("a.mp3", 4, false)};
    Put(t, "shared-folder-info", l_kind(2) + Encode(l_folder));
    Put(t, "user-stats", l_kind(3) + Encode(Stats(1, 2), Stats(3, 4)));
    Put(t, "int-list", l_kind(4) + Encode(std::list<int> {1, -2, 3}));
    Put(t, "string-list", l_kind(5) + Encode(std::list<std::string> {"a", "", "c"}));
    Put(t, "string-set", l_kind(6) + Encode(std::set<std::string> {"b", "a"}));
    Put(t, "pair", l_kind(7) + Encode(std::pair<unsigned int, int>(1, -1)));
    Put(t, "int-string-map",
        l_kind(8) + Encode(std::map<int, std::string> {{1, "one"}, {2, "two"}}));
    Put(t, "folder-file-sets",
        l_kind(9)
            + Encode(
                std::map<std::string, std::set<FileInfo>> {{"music", {File("a.mp3", 3, true)}}}));
    // The explicit length of 5 keeps the zero byte inside the string.
    Put(t, "string-with-zero", l_kind(10) + Encode(std::string("ab\0cd", 5), std::string("next")));
    Put(t, "file-info-vector", l_kind(11) + Encode(std::vector<FileInfo> {File("a", 1, false)}));
    Put(t, "folder-map",
        l_kind(12) + Encode(std::map<std::string, SharedFolderInfo> {{"music", l_folder}}));
    Put(t, "buffer-steps",
        l_kind(13) + Bytes("\x00\x05hello\x01\x02\x03\x10\x00\x10\x01\x01\x04\x00\x02\x00", 18));
}

void SearchTexts()
{
    const char* const t = "search_parser";
    // Search texts are stored raw, not encoded. They cover '-' and '*' prefixes, quoted phrases,
    // an unclosed quote, an empty quote pair and tab separators.
    Put(t, "words", "band live -bootleg *remast");
    Put(t, "phrase", "\"the band\" live");
    Put(t, "unclosed-phrase", "live \"the band");
    Put(t, "only-excluded", "-live -bootleg");
    Put(t, "empty-phrase", "\"\"");
    Put(t, "tabs", "\tband\t\t*live\t");
}

// A run of MPEG-1 Layer III frames at one bit rate (44.1 kHz, joint stereo), padded to length.
Bytes Mp3Frames(int i_count, unsigned char i_bitrateIndex, int i_frameLength)
{
    Bytes l_bytes;
    for (int l_frame = 0; l_frame < i_count; ++l_frame) {
        Bytes l_header("\xFF\xFB", 2);
        // The bit rate index goes into the high nibble of the third header byte: 9 gives 0x90, and
        // 11 gives 0xB0.
        l_header += static_cast<char>(i_bitrateIndex << 4);
        l_header += static_cast<char>(0x44);
        // Each frame is its 4-byte header plus length − 4 zeros, so six frames of 417 add up to
        // 2502 bytes. The length must be at least 4.
        l_bytes += l_header + Bytes(i_frameLength - 4, '\0');
    }
    return l_bytes;
}

// The same frames with the second header byte replaced (another version or layer).
Bytes WithSecondByte(Bytes i_frames, int i_frameLength, char i_byte)
{
    // Steps one frame length at a time to reach byte 1 of each header. This only works when every
    // frame has exactly that length, as a single Mp3Frames call guarantees.
    for (int l_index = 0; l_index < i_frames.size(); l_index += i_frameLength) {
        i_frames[l_index + 1] = i_byte;
    }
    return i_frames;
}

void Mp3Files()
{
    const char* const t = "mp3_scan";
    // A 10-byte block starting with "ID3" precedes the frames.
    Put(t, "cbr-128", Bytes("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + Mp3Frames(6, 9, 417));
    // The bit rate index and frame length change after the third frame.
    Put(t, "vbr-mixed", Mp3Frames(3, 9, 417) + Mp3Frames(3, 11, 626));
    Put(t, "mpeg2", WithSecondByte(Mp3Frames(5, 9, 200), 200, '\xF3'));
    Put(t, "layer2", WithSecondByte(Mp3Frames(4, 9, 300), 300, '\xFD'));
}

void Paths()
{
    const char* const t = "path_utils";
    // Path texts cover backslashes, a trailing separator, runs of mixed separators, a dot in a
    // folder name, and chat text with angle brackets and ampersands.
    Put(t, "windows", "C:\\Music\\Artist\\song.MP3");
    Put(t, "trailing", "a/b/");
    Put(t, "runs", "/Home//User/Music/\\");
    Put(t, "dotted-folder", "dir.old/readme");
    Put(t, "chat", "see <http://example.org/a?b=1&c=2> & more");
}

} // namespace

int main(int i_argc, char** ip_argv)
{
    // Exactly one argument is required, the corpus root. Anything else exits with 2 before
    // writing.
    if (i_argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer CORPUS_FOLDER\n");
        return 2;
    }
    // Must run before DataFiles, which builds ClientFixture objects.
    fuzz::PrepareClientProcess();
    // Must be set before the first Put, or every seed lands in folders relative to the working
    // directory.
    g_root = QString::fromLocal8Bit(ip_argv[1]);
    ServerMessages();
    PeerMessages();
    FileHandshakes();
    DNetMessages();
    DataFiles();
    StreamRecords();
    SearchTexts();
    Mp3Files();
    Paths();
    return 0;
}
