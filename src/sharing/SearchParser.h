#pragma once

#include <set>
#include <string>

// Splits another user's search text into the words a file must have, the words its name must
// contain, and the words its name must not contain. One parser serves one search: the sets only
// ever grow.
class SearchParser
{
public:
    using TokenSet = std::set<std::string>;

    // False when the text is malformed or asks for nothing (only exclusions, say).
    bool SetSearchText(const std::string& i_text);
    bool Tokenize(const std::string& i_text);

    const TokenSet& GetIncludedTokenSet() const { return m_includedTokens; }
    const TokenSet& GetIncludedPartTokenSet() const { return m_includedPartTokens; }
    const TokenSet& GetExcludedTokenSet() const { return m_excludedTokens; }

    // The characters between words: space and tab.
    static const char* Whitespace() { return " \t"; }

private:
    TokenSet m_includedTokens;
    TokenSet m_includedPartTokens;
    TokenSet m_excludedTokens;
};
