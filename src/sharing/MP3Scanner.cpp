#include "sharing/MP3Scanner.h"

#include <QFile>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 BlockSize = 65536;
constexpr int HeaderSize = 4;

// Two-bit version field of the header.
constexpr int VersionMPEG25 = 0;
constexpr int VersionReserved = 1;
constexpr int VersionMPEG2 = 2;
constexpr int VersionMPEG1 = 3;
constexpr int LayerIII = 1;
constexpr int ReservedSampling = 3;
constexpr int FreeBitrate = 0;
constexpr int BadBitrate = 15;

// Layer III bit rates in kbit/s by bit-rate index: ISO/IEC 11172-3 and ISO/IEC 13818-3 (LSF).
constexpr int MPEG1Bitrates[16]
    = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int MPEG2Bitrates[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

const char* const ChannelModeNames[4] = {"stereo", "joint stereo", "dual mono", "mono"};

// Every vote and frame is a counter, so memory stays fixed however large the file is.
struct HeaderCounts
{
    std::uint64_t m_versions[4];
    std::uint64_t m_protection[2];
    std::uint64_t m_sampling[3];
    std::uint64_t m_channels[4];
    // Frames by version, protection bit, channel mode, sampling index and bit-rate index.
    std::uint64_t m_frames[4][2][4][3][16];
};

void CountHeader(const unsigned char* ip_header, HeaderCounts& o_counts)
{
    const int l_b1 = ip_header[1];
    const int l_b2 = ip_header[2];
    const int l_b3 = ip_header[3];

    const int l_version = (l_b1 >> 3) & 3;
    if (l_version == VersionReserved)
        return;
    ++o_counts.m_versions[l_version];

    if (((l_b1 >> 1) & 3) != LayerIII)
        return;

    const int l_protection = l_b1 & 1;
    ++o_counts.m_protection[l_protection];

    const int l_sampling = (l_b2 >> 2) & 3;
    if (l_sampling == ReservedSampling)
        return;
    ++o_counts.m_sampling[l_sampling];

    const int l_channel = (l_b3 >> 6) & 3;
    ++o_counts.m_channels[l_channel];

    const int l_bitrateIndex = (l_b2 >> 4) & 15;
    if (l_bitrateIndex != FreeBitrate && l_bitrateIndex != BadBitrate)
        ++o_counts.m_frames[l_version][l_protection][l_channel][l_sampling][l_bitrateIndex];
}

// Counts every header that lies wholly inside the block; headers straddling its end are lost.
void CountHeadersInBlock(const unsigned char* ip_block, qint64 i_length, HeaderCounts& o_counts)
{
    if (i_length < HeaderSize)
        return;
    const unsigned char* const lp_end = ip_block + (i_length - (HeaderSize - 1));
    const unsigned char* lp_pos = ip_block;
    while (lp_pos < lp_end) {
        lp_pos = static_cast<const unsigned char*>(
            std::memchr(lp_pos, 0xFF, static_cast<std::size_t>(lp_end - lp_pos)));
        if (lp_pos == nullptr)
            return;
        if (lp_pos[1] >= 0xE0)
            CountHeader(lp_pos, o_counts);
        ++lp_pos;
    }
}

// Fills the block up to BlockSize bytes, looping over short reads (pipes, network files).
qint64 ReadBlock(QFile& i_file, unsigned char* o_block)
{
    qint64 l_filled = 0;
    while (l_filled < BlockSize) {
        const qint64 l_read
            = i_file.read(reinterpret_cast<char*>(o_block) + l_filled, BlockSize - l_filled);
        if (l_read < 0)
            return -1;
        if (l_read == 0)
            break;
        l_filled += l_read;
    }
    return l_filled;
}

// Index of the largest counter; a tie goes to the higher index.
template <std::size_t N> int MostFrequent(const std::uint64_t (&i_counts)[N])
{
    std::size_t l_best = 0;
    for (std::size_t l_index = 1; l_index < N; ++l_index) {
        if (i_counts[l_index] >= i_counts[l_best])
            l_best = l_index;
    }
    return static_cast<int>(l_best);
}

} // namespace

