#pragma once

#include <QtGlobal>
#include <string>
#include <string_view>

class QByteArray;

// The one text a store item carries. Numbers and object addresses are kept as decimal text.
class Value
{
public:
    Value(const char* ip_text);
    Value(char* ip_text);
    Value(const std::string& i_text);
    Value(std::string&& i_text);
    Value(std::string_view i_text);
    Value(const QByteArray& i_text);
    Value(int i_number);
    Value(unsigned int i_number);
    Value(long i_number);
    Value(unsigned long i_number);
    Value(long long i_number);
    Value(unsigned long long i_number);

    // An object's address, at full pointer width, so it can be turned back into the object.
    template <class T>
    Value(T* ip_object)
        : m_text(std::to_string(reinterpret_cast<quintptr>(ip_object)))
    { }

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Reads text that is nothing but a whole decimal number (an optional "-" and digits) within the
// range of long long. False for anything else, such as a value from a damaged data file.
bool ParseWholeNumber(std::string_view i_text, long long& o_number);

// Decimal text of an integer, or of an object's address at full pointer width.
template <class T> std::string ToString(T i_value)
{
    return Value(i_value).Text();
}
