#include "sharing/MP3Scanner.h"
#include "sharing/MP3TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BlockSize = 65536;
// Divides the block size, so no generated header straddles a block boundary by accident.
constexpr int FrameSize = 256;

// One frame header; defaults are MPEG-1 Layer III, no CRC, 128 kbit/s, 44.1 kHz, joint stereo.
struct Header
{
    int m_version = 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    int m_layer = 1; // 1 Layer III, 2 Layer II, 3 Layer I
    int m_protection = 1;
    int m_bitrateIndex = 9;
    int m_sampling = 0;
    int m_channel = 1;

    Header Version(int i_version) const { return With(&Header::m_version, i_version); }
    Header Layer(int i_layer) const { return With(&Header::m_layer, i_layer); }
    Header Protection(int i_bit) const { return With(&Header::m_protection, i_bit); }
    Header Bitrate(int i_index) const { return With(&Header::m_bitrateIndex, i_index); }
    Header Sampling(int i_index) const { return With(&Header::m_sampling, i_index); }
    Header Channel(int i_mode) const { return With(&Header::m_channel, i_mode); }

    QByteArray Bytes() const
    {
        QByteArray l_bytes(4, '\0');
        l_bytes[0] = static_cast<char>(0xFF);
        l_bytes[1] = static_cast<char>(0xE0 | (m_version << 3) | (m_layer << 1) | m_protection);
        l_bytes[2] = static_cast<char>((m_bitrateIndex << 4) | (m_sampling << 2));
        l_bytes[3] = static_cast<char>(m_channel << 6);
        return l_bytes;
    }

private:
    Header With(int Header::*ip_field, int i_value) const
    {
        Header l_copy = *this;
        l_copy.*ip_field = i_value;
        return l_copy;
    }
};

// A file image built from frames: each frame is a header followed by zero bytes.
class FrameStream
{
public:
    FrameStream& Add(const Header& i_header, int i_count = 1)
    {
        QByteArray l_frame = i_header.Bytes();
        l_frame.append(QByteArray(FrameSize - l_frame.size(), '\0'));
        for (int l_index = 0; l_index < i_count; ++l_index)
            m_bytes.append(l_frame);
        return *this;
    }

    FrameStream& AddBytes(const QByteArray& i_bytes)
    {
        m_bytes.append(i_bytes);
        return *this;
    }

    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Writes i_header at i_offset of i_bytes.
void PutHeader(QByteArray& o_bytes, int i_offset, const Header& i_header)
{
    o_bytes.replace(i_offset, 4, i_header.Bytes());
}

const Header Mpeg1;
const Header Mpeg2 = Header().Version(2);
const Header Mpeg25 = Header().Version(0);

class MP3ScannerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const QString& i_name) const { return m_dir.filePath(i_name); }

    Verdict ScanBytes(const QByteArray& i_bytes)
    {
        const QString l_path = Path(QStringLiteral("scan%1.mp3").arg(m_fileCounter++));
        EXPECT_TRUE(WriteFile(l_path, i_bytes));
        return Scan(m_scanner, l_path);
    }

    Verdict ScanStream(const FrameStream& i_stream) { return ScanBytes(i_stream.Bytes()); }

    QTemporaryDir m_dir;
    MP3Scanner m_scanner;
    int m_fileCounter = 0;
};

TEST_F(MP3ScannerTest, ConstantRateMPEG1)
{
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1, 1000)), Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, MixedRates97To3IsVariableWithTheAverage)
{
    FrameStream l_stream;
    for (int l_index = 0; l_index < 1000; ++l_index)
        l_stream.Add(Mpeg1.Bitrate(l_index % 33 == 0 && l_index < 990 ? 9 : 11));
    // 970 frames at 192 and 30 at 128: (970 * 192 + 30 * 128) / 1000 = 190.08.
    EXPECT_EQ(ScanStream(l_stream), Scanned(1, "joint stereo", 0, true, 190));
}

