// The path helpers, fed paths as remote users write them: the same text through every helper,
// with the relations between their results checked.
#include "FuzzSupport.h"

#include "stream/Utils.h"

#include <QString>

#include <algorithm>
#include <cassert>
#include <string>

namespace {

bool IsSeparator(char i_character)
{
    return i_character == '/' || i_character == '\\';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    const std::string l_path(reinterpret_cast<const char*>(ip_data), i_size);

    const std::string l_name = GetFileName(l_path);
    const std::string l_folder = GetFolder(l_path);
    const std::string l_parent = GetParentFolder(l_path);
    const std::string l_extension = GetFileExtension(l_path);
    const std::string l_absolute = GetAbsoluteFileName(l_path);
    const std::string l_reversed = ReversePathname(l_path);

    // The name holds no separator; name and folder both come out of the path.
    assert(l_name.find_first_of("/\\") == std::string::npos);
    assert(l_name.size() <= l_path.size() && l_folder.size() <= l_path.size());
    assert(l_path.empty() || l_path.find(l_name) != std::string::npos);
    assert(l_path.compare(0, l_folder.size(), l_folder) == 0);
    assert(l_parent.size() <= l_path.size());
    assert(l_extension.size() < l_path.size() || l_path.empty());
    for (char l_character : l_extension) {
        assert(!(l_character >= 'A' && l_character <= 'Z'));
        (void)l_character;
    }
    // The key has no doubled separator and no trailing one, and is its own key.
    for (std::size_t l_index = 1; l_index < l_absolute.size(); ++l_index) {
        assert(!(IsSeparator(l_absolute[l_index]) && IsSeparator(l_absolute[l_index - 1])));
    }
    assert(GetAbsoluteFileName(l_absolute) == l_absolute);
    assert(l_reversed.find("//") == std::string::npos);
    assert(l_reversed.empty() || (l_reversed.front() != '/' && l_reversed.back() != '/'));
    (void)l_parent;

    // The chat text helpers take the same bytes as text.
    const QString l_text = QString::fromUtf8(l_path.data(), static_cast<int>(l_path.size()));
    const QString l_escaped = EscapeHTML(l_text);
    assert(!l_escaped.contains(QLatin1Char('<')) && !l_escaped.contains(QLatin1Char('>')));
    ConvertLinks(l_escaped);

    long long l_number = 0;
    for (std::size_t l_index = 0; l_index < std::min<std::size_t>(8, i_size); ++l_index) {
        l_number = static_cast<long long>(
            (static_cast<unsigned long long>(l_number) << 8) | ip_data[l_index]);
    }
    const QString l_commas = CommafyNumber(l_number);
    assert(l_number > 0 ? !l_commas.isEmpty() : l_commas.isEmpty());
    FormatSeconds(static_cast<long>(l_number));
    GetBit(static_cast<unsigned int>(l_number), static_cast<int>(l_number >> 32));
    return 0;
}