MP3Scanner::MP3Scanner(QObject* ip_parent)
    : QObject(ip_parent)
    , m_quit(false)
{ }

MP3Scanner::~MP3Scanner() = default;

void MP3Scanner::Quit()
{
    m_quit = true;
}

bool MP3Scanner::IsQuitting()
{
    return m_quit;
}

void MP3Scanner::OnMP3ScanRequired(QString i_file)
{
    int l_mpegVersion = 0;
    std::string l_channelMode;
    int l_frequency = 0;
    bool l_isVBR = false;
    int l_bitrate = 0;
    if (!ScanMP3(i_file.toUtf8().toStdString(), l_mpegVersion, l_channelMode, l_frequency, l_isVBR,
            l_bitrate))
        return;
    emit MP3Scanned(i_file, l_mpegVersion, QString::fromStdString(l_channelMode), l_frequency,
        l_isVBR, l_bitrate);
}

bool MP3Scanner::ScanMP3(const std::string& i_path, int& o_mpegVersion, std::string& o_channelMode,
    int& o_frequency, bool& o_isVBR, int& o_bitrate)
{
    if (IsQuitting())
        return false;

    QFile l_file(QString::fromUtf8(i_path.data(), static_cast<int>(i_path.size())));
    // Unbuffered: the blocks are already large, a second buffer would only copy them again.
    if (!l_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;

    std::vector<unsigned char> l_block(static_cast<std::size_t>(BlockSize));
    HeaderCounts l_counts {};
    bool l_empty = true;
    for (;;) {
        // Checked per block too, so quitting never waits for a huge or slowly growing file.
        if (IsQuitting())
            return false;
        const qint64 l_length = ReadBlock(l_file, l_block.data());
        if (l_length < 0)
            return false;
        if (l_length == 0)
            break;
        l_empty = false;
        CountHeadersInBlock(l_block.data(), l_length, l_counts);
        if (l_length < BlockSize)
            break;
    }
    if (l_empty)
        return false;

    const std::uint64_t l_mpeg1 = l_counts.m_versions[VersionMPEG1];
    const std::uint64_t l_mpeg2 = l_counts.m_versions[VersionMPEG2];
    const std::uint64_t l_mpeg25 = l_counts.m_versions[VersionMPEG25];
    int l_version = VersionMPEG2;
    if (l_mpeg2 < l_mpeg1) {
        if (l_mpeg25 >= l_mpeg1)
            return false;
        l_version = VersionMPEG1;
    } else if (l_mpeg25 >= l_mpeg2) {
        return false;
    }
    const int l_protection = l_counts.m_protection[1] > l_counts.m_protection[0] ? 1 : 0;
    const int l_sampling = MostFrequent(l_counts.m_sampling);
    const int l_channel = MostFrequent(l_counts.m_channels);

    const int* const lp_bitrates = l_version == VersionMPEG1 ? MPEG1Bitrates : MPEG2Bitrates;
    const std::uint64_t(&l_frames)[16]
        = l_counts.m_frames[l_version][l_protection][l_channel][l_sampling];
    std::uint64_t l_frameCount = 0;
    std::uint64_t l_bitrateSum = 0;
    for (int l_index = 0; l_index < 16; ++l_index) {
        l_frameCount += l_frames[l_index];
        l_bitrateSum += l_frames[l_index] * static_cast<std::uint64_t>(lp_bitrates[l_index]);
    }
    if (l_frameCount == 0)
        return false;

    // Within one table each index has its own rate, so counting by index counts by rate.
    o_isVBR = true;
    o_bitrate = static_cast<int>(l_bitrateSum / l_frameCount);
    for (int l_index = 0; l_index < 16; ++l_index) {
        if (l_frames[l_index] * 100 / l_frameCount > 98) {
            o_isVBR = false;
            o_bitrate = lp_bitrates[l_index];
            break;
        }
    }
    o_mpegVersion = l_version == VersionMPEG1 ? 1 : 2;
    o_channelMode = ChannelModeNames[l_channel];
    o_frequency = l_sampling;
    return true;
}