TEST_F(MP3ScannerTest, ConstantRateNeedsMoreThan98PercentByIntegerDivision)
{
    // 990 of 1000 is 99 % > 98: constant.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Bitrate(11), 990).Add(Mpeg1.Bitrate(9), 10)),
        Scanned(1, "joint stereo", 0, false, 192));
    // 989 of 1000 is 98.9 %, which integer division makes 98: variable, average 191.296.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Bitrate(11), 989).Add(Mpeg1.Bitrate(9), 11)),
        Scanned(1, "joint stereo", 0, true, 191));
    // 10 of 10 frames at one rate, 0 of them at another.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Bitrate(1), 10)),
        Scanned(1, "joint stereo", 0, false, 32));
}

TEST_F(MP3ScannerTest, EveryBitrateIndexMapsThroughTheTableOfTheVersion)
{
    const int l_mpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int l_mpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (int l_index = 1; l_index <= 14; ++l_index) {
        SCOPED_TRACE(l_index);
        EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Bitrate(l_index), 20)),
            Scanned(1, "joint stereo", 0, false, l_mpeg1[l_index]));
        EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg2.Bitrate(l_index), 20)),
            Scanned(2, "joint stereo", 0, false, l_mpeg2[l_index]));
    }
}

TEST_F(MP3ScannerTest, LayerIAndLayerIIGiveNoResult)
{
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Layer(2), 1000)), NotScanned());
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Layer(3), 1000)), NotScanned());
    // Layer II headers still vote for their version: MPEG-1 outvotes these Layer III frames.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Layer(2), 100).Add(Mpeg2, 60)), NotScanned());
}

TEST_F(MP3ScannerTest, MPEG25MajorityGivesNoResult)
{
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg25, 600).Add(Mpeg1, 400)), NotScanned());
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg25, 1000)), NotScanned());
    // "At least as many" also fails on a tie, against MPEG-1 and against MPEG-2.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg25, 400).Add(Mpeg1, 400)), NotScanned());
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg25, 400).Add(Mpeg2, 400)), NotScanned());
    // A minority of MPEG-2.5 headers is outvoted, and its frames do not count.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg25.Bitrate(14), 399).Add(Mpeg1, 400)),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, MPEG2StreamUsesTheLowSamplingFrequencyTable)
{
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg2.Bitrate(8).Sampling(1).Channel(3), 500)),
        Scanned(2, "mono", 1, false, 64));
    // Half at index 8 and half at 14: (64 + 160) / 2 in MPEG-2, where MPEG-1 would say 216.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg2.Bitrate(8), 50).Add(Mpeg2.Bitrate(14), 50)),
        Scanned(2, "joint stereo", 0, true, 112));
}

