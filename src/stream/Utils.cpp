/*
 * Path, number and text helpers used across the program. The path functions treat '/' and '\'
 * alike as separators through the small private helpers, and lower-case only ASCII letters so
 * results never depend on the locale. The formatting functions build display text as Qt strings,
 * and the HTML pair is meant to be applied escape first, then link conversion.
 */
#include "stream/Utils.h"

#include <QRegularExpression>

#include <climits>
#include <vector>

namespace {

bool IsSeparator(char i_character)
{
    return i_character == '/' || i_character == '\\';
}

std::string DropOneTrailingSeparator(const std::string& i_path)
{
    // Only one separator is removed: "a//" becomes "a/", so GetFileName("a//") is empty.
    if (!i_path.empty() && IsSeparator(i_path.back()))
        return i_path.substr(0, i_path.size() - 1);
    return i_path;
}

std::string::size_type FindLastSeparator(const std::string& i_path)
{
    return i_path.find_last_of("/\\");
}

// ASCII only, so keys do not depend on the process locale.
char ToLowerAscii(char i_character)
{
    if (i_character >= 'A' && i_character <= 'Z')
        return static_cast<char>(i_character - 'A' + 'a');
    return i_character;
}

std::string ToLowerAscii(const std::string& i_text)
{
    std::string l_result(i_text);
    for (char& l_character : l_result)
        l_character = ToLowerAscii(l_character);
    return l_result;
}

} // namespace

std::string GetFileName(const std::string& i_path)
{
    const std::string l_path = DropOneTrailingSeparator(i_path);
    const std::string::size_type l_separator = FindLastSeparator(l_path);
    // Example: "dir\sub\f.txt" has its last separator at index 7, and the name "f.txt" starts at
    // 8.
    if (l_separator == std::string::npos)
        return l_path;
    return l_path.substr(l_separator + 1);
}

std::string GetFolder(const std::string& i_path)
{
    const std::string l_path = DropOneTrailingSeparator(i_path);
    const std::string::size_type l_separator = FindLastSeparator(l_path);
    if (l_separator == std::string::npos)
        return l_path;
    // Example: "dir\sub\" loses its trailing backslash to become "dir\sub", and the result is
    // "dir".
    return l_path.substr(0, l_separator);
}

std::string GetParentFolder(const std::string& i_path)
{
    // A path that is empty or made only of backslashes gives an empty result. Trailing '/' is not
    // stripped here, so GetFolder drops just one of them. Example: "a\b\\" is cut to "a\b", giving
    // "a".
    const std::string::size_type l_end = i_path.find_last_not_of('\\');
    if (l_end == std::string::npos)
        return std::string();
    return GetFolder(i_path.substr(0, l_end + 1));
}

std::string GetFileExtension(const std::string& i_path)
{
    // The search covers the whole path, so a dot in a folder name counts: "v1.2\readme" gives
    // "2\readme".
    const std::string::size_type l_dot = i_path.rfind('.');
    if (l_dot == std::string::npos)
        return std::string();
    return ToLowerAscii(i_path.substr(l_dot + 1));
}

std::string GetAbsoluteFileName(const std::string& i_path)
{
    std::string l_result;
    l_result.reserve(i_path.size());
    for (std::string::size_type l_index = 0; l_index < i_path.size(); ++l_index) {
        const char l_character = i_path[l_index];
        // A separator right after another separator is skipped, so "C:\\a//b" becomes "c:\a/b"; a
        // mixed pair such as "/\" also keeps only its first character.
        if (IsSeparator(l_character) && l_index > 0 && IsSeparator(i_path[l_index - 1]))
            continue;
        l_result += l_character;
    }
    // The trailing separator is dropped after collapsing, so "a\\" ends as "a", not "a\".
    return ToLowerAscii(DropOneTrailingSeparator(l_result));
}

std::string ReversePathname(const std::string& i_path)
{
    std::vector<std::string> l_components;
    std::string l_component;
    for (const char l_character : i_path) {
        // Leading, trailing and repeated separators would produce empty components, and these are
        // discarded.
        if (IsSeparator(l_character)) {
            if (!l_component.empty())
                l_components.push_back(l_component);
            l_component.clear();
        } else {
            l_component += l_character;
        }
    }
    if (!l_component.empty())
        l_components.push_back(l_component);

    std::string l_result;
    // Example: "\music\band\" yields the components music and band and returns "band/music".
    for (auto l_iterator = l_components.rbegin(); l_iterator != l_components.rend(); ++l_iterator) {
        if (!l_result.empty())
            l_result += '/';
        l_result += *l_iterator;
    }
    return l_result;
}

QString CommafyNumber(long long i_number)
{
    // Zero and negative numbers give an empty string rather than "0".
    if (i_number <= 0)
        return QString();
    const QString l_digits = QString::number(i_number);
    QString l_result;
    for (int l_index = 0; l_index < l_digits.size(); ++l_index) {
        const int l_remaining = l_digits.size() - l_index;
        // A comma goes before each digit that starts a group of three counted from the right:
        // "1234567" gets commas before index 1 (6 digits left) and index 4 (3 left), giving
        // "1,234,567".
        if (l_index > 0 && l_remaining % 3 == 0)
            l_result += QLatin1Char(',');
        l_result += l_digits.at(l_index);
    }
    return l_result;
}

QString FormatSeconds(long i_seconds)
{
    const long l_days = i_seconds / 86400;
    // Each part is the remainder within its unit: 93784 seconds gives 1 day, 2 hours, 3 minutes
    // and 4 seconds, "1d2h3m4s".
    const long l_hours = (i_seconds / 3600) % 24;
    const long l_minutes = (i_seconds / 60) % 60;
    const long l_seconds = i_seconds % 60;

    QString l_result;
    if (l_days != 0)
        l_result += QString::number(l_days) + QLatin1Char('d');
    // Hours are kept whenever days are present, even at zero, so 86400 gives "1d0h0m0s"; minutes
    // and seconds always appear, so 5 gives "0m5s".
    if (l_days != 0 || l_hours != 0)
        l_result += QString::number(l_hours) + QLatin1Char('h');
    l_result += QString::number(l_minutes) + QLatin1Char('m');
    l_result += QString::number(l_seconds) + QLatin1Char('s');
    return l_result;
}

bool GetBit(unsigned int i_value, int i_bit)
{
    // Shifting by the width of the type or more is undefined, so such bits are simply unset.
    if (i_bit < 1 || i_bit > static_cast<int>(sizeof(i_value) * CHAR_BIT))
        return false;
    // Bit 1 is the least significant bit: GetBit(6, 2) shifts 6 right by 1 to get 3 and returns
    // true.
    return ((i_value >> (i_bit - 1)) & 1u) != 0;
}

QString EscapeHTML(const QString& i_text)
{
    QString l_result(i_text);
    // The ampersand goes first so the entities added after it stay intact.
    l_result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    l_result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    l_result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return l_result;
}

QString ConvertLinks(const QString& i_text)
{
    // The address must start at a word boundary and cannot end on '.', ',', ';', ':', '?' or '!',
    // so punctuation that follows a link stays outside it.
    static const QRegularExpression l_link(
        QStringLiteral("(\\bhttps?://[a-zA-Z0-9+&@#/%?=~_|!:,.;]*[a-zA-Z0-9+&@#/%=~_|])"));
    QString l_result(i_text);
    // The captured address is inserted twice, once as the href and once as the visible text.
    l_result.replace(l_link, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    return l_result;
}
