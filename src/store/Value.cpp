/*
 * Turns text of several kinds, and integers, into the one string a Value holds, and reads such
 * text back as a whole number. Each constructor only fills m_text; ParseWholeNumber is the reverse
 * step for the decimal text the integer constructors write.
 */
#include "store/Value.h"

#include <QByteArray>
#include <charconv>

Value::Value(const char* ip_text)
    : m_text(ip_text ? ip_text : "")
{ }

Value::Value(char* ip_text)
    : m_text(ip_text ? ip_text : "")
{ }

Value::Value(const std::string& i_text)
    : m_text(i_text)
{ }

Value::Value(std::string&& i_text)
    : m_text(std::move(i_text))
{ }

Value::Value(std::string_view i_text)
    : m_text(i_text)
{ }

Value::Value(const QByteArray& i_text)
    : m_text(i_text.constData(), static_cast<std::size_t>(i_text.size()))
{ }

Value::Value(int i_number)
    : m_text(std::to_string(i_number))
{ }

Value::Value(unsigned int i_number)
    : m_text(std::to_string(i_number))
{ }

Value::Value(long i_number)
    : m_text(std::to_string(i_number))
{ }

Value::Value(unsigned long i_number)
    : m_text(std::to_string(i_number))
{ }

Value::Value(long long i_number)
    : m_text(std::to_string(i_number))
{ }

Value::Value(unsigned long long i_number)
    : m_text(std::to_string(i_number))
{ }

bool ParseWholeNumber(std::string_view i_text, long long& o_number)
{
    const char* lp_end = i_text.data() + i_text.size();
    long long l_number = 0;
    const std::from_chars_result l_result = std::from_chars(i_text.data(), lp_end, l_number);
    // from_chars accepts no leading '+' or space and fails on overflow; a parse that stops early,
    // as at the x of "12x", is refused too.
    if (l_result.ec != std::errc() || l_result.ptr != lp_end) {
        return false;
    }
    // o_number is left as it was on every failure.
    o_number = l_number;
    return true;
}