TEST_F(MP3ScannerTest, VersionTieGoesToMPEG2)
{
    // Equal MPEG-1 and MPEG-2 counts: MPEG-2 is not fewer, so version 2 and index 9 is 80.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1, 100).Add(Mpeg2, 100)),
        Scanned(2, "joint stereo", 0, false, 80));
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1, 101).Add(Mpeg2, 100)),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, ProtectionMajorityAndTieSelectTheFrames)
{
    // Frames are counted only with the decided protection bit; a tie means "clear".
    EXPECT_EQ(
        ScanStream(
            FrameStream().Add(Mpeg1.Protection(1), 50).Add(Mpeg1.Protection(0).Bitrate(11), 50)),
        Scanned(1, "joint stereo", 0, false, 192));
    EXPECT_EQ(
        ScanStream(
            FrameStream().Add(Mpeg1.Protection(1), 51).Add(Mpeg1.Protection(0).Bitrate(11), 50)),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, SamplingTieGoesToTheHigherIndex)
{
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Sampling(0), 50).Add(Mpeg1.Sampling(1).Bitrate(11), 50)),
        Scanned(1, "joint stereo", 1, false, 192));
    EXPECT_EQ(ScanStream(FrameStream()
                             .Add(Mpeg1.Sampling(0), 30)
                             .Add(Mpeg1.Sampling(1).Bitrate(11), 30)
                             .Add(Mpeg1.Sampling(2).Bitrate(5), 30)),
        Scanned(1, "joint stereo", 2, false, 64));
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Sampling(0), 51).Add(Mpeg1.Sampling(2).Bitrate(11), 50)),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, ChannelModeTieGoesToTheHigherMode)
{
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Channel(0), 50).Add(Mpeg1.Channel(3).Bitrate(11), 50)),
        Scanned(1, "mono", 0, false, 192));
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Channel(0), 40).Add(Mpeg1.Channel(2).Bitrate(11), 40)),
        Scanned(1, "dual mono", 0, false, 192));
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Channel(0), 41).Add(Mpeg1.Channel(3).Bitrate(11), 40)),
        Scanned(1, "stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, ReservedSamplingIndexEndsTheHeaderBeforeTheChannelMode)
{
    // The index-3 headers would make "mono" the channel mode if they reached the channel vote.
    EXPECT_EQ(
        ScanStream(FrameStream().Add(Mpeg1.Channel(0), 10).Add(Mpeg1.Sampling(3).Channel(3), 50)),
        Scanned(1, "stereo", 0, false, 128));
    // They still vote for their version.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg2, 10).Add(Mpeg1.Sampling(3), 50)), NotScanned());
}

TEST_F(MP3ScannerTest, FreeAndBadBitrateHeadersVoteButAreNoFrames)
{
    // The free and bad headers decide stereo; only stereo frames count, at 192.
    EXPECT_EQ(ScanStream(FrameStream()
                             .Add(Mpeg1.Channel(0).Bitrate(0), 30)
                             .Add(Mpeg1.Channel(0).Bitrate(15), 30)
                             .Add(Mpeg1.Channel(1), 50)
                             .Add(Mpeg1.Channel(0).Bitrate(11), 10)),
        Scanned(1, "stereo", 0, false, 192));
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg1.Bitrate(0), 50).Add(Mpeg1.Bitrate(15), 50)),
        NotScanned());
}

TEST_F(MP3ScannerTest, ReservedVersionHeadersAreIgnored)
{
    // Had they any vote, this MPEG-2 stream would fail or turn mono at another sampling index.
    EXPECT_EQ(ScanStream(FrameStream().Add(Mpeg2, 10).Add(
                  Header().Version(1).Protection(0).Sampling(2).Channel(3), 100)),
        Scanned(2, "joint stereo", 0, false, 80));
}

TEST_F(MP3ScannerTest, NoConsistentFrameGivesNoResult)
{
    // Votes pick MPEG-1, protection set, index 0 and joint stereo, but no frame has all four.
    EXPECT_EQ(ScanStream(FrameStream()
                             .Add(Mpeg1.Channel(0), 10)
                             .Add(Mpeg1.Sampling(1).Bitrate(0), 20)
                             .Add(Mpeg1.Channel(1).Sampling(2).Bitrate(15), 20)
                             .Add(Mpeg1.Channel(1).Protection(0), 5)),
        NotScanned());
}

