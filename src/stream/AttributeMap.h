#pragma once

#include "stream/Persistent.h"

#include <string>
#include <utility>
#include <vector>

// The extension and the numbered properties of a shared file.
class AttributeMap : public Persistent
{
public:
    enum AttributeCode : unsigned int {
        BitRate = 0,
        Length = 1,
        VariableBitRate = 2,
    };

    using Attribute = std::pair<unsigned int, int>;

    bool Read(InputStream& i_stream) override;
    bool Write(OutputStream& i_stream) const override;

    bool operator==(const AttributeMap& i_other) const;
    bool operator!=(const AttributeMap& i_other) const { return !(*this == i_other); }

    std::string m_extension;
    // (code, value) in the sender's order.
    std::vector<Attribute> m_attributes;
};
