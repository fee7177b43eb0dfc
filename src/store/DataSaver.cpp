/*
 * Turns the saved part of the store into one little-endian binary file and reads it back. Save
 * picks the types IsSaved accepts and numbers their written items 1, 2, 3 through Item::m_scratch.
 * It writes each type's items, then every connection between written items once as an id pair, and
 * hands the bytes to ReplaceFile. Load walks the same layout with the bounds-checked FileReader
 * and maps file ids to new items through ItemsById. It then connects the pairs it can and always
 * ends with EmitDataLoaded.
 */
#include "store/DataSaver.h"

#include "store/Data.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

DataSaver* dataSaver = nullptr;

namespace {

// Writes the value as four bytes, lowest first, whatever the host byte order: -2 becomes FE FF FF
// FF.
void WriteInt32(std::string& o_out, qint32 i_value)
{
    quint32 l_bits = static_cast<quint32>(i_value);
    char l_bytes[4] = {char(l_bits & 0xFF), char((l_bits >> 8) & 0xFF), char((l_bits >> 16) & 0xFF),
        char((l_bits >> 24) & 0xFF)};
    o_out.append(l_bytes, 4);
}

// A length prefix followed by the raw bytes, so values may hold zero bytes; ReadString takes it
// apart.
void WriteString(std::string& o_out, const std::string& i_text)
{
    WriteInt32(o_out, static_cast<qint32>(i_text.size()));
    o_out.append(i_text);
}

// Reads the data file from memory; every length and count is checked against what is left.
class FileReader
{
public:
    // Keeps a reference, not a copy: the string must outlive the reader, as l_bytes does in Load.
    explicit FileReader(const std::string& i_bytes)
        : m_bytes(i_bytes)
    { }
    std::size_t Remaining() const { return m_bytes.size() - m_position; }
    bool ReadInt32(qint32& o_value)
    {
        if (Remaining() < 4) {
            return false;
        }
        const unsigned char* lp_bytes
            = reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_position;
        o_value = static_cast<qint32>(quint32(lp_bytes[0]) | (quint32(lp_bytes[1]) << 8)
            | (quint32(lp_bytes[2]) << 16) | (quint32(lp_bytes[3]) << 24));
        m_position += 4;
        return true;
    }
    bool ReadByte(unsigned char& o_value)
    {
        if (Remaining() < 1) {
            return false;
        }
        o_value = static_cast<unsigned char>(m_bytes[m_position++]);
        return true;
    }
    // Values keep every byte, zero bytes included, so what was saved is what comes back.
    bool ReadString(std::string& o_text)
    {
        qint32 l_length = 0;
        // A negative length, or one longer than the rest, fails, so a damaged length never reads
        // past the end.
        if (!ReadInt32(l_length) || l_length < 0
            || static_cast<std::size_t>(l_length) > Remaining()) {
            return false;
        }
        o_text.assign(m_bytes, m_position, static_cast<std::size_t>(l_length));
        m_position += static_cast<std::size_t>(l_length);
        return true;
    }
    // A count that cannot fit in what is left, each entry taking at least i_entrySize bytes.
    bool ReadCount(std::size_t i_entrySize, qint32& o_count)
    {
        // Dividing avoids overflow in count times size: with 20 bytes left and entries of 8, any
        // count above 2 fails. i_entrySize must not be zero.
        return ReadInt32(o_count) && o_count >= 0
            && static_cast<std::size_t>(o_count) <= Remaining() / i_entrySize;
    }

private:
    const std::string& m_bytes;
    std::size_t m_position = 0;
};

// Items by their id in the file. The saver numbers items 1, 2, 3, ...; other ids (a file from
// elsewhere) go to a map, so a huge id never makes a huge table.
class ItemsById
{
public:
    void Set(qint32 i_id, Item* ip_item)
    {
        // Ids from 1 up to one past the table's size go to the table, and the next id appends. So
        // 1, 2 and 3 fill it, while 7 read after 3 lands in the map, as do zero and negative ids.
        if (i_id > 0 && static_cast<std::size_t>(i_id) <= m_dense.size() + 1) {
            if (static_cast<std::size_t>(i_id) > m_dense.size()) {
                m_dense.push_back(ip_item);
            } else {
                m_dense[static_cast<std::size_t>(i_id) - 1] = ip_item;
            }
        } else {
            m_sparse[i_id] = ip_item;
        }
    }
    Item* Get(qint32 i_id) const
    {
        if (i_id > 0 && static_cast<std::size_t>(i_id) <= m_dense.size()) {
            return m_dense[static_cast<std::size_t>(i_id) - 1];
        }
        auto l_found = m_sparse.find(i_id);
        return l_found == m_sparse.end() ? nullptr : l_found->second;
    }

private:
    std::vector<Item*> m_dense;
    std::unordered_map<qint32, Item*> m_sparse;
};

bool ReadWholeFile(const char* ip_path, std::string& o_bytes)
{
    int l_file = ::open(ip_path, O_RDONLY | O_CLOEXEC);
    if (l_file < 0) {
        return false;
    }
    struct stat l_status;
    if (::fstat(l_file, &l_status) == 0 && l_status.st_size > 0) {
        o_bytes.reserve(static_cast<std::size_t>(l_status.st_size));
    }
    char l_buffer[65536];
    for (;;) {
        ssize_t l_read = ::read(l_file, l_buffer, sizeof l_buffer);
        // An interrupted read is retried. End of file or any other error ends the loop, keeping
        // what was read so far, and the function still returns true; only a failed open returns
        // false.
        if (l_read < 0 && errno == EINTR) {
            continue;
        }
        if (l_read <= 0) {
            break;
        }
        o_bytes.append(l_buffer, static_cast<std::size_t>(l_read));
    }
    ::close(l_file);
    return true;
}

bool WriteAll(int i_file, const std::string& i_bytes)
{
    std::size_t l_written = 0;
    while (l_written < i_bytes.size()) {
        // write may take fewer bytes than asked, so each pass continues from l_written; writing
        // zero bytes counts as failure.
        ssize_t l_count = ::write(i_file, i_bytes.data() + l_written, i_bytes.size() - l_written);
        if (l_count < 0 && errno == EINTR) {
            continue;
        }
        if (l_count <= 0) {
            return false;
        }
        l_written += static_cast<std::size_t>(l_count);
    }
    return true;
}

// Writes the bytes to a private temporary file beside the target, makes them durable, then
// renames the file over the target: the old file stays whole until the new one is complete.
bool ReplaceFile(const char* ip_path, const std::string& i_bytes, std::string& o_error)
{
    std::string l_template = std::string(ip_path) + ".XXXXXX";
    int l_file = ::mkstemp(l_template.data()); // mode 0600: the file holds the password
    if (l_file < 0) {
        o_error = std::strerror(errno);
        return false;
    }
    // The error text is taken now, before close can change errno.
    bool l_ok = WriteAll(l_file, i_bytes) && ::fsync(l_file) == 0;
    if (!l_ok) {
        o_error = std::strerror(errno);
    }
    // A close failure counts only when the earlier steps succeeded, so the first error is the one
    // reported.
    if (::close(l_file) != 0 && l_ok) {
        o_error = std::strerror(errno);
        l_ok = false;
    }
    if (l_ok && ::rename(l_template.c_str(), ip_path) != 0) {
        o_error = std::strerror(errno);
        l_ok = false;
    }
    // On any failure the temporary file is deleted and the target is left untouched.
    if (!l_ok) {
        ::unlink(l_template.c_str());
        return false;
    }
    std::string l_folder = ip_path;
    std::size_t l_slash = l_folder.rfind('/');
    // The target's folder: "data" gives ".", "/data" gives "/", and "/home/u/.Varnhold" gives
    // "/home/u".
    l_folder
        = l_slash == std::string::npos ? "." : (l_slash == 0 ? "/" : l_folder.substr(0, l_slash));
    int l_directory = ::open(l_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder makes the rename itself durable. A failure here does not fail the save,
    // since the new file is already in place.
    if (l_directory >= 0) {
        ::fsync(l_directory);
        ::close(l_directory);
    }
    return true;
}

} // namespace

DataSaver::DataSaver()
{
    dataSaver = this;
}

DataSaver::~DataSaver()
{
    if (dataSaver == this) {
        dataSaver = nullptr;
    }
}

void DataSaver::AddSavedByConnectionType(
    const std::string& i_typeName, const std::string& i_connectedTypeName)
{
    m_savedByConnectionTypes[i_typeName].insert(i_connectedTypeName);
}

bool DataSaver::IsSaved(const std::string& i_typeName) const
{
    return m_savedTypes.count(i_typeName) > 0 || m_savedByConnectionTypes.count(i_typeName) > 0;
}

std::string DataSaver::DefaultPath()
{
    return QDir::homePath().toStdString() + "/.Varnhold";
}

bool DataSaver::Save(Data* ip_data, const char* ip_path)
{
    std::map<std::string, Type*> l_types;
    // The map is ordered by name, so types are written in name order.
    ip_data->GetTypes(l_types);

    std::vector<Type*> l_savedTypes;
    std::vector<char> l_typeSaved;
    for (const auto& l_entry : l_types) {
        if (IsSaved(l_entry.first)) {
            Type* lp_type = l_entry.second;
            l_savedTypes.push_back(lp_type);
            // Flags indexed by Type::GetIndex give a constant-time test in the pair walk below.
            // The vector grows to the largest saved index, and indexes beyond it belong to unsaved
            // types.
            l_typeSaved.resize(std::max(l_typeSaved.size(), lp_type->GetIndex() + 1), 0);
            l_typeSaved[lp_type->GetIndex()] = 1;
        }
    }
    auto l_isSaved = [&l_typeSaved](const Type* ip_type) {
        return ip_type->GetIndex() < l_typeSaved.size() && l_typeSaved[ip_type->GetIndex()];
    };

    std::string l_out;
    // File layout: type count; for each type its name, null flag, item count, and each item's id
    // and value (no value for null types); then the pair count and the id pairs.
    WriteInt32(l_out, static_cast<qint32>(l_savedTypes.size()));

    // Items get their ids in the order they are written; the id is kept in the item's scratch
    // number while saving.
    std::vector<Item*> l_written;
    for (Type* lp_type : l_savedTypes) {
        ItemSet l_all = lp_type->GetItems();
        std::vector<Item*> l_items;
        if (m_savedTypes.count(lp_type->GetName())) {
            l_items.assign(l_all.begin(), l_all.end());
        } else {
            std::vector<Type*> l_keepers;
            // at() cannot throw here: IsSaved was true and the name is not in m_savedTypes, so it
            // has an entry in this map.
            for (const std::string& l_name : m_savedByConnectionTypes.at(lp_type->GetName())) {
                if (ip_data->HasType(l_name)) {
                    l_keepers.push_back(ip_data->GetType(l_name));
                }
            }
            // An item of a connection-saved type is written only when Partners is non-null for at
            // least one existing keeper type. The break keeps it from being added twice.
            for (Item* lp_item : l_all) {
                for (Type* lp_keeper : l_keepers) {
                    if (lp_item->Partners(lp_keeper)) {
                        l_items.push_back(lp_item);
                        break;
                    }
                }
            }
        }
        WriteString(l_out, lp_type->GetName());
        l_out.push_back(lp_type->IsNull() ? '\1' : '\0');
        WriteInt32(l_out, static_cast<qint32>(l_items.size()));
        for (Item* lp_item : l_items) {
            l_written.push_back(lp_item);
            // Ids start at 1, matching the dense table of ItemsById, and keep counting across
            // types.
            lp_item->m_scratch = static_cast<std::uint32_t>(l_written.size());
            WriteInt32(l_out, static_cast<qint32>(lp_item->m_scratch));
            if (!lp_type->IsNull()) {
                WriteString(l_out, lp_item->GetValue());
            }
        }
    }

    // Each pair is taken from its lower id's side, so walking items in id order and sorting
    // each item's higher partners yields the pairs in increasing order, each once.
    std::string l_pairs;
    qint32 l_pairCount = 0;
    std::vector<std::uint32_t> l_higher;
    for (Item* lp_item : l_written) {
        std::uint32_t l_id = lp_item->m_scratch;
        l_higher.clear();
        for (const auto& l_entry : lp_item->m_typeItemsMap) {
            if (!l_isSaved(l_entry.first)) {
                continue;
            }
            // Partners lie anywhere in memory: fetch a few ahead of the one being read.
            const ItemSet& l_partners = l_entry.second;
            auto l_ahead = l_partners.begin();
            for (int l_step = 0; l_step < 8 && l_ahead != l_partners.end(); ++l_step) {
                __builtin_prefetch(&(*l_ahead)->m_scratch);
                ++l_ahead;
            }
            for (Item* lp_partner : l_partners) {
                if (l_ahead != l_partners.end()) {
                    __builtin_prefetch(&(*l_ahead)->m_scratch);
                    ++l_ahead;
                }
                // Only partners with a higher id are taken. Items 1 and 3 give (1, 3) from item 1
                // and nothing at item 3. Partners of unsaved types were skipped above.
                if (lp_partner->m_scratch > l_id) {
                    l_higher.push_back(lp_partner->m_scratch);
                }
            }
        }
        std::sort(l_higher.begin(), l_higher.end());
        for (std::uint32_t l_partnerId : l_higher) {
            WriteInt32(l_pairs, static_cast<qint32>(l_id));
            WriteInt32(l_pairs, static_cast<qint32>(l_partnerId));
            ++l_pairCount;
        }
    }
    for (Item* lp_item : l_written) {
        lp_item->m_scratch = 0;
    }
    // The pairs went to a separate buffer because their count is only known after the walk, and
    // the count comes first in the file.
    WriteInt32(l_out, l_pairCount);
    l_out.append(l_pairs);

    std::string l_error;
    if (!ReplaceFile(ip_path, l_out, l_error)) {
        std::fprintf(stderr, "Could not save the data file %s: %s\n", ip_path, l_error.c_str());
        return false;
    }
    return true;
}

void DataSaver::Load(Data* ip_data, const char* ip_path)
{
    std::string l_bytes;
    m_recordsRead = 0;
    // A missing or unopenable file reads nothing but still reaches EmitDataLoaded.
    if (ReadWholeFile(ip_path, l_bytes)) {
        // Handlers run while loading; removed items stay readable until the load is done.
        Delivery l_delivery;
        FileReader l_reader(l_bytes);
        ItemsById l_items;
        qint32 l_typeCount = 0;
        // A type record takes at least 9 bytes: name length, null flag, item count.
        bool l_ok = l_reader.ReadCount(9, l_typeCount);
        for (qint32 l_type = 0; l_ok && l_type < l_typeCount; ++l_type) {
            std::string l_name;
            unsigned char l_nullFlag = 0;
            qint32 l_itemCount = 0;
            l_ok = l_reader.ReadString(l_name) && l_reader.ReadByte(l_nullFlag)
                && l_reader.ReadCount(l_nullFlag ? 4 : 8, l_itemCount);
            if (!l_ok) {
                break;
            }
            Type* lp_type = nullptr;
            // Records of unknown or unsaved types are still read through so the reader stays
            // aligned, but they make no items.
            if (IsSaved(l_name) && ip_data->HasType(l_name)) {
                lp_type = ip_data->GetType(l_name);
                if (lp_type->IsNull() != (l_nullFlag != 0)) {
                    lp_type = nullptr; // the file disagrees with the program: skip the record
                }
            }
            const bool l_numbers = lp_type && m_numberTypes.count(l_name) != 0;
            std::string l_value;
            long long l_number = 0;
            for (qint32 l_index = 0; l_ok && l_index < l_itemCount; ++l_index) {
                qint32 l_id = 0;
                ++m_recordsRead;
                // Null types have no value to read. A failed read sets l_ok false, which stops
                // every later record, pairs included.
                l_ok = l_reader.ReadInt32(l_id) && (l_nullFlag || l_reader.ReadString(l_value));
                // An item that is not created leaves its id unmapped, so its pairs are dropped
                // below.
                if (l_ok && lp_type && (!l_numbers || ParseWholeNumber(l_value, l_number))) {
                    l_items.Set(
                        l_id, lp_type->IsNull() ? lp_type->NewItem() : lp_type->NewItem(l_value));
                }
            }
        }
        qint32 l_pairCount = 0;
        // Pairs are read only when every type record parsed; a count of zero or less means none.
        if (l_ok && l_reader.ReadInt32(l_pairCount) && l_pairCount > 0) {
            // A count beyond the end of the file reads the pairs that are there.
            std::size_t l_pairs = std::min<std::size_t>(
                static_cast<std::size_t>(l_pairCount), l_reader.Remaining() / 8);
            for (std::size_t l_pair = 0; l_pair < l_pairs; ++l_pair) {
                qint32 l_first = 0;
                qint32 l_second = 0;
                ++m_recordsRead;
                // These reads cannot fail: a claimed 1000 pairs with 40 bytes left gives l_pairs
                // 5.
                l_reader.ReadInt32(l_first);
                l_reader.ReadInt32(l_second);
                Item* lp_a = l_items.Get(l_first);
                Item* lp_b = l_items.Get(l_second);
                // Skipped are ids with no item, items removed by handlers during the load (still
                // readable while the Delivery holds their deletion), and items whose types are not
                // related.
                if (!lp_a || !lp_b || lp_a->IsRemoved() || lp_b->IsRemoved()
                    || !lp_a->GetType()->IsRelated(lp_b->GetType())) {
                    continue;
                }
                lp_a->Connect(lp_b);
            }
        }
    }
    EmitDataLoaded();
}

void DataSaver::EmitDataLoaded()
{
    // Iterates a copy so a handler may add or remove entries in m_dataLoadedHandlers during its
    // call.
    std::set<DataLoadedEventHandler*> l_handlers = m_dataLoadedHandlers;
    for (DataLoadedEventHandler* lp_handler : l_handlers) {
        lp_handler->DataLoaded();
    }
}