TEST_F(MP3ScannerTest, FalseSyncsInsideALeadingTagAreOutvoted)
{
    // A tag whose bytes happen to contain sync patterns of every kind.
    QByteArray l_tag("ID3\x04\x00\x00\x00\x00\x1f\x76", 10);
    const QByteArray l_fakes[] = {Mpeg25.Bytes(), Mpeg2.Bitrate(3).Bytes(), Mpeg1.Layer(2).Bytes(),
        Mpeg1.Bitrate(14).Bytes(), Mpeg1.Bitrate(14).Channel(3).Bytes()};
    for (int l_index = 0; l_index < 30; ++l_index) {
        l_tag.append("APIC text ");
        l_tag.append(l_fakes[l_index % 5]);
    }
    l_tag.append(QByteArray(4096 - l_tag.size(), 'x'));
    ASSERT_EQ(l_tag.size(), 4096);

    // The tag alone does yield a verdict: its false syncs are real votes.
    EXPECT_EQ(ScanBytes(l_tag), Scanned(1, "joint stereo", 0, false, 320));
    // Behind it, the 1000 real frames win every vote; 6 fakes at 320 are under 1 %.
    EXPECT_EQ(ScanStream(FrameStream().AddBytes(l_tag).Add(Mpeg1, 1000)),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, HeadersStraddlingABlockBoundaryAreNotCounted)
{
    const Header l_fast = Mpeg1.Bitrate(14);
    for (int l_offset : {BlockSize - 3, BlockSize - 2, BlockSize - 1}) {
        SCOPED_TRACE(l_offset);
        QByteArray l_bytes(2 * BlockSize, '\0');
        PutHeader(l_bytes, 0, Mpeg1);
        PutHeader(l_bytes, l_offset, l_fast);
        // Only the 128 kbit/s frame counts, so the file is constant rate.
        EXPECT_EQ(ScanBytes(l_bytes), Scanned(1, "joint stereo", 0, false, 128));
    }
    for (int l_offset : {BlockSize - 4, BlockSize, 2 * BlockSize - 4}) {
        SCOPED_TRACE(l_offset);
        QByteArray l_bytes(2 * BlockSize, '\0');
        PutHeader(l_bytes, 0, Mpeg1);
        PutHeader(l_bytes, l_offset, l_fast);
        // Both count: (128 + 320) / 2, variable.
        EXPECT_EQ(ScanBytes(l_bytes), Scanned(1, "joint stereo", 0, true, 224));
    }
}

TEST_F(MP3ScannerTest, HeaderCutOffByTheEndOfTheFileIsNotCounted)
{
    FrameStream l_stream;
    l_stream.Add(Mpeg2);
    // A whole MPEG-2.5 header ties with the MPEG-2 one and fails the scan...
    EXPECT_EQ(ScanBytes(l_stream.Bytes() + Mpeg25.Bytes()), NotScanned());
    // ...but its first three bytes at the end of the file are no header.
    EXPECT_EQ(ScanBytes(l_stream.Bytes() + Mpeg25.Bytes().left(3)),
        Scanned(2, "joint stereo", 0, false, 80));
    // A file of one header only, and a file shorter than a header.
    EXPECT_EQ(ScanBytes(Mpeg1.Bytes()), Scanned(1, "joint stereo", 0, false, 128));
    EXPECT_EQ(ScanBytes(Mpeg1.Bytes().left(3)), NotScanned());
}

TEST_F(MP3ScannerTest, OverlappingSyncBytesAreEachLookedAt)
{
    // FF FF F3 90 40: the first FF starts an MPEG-1 Layer I header, the second an MPEG-2 frame.
    QByteArray l_bytes;
    for (int l_index = 0; l_index < 100; ++l_index)
        l_bytes.append(
            QByteArray(1, static_cast<char>(0xFF)) + Mpeg2.Bytes() + QByteArray(11, '\0'));
    // Both headers of each pair vote: a tie, so MPEG-2 wins with its frames.
    EXPECT_EQ(ScanBytes(l_bytes), Scanned(2, "joint stereo", 0, false, 80));
    // One more MPEG-1 vote tips it.
    EXPECT_EQ(ScanBytes(l_bytes + FrameStream().Add(Mpeg1, 1).Bytes()),
        Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, EmptyMissingAndUnreadableFilesGiveNoResult)
{
    EXPECT_EQ(ScanBytes(QByteArray()), NotScanned());
    EXPECT_EQ(Scan(m_scanner, Path(QStringLiteral("missing.mp3"))), NotScanned());
    EXPECT_EQ(Scan(m_scanner, m_dir.path()), NotScanned());
    EXPECT_EQ(ScanBytes(QByteArray(3 * BlockSize, '\0')), NotScanned());

    // A failed scan leaves the outputs alone.
    int l_mpegVersion = -1;
    std::string l_channelMode = "unchanged";
    int l_frequency = -1;
    bool l_isVBR = true;
    int l_bitrate = -1;
    EXPECT_FALSE(m_scanner.ScanMP3(Path(QStringLiteral("missing.mp3")).toStdString(), l_mpegVersion,
        l_channelMode, l_frequency, l_isVBR, l_bitrate));
    EXPECT_EQ(l_mpegVersion, -1);
    EXPECT_EQ(l_channelMode, "unchanged");
    EXPECT_EQ(l_frequency, -1);
    EXPECT_TRUE(l_isVBR);
    EXPECT_EQ(l_bitrate, -1);
}

TEST_F(MP3ScannerTest, PathIsReadAsUtf8)
{
    const QString l_path = Path(QStringLiteral("Bj\u00f6rk \u266a \u97f3\u697d.mp3"));
    ASSERT_TRUE(WriteFile(l_path, FrameStream().Add(Mpeg1, 10).Bytes()));
    EXPECT_EQ(Scan(m_scanner, l_path), Scanned(1, "joint stereo", 0, false, 128));
}

TEST_F(MP3ScannerTest, SlotEmitsTheResultForTheRequestedPath)
{
    const QString l_path = Path(QStringLiteral("\u00e9t\u00e9.mp3"));
    ASSERT_TRUE(
        WriteFile(l_path, FrameStream().Add(Mpeg2.Sampling(2).Channel(2).Bitrate(4), 10).Bytes()));
    int l_results = 0;
    QObject::connect(&m_scanner, &MP3Scanner::MP3Scanned,
        [&](QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
            int i_bitrate) {
            ++l_results;
            EXPECT_EQ(i_file, l_path);
            EXPECT_EQ(i_mpegVersion, 2);
            EXPECT_EQ(i_channelMode, QStringLiteral("dual mono"));
            EXPECT_EQ(i_frequency, 2);
            EXPECT_FALSE(i_isVBR);
            EXPECT_EQ(i_bitrate, 32);
        });
    m_scanner.OnMP3ScanRequired(l_path);
    EXPECT_EQ(l_results, 1);
    // Failure emits nothing.
    m_scanner.OnMP3ScanRequired(Path(QStringLiteral("missing.mp3")));
    EXPECT_EQ(l_results, 1);
}

TEST_F(MP3ScannerTest, QuitFailsEveryLaterScanAtOnce)
{
    const QString l_path = Path(QStringLiteral("good.mp3"));
    ASSERT_TRUE(WriteFile(l_path, FrameStream().Add(Mpeg1, 10).Bytes()));
    ASSERT_EQ(Scan(m_scanner, l_path), Scanned(1, "joint stereo", 0, false, 128));

    int l_results = 0;
    QObject::connect(&m_scanner, &MP3Scanner::MP3Scanned, [&] { ++l_results; });
    m_scanner.Quit();
    EXPECT_EQ(Scan(m_scanner, l_path), NotScanned());
    m_scanner.OnMP3ScanRequired(l_path);
    EXPECT_EQ(l_results, 0);
}

// Writes all of i_bytes to a pipe; false once the reader has gone.
bool WriteAll(int i_fd, const QByteArray& i_bytes)
{
    qint64 l_written = 0;
    while (l_written < i_bytes.size()) {
        const ssize_t l_result = ::write(i_fd, i_bytes.constData() + l_written,
            static_cast<std::size_t>(i_bytes.size() - l_written));
        if (l_result < 0)
            return false;
        l_written += l_result;
    }
    return true;
}

// Feeds three blocks of frames through a named pipe at the test's pace, calling Quit() after
// the scanner has taken the first block when i_quit is set.
Verdict ScanThroughPipe(const QString& i_fifo, bool i_quit)
{
    MP3Scanner l_scanner;
    std::future<Verdict> l_result
        = std::async(std::launch::async, [&] { return Scan(l_scanner, i_fifo); });

    const int l_fd = ::open(i_fifo.toUtf8().constData(), O_WRONLY);
    EXPECT_GE(l_fd, 0);
    if (l_fd < 0)
        return l_result.get();
    FrameStream l_block;
    l_block.Add(Mpeg1, BlockSize / FrameSize);
    EXPECT_TRUE(WriteAll(l_fd, l_block.Bytes()));
    // The pipe holds one block, so this write returns only once the scanner has read on.
    EXPECT_TRUE(WriteAll(l_fd, l_block.Bytes()));
    if (i_quit)
        l_scanner.Quit();
    // The scanner may already have stopped reading; that is not an error here.
    WriteAll(l_fd, l_block.Bytes());
    ::close(l_fd);
    return l_result.get();
}

TEST_F(MP3ScannerTest, QuitFromAnotherThreadStopsAScanWaitingForData)
{
    // A named pipe stands for a stalled file: data arrives only when the test writes it.
    const QString l_fifo = Path(QStringLiteral("stalled.mp3"));
    ASSERT_EQ(::mkfifo(l_fifo.toUtf8().constData(), 0600), 0);
    // With SIGPIPE ignored, writing after the scanner has closed the pipe just fails.
    const auto lp_previous = std::signal(SIGPIPE, SIG_IGN);

    EXPECT_EQ(ScanThroughPipe(l_fifo, false), Scanned(1, "joint stereo", 0, false, 128));
    EXPECT_EQ(ScanThroughPipe(l_fifo, true), NotScanned());

    std::signal(SIGPIPE, lp_previous);
}

// Read offset of the descriptor this process holds open on i_path, or -1.
qint64 ReadOffsetOfOpenFile(const QString& i_path)
{
    const QString l_target = QFileInfo(i_path).canonicalFilePath();
    const QDir l_fds(QStringLiteral("/proc/self/fd"));
    for (const QString& l_fd : l_fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(l_fds.filePath(l_fd)) != l_target)
            continue;
        QFile l_info(QStringLiteral("/proc/self/fdinfo/") + l_fd);
        if (!l_info.open(QIODevice::ReadOnly))
            continue;
        const QByteArray l_firstLine = l_info.readLine().trimmed();
        if (l_firstLine.startsWith("pos:"))
            return l_firstLine.mid(4).trimmed().toLongLong();
    }
    return -1;
}

TEST_F(MP3ScannerTest, QuitFromAnotherThreadEndsTheScanOfAHugeFileQuickly)
{
    // 4 GiB, sparse: real frames at the start, then a hole the scanner would read for seconds.
    const QString l_path = Path(QStringLiteral("huge.mp3"));
    ASSERT_TRUE(WriteFile(l_path, FrameStream().Add(Mpeg1, 100).Bytes()));
    {
        QFile l_file(l_path);
        ASSERT_TRUE(l_file.resize(qint64(4) << 30));
    }

    MP3Scanner l_scanner;
    std::future<Verdict> l_result
        = std::async(std::launch::async, [&] { return Scan(l_scanner, l_path); });

    // Wait until the scan is under way: a descriptor on the file, read past the first blocks.
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_offset = -1;
    while (l_offset < 4 * BlockSize && l_clock.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        l_offset = ReadOffsetOfOpenFile(l_path);
    }
    ASSERT_GE(l_offset, 4 * BlockSize);

    l_clock.restart();
    l_scanner.Quit();
    ASSERT_EQ(l_result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(l_clock.elapsed(), 500);
    EXPECT_EQ(l_result.get(), NotScanned());
}

// Runs the event loop until i_done holds or five seconds pass.
void WaitFor(const std::function<bool()>& i_done)
{
    QElapsedTimer l_clock;
    l_clock.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (i_done() || l_clock.elapsed() > 5000)
            return;
        QThread::msleep(1);
    }
}

TEST_F(MP3ScannerTest, RequestAndResultTravelAsQueuedSignalsBetweenThreads)
{
    const QString l_good = Path(QStringLiteral("good.mp3"));
    const QString l_bad = Path(QStringLiteral("layer2.mp3"));
    ASSERT_TRUE(WriteFile(l_good, FrameStream().Add(Mpeg1.Bitrate(11), 100).Bytes()));
    ASSERT_TRUE(WriteFile(l_bad, FrameStream().Add(Mpeg1.Layer(2), 100).Bytes()));

    QThread l_thread;
    MP3Scanner* lp_scanner = new MP3Scanner;
    lp_scanner->moveToThread(&l_thread);

    // objectNameChanged(QString) stands for the share index's request signal.
    QObject l_requester;
    QObject::connect(
        &l_requester, &QObject::objectNameChanged, lp_scanner, &MP3Scanner::OnMP3ScanRequired);

    std::atomic<QThread*> lp_emittingThread {nullptr};
    QObject::connect(
        lp_scanner, &MP3Scanner::MP3Scanned, lp_scanner,
        [&] { lp_emittingThread = QThread::currentThread(); }, Qt::DirectConnection);

    QObject l_receiver;
    QStringList l_files;
    QThread* lp_receivingThread = nullptr;
    QObject::connect(lp_scanner, &MP3Scanner::MP3Scanned, &l_receiver,
        [&](QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
            int i_bitrate) {
            lp_receivingThread = QThread::currentThread();
            l_files.append(i_file);
            EXPECT_EQ(i_mpegVersion, 1);
            EXPECT_EQ(i_channelMode, QStringLiteral("joint stereo"));
            EXPECT_EQ(i_frequency, 0);
            EXPECT_FALSE(i_isVBR);
            EXPECT_EQ(i_bitrate, 192);
        });
    // Started once everything it touches is in place, so the thread's start orders it all.
    l_thread.start();

    l_requester.setObjectName(l_bad);
    l_requester.setObjectName(l_good);
    // Requests are handled in order, so once the good result is here the bad one is done.
    WaitFor([&] { return !l_files.isEmpty(); });

    EXPECT_EQ(l_files, QStringList {l_good});
    EXPECT_EQ(lp_emittingThread.load(), &l_thread);
    EXPECT_EQ(lp_receivingThread, QCoreApplication::instance()->thread());

    lp_scanner->Quit();
    l_thread.quit();
    EXPECT_TRUE(l_thread.wait(5000));
    delete lp_scanner;
}

TEST_F(MP3ScannerTest, RequestsStillQueuedAtQuitFailAtOnce)
{
    QStringList l_files;
    for (int l_index = 0; l_index < 3; ++l_index) {
        l_files.append(Path(QStringLiteral("good%1.mp3").arg(l_index)));
        ASSERT_TRUE(WriteFile(l_files.last(), FrameStream().Add(Mpeg1, 100).Bytes()));
    }

    QThread l_thread;
    MP3Scanner* lp_scanner = new MP3Scanner;
    lp_scanner->moveToThread(&l_thread);
    QObject l_requester;
    QObject::connect(
        &l_requester, &QObject::objectNameChanged, lp_scanner, &MP3Scanner::OnMP3ScanRequired);
    QObject l_receiver;
    int l_results = 0;
    bool l_drained = false;
    QObject::connect(lp_scanner, &MP3Scanner::MP3Scanned, &l_receiver, [&] { ++l_results; });

    // Queued while the thread is not yet running, then the scanner is told to quit.
    for (const QString& l_file : l_files)
        l_requester.setObjectName(l_file);
    lp_scanner->Quit();
    // Runs in the scanner thread after the three requests, then reports back behind any result.
    QMetaObject::invokeMethod(
        lp_scanner,
        [&] {
            QMetaObject::invokeMethod(
                &l_receiver, [&] { l_drained = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    l_thread.start();
    WaitFor([&] { return l_drained; });

    EXPECT_TRUE(l_drained);
    EXPECT_EQ(l_results, 0);
    l_thread.quit();
    EXPECT_TRUE(l_thread.wait(5000));
    delete lp_scanner;
}

} // namespace
