// Message buffers and the records inside messages: the first byte picks what is read, the rest
// is the stream. Every value that reads back writes the same bytes after a round trip.
#include "FuzzSupport.h"

#include "stream/AttributeMap.h"
#include "stream/FileInfo.h"
#include "stream/MemStream.h"
#include "stream/SharedFolderInfo.h"
#include "stream/StreamOps.h"
#include "stream/UserStats.h"

#include <cassert>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Bytes(const MemStream& i_stream)
{
    return std::string(
        i_stream.GetReadBuffer(), static_cast<std::size_t>(i_stream.GetPendingReadLength()));
}

// Written and read back, a value writes the same bytes again.
template <typename T> void CheckRoundTrip(const T& i_value)
{
    MemStream l_written;
    const bool l_wrote = Write(l_written, i_value);
    assert(l_wrote);
    const std::string l_bytes = Bytes(l_written);
    T l_back {};
    const bool l_read = Read(l_written, l_back);
    assert(l_read);
    assert(l_written.GetPendingReadLength() == 0);
    MemStream l_again;
    Write(l_again, l_back);
    assert(Bytes(l_again) == l_bytes);
    (void)l_wrote;
    (void)l_read;
}

// Reads values one after the other until one fails or the stream ends.
template <typename T> void ReadAll(MemStream& io_stream)
{
    for (int l_count = 0; l_count < 64 && io_stream.GetPendingReadLength() > 0; ++l_count) {
        const int l_before = io_stream.GetReadIndex();
        T l_value {};
        if (!Read(io_stream, l_value)) {
            assert(io_stream.GetReadIndex() >= l_before);
            return;
        }
        assert(io_stream.GetReadIndex() > l_before);
        CheckRoundTrip(l_value);
    }
}

// The buffer itself, against a plain byte string as its model: each step writes, reads, resets
// or grows an empty buffer, and the unread bytes must always be the model's.
void DriveBuffer(fuzz::InputReader& io_input)
{
    MemStream l_stream;
    std::string l_model;
    std::size_t l_modelRead = 0;
    while (io_input.Remaining() > 0) {
        const uint8_t l_step = io_input.TakeByte();
        const std::size_t l_count = io_input.TakeByte() * (l_step & 0x10 ? 97u : 1u);
        switch (l_step % 5) {
        case 0: {
            const QByteArray l_bytes = io_input.TakeBytes(l_count);
            const bool l_ok = l_stream.WriteBuffer(l_bytes.constData(), l_bytes.size());
            assert(l_ok);
            (void)l_ok;
            l_model.append(l_bytes.constData(), static_cast<std::size_t>(l_bytes.size()));
            break;
        }
        case 1: {
            std::string l_out(l_count, '\0');
            const bool l_ok = l_stream.ReadBuffer(l_out.data(), l_count);
            assert(l_ok == (l_count <= l_model.size() - l_modelRead));
            if (l_ok) {
                assert(l_model.compare(l_modelRead, l_count, l_out) == 0);
                l_modelRead += l_count;
            }
            break;
        }
        case 2:
            l_stream.Reset();
            l_model.clear();
            l_modelRead = 0;
            break;
        case 3:
            if (l_stream.GetWriteIndex() == 0) {
                l_stream.EnsureBufferCapacity(l_count * 16);
                assert(l_stream.GetBufferSize() >= static_cast<int>(l_count * 16));
            }
            break;
        case 4: {
            // A copy shares the buffer, positions included.
            MemStream l_copy = l_stream;
            assert(l_copy.GetReadBuffer() == l_stream.GetReadBuffer());
            break;
        }
        }
        assert(l_stream.GetPendingReadLength() == static_cast<int>(l_model.size() - l_modelRead));
        assert(0 <= l_stream.GetReadIndex());
        assert(l_stream.GetReadIndex() <= l_stream.GetWriteIndex());
        assert(l_stream.GetWriteIndex() <= l_stream.GetBufferSize());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    fuzz::InputReader l_input(ip_data, i_size);
    const uint8_t l_kind = l_input.TakeByte();
    MemStream l_stream = fuzz::StreamOf(l_input.Position(), l_input.Remaining());
    switch (l_kind % 14) {
    case 0:
        ReadAll<FileInfo>(l_stream);
        break;
    case 1:
        ReadAll<AttributeMap>(l_stream);
        break;
    case 2:
        ReadAll<SharedFolderInfo>(l_stream);
        break;
    case 3:
        ReadAll<UserStats>(l_stream);
        break;
    case 4:
        ReadAll<std::list<int>>(l_stream);
        break;
    case 5:
        ReadAll<std::list<std::string>>(l_stream);
        break;
    case 6:
        ReadAll<std::set<std::string>>(l_stream);
        break;
    case 7:
        ReadAll<std::pair<unsigned int, int>>(l_stream);
        break;
    case 8:
        ReadAll<std::map<int, std::string>>(l_stream);
        break;
    case 9:
        ReadAll<std::map<std::string, std::set<FileInfo>>>(l_stream);
        break;
    case 10:
        ReadAll<std::string>(l_stream);
        break;
    case 11:
        ReadAll<std::vector<FileInfo>>(l_stream);
        break;
    case 12:
        ReadAll<std::map<std::string, SharedFolderInfo>>(l_stream);
        break;
    case 13:
        DriveBuffer(l_input);
        break;
    }
    return 0;
}
