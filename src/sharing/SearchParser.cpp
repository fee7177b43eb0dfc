/*
 * Splits search text into three token sets: a bare word goes to the included set, a word after '-'
 * to the excluded set, and a word after '*' to the included-part set. A double-quoted phrase keeps
 * its spaces as one token. The result is true only when no token is malformed and at least one
 * included or part token exists. Tokens read before a failure stay in the sets.
 */
#include "sharing/SearchParser.h"

bool SearchParser::SetSearchText(const std::string& i_text)
{
    // The sets are never cleared here, so calling this again on the same parser adds to the tokens
    // of the earlier text.
    return Tokenize(i_text);
}

bool SearchParser::Tokenize(const std::string& i_text)
{
    const std::string l_whitespace = Whitespace();
    std::size_t l_position = 0;
    for (;;) {
        l_position = i_text.find_first_not_of(l_whitespace, l_position);
        if (l_position == std::string::npos) {
            // End of text decides the result, so "-foo" alone returns false because it holds only
            // an exclusion.
            return !m_includedTokens.empty() || !m_includedPartTokens.empty();
        }
        TokenSet* lp_set = &m_includedTokens;
        // A prefix must touch its word: "foo -" fails here at the end of text, and "- foo" fails
        // below because the token read at the space is empty.
        if (i_text[l_position] == '-' || i_text[l_position] == '*') {
            lp_set = i_text[l_position] == '-' ? &m_excludedTokens : &m_includedPartTokens;
            if (++l_position == i_text.size()) {
                return false;
            }
        }
        std::string l_token;
        if (i_text[l_position] == '"') {
            // A phrase: spaces belong to it, and it may run to the end unclosed.
            const std::size_t l_start = l_position + 1;
            const std::size_t l_close = i_text.find('"', l_start);
            if (l_close == std::string::npos) {
                l_token = i_text.substr(l_start);
                l_position = i_text.size();
            } else {
                l_token = i_text.substr(l_start, l_close - l_start);
                l_position = l_close + 1;
            }
        } else {
            // A plain word runs to the next space or tab, so a quote inside it, as in ab"c, ends
            // up in the token and fails the check below.
            const std::size_t l_end = i_text.find_first_of(l_whitespace, l_position);
            const std::size_t l_stop = l_end == std::string::npos ? i_text.size() : l_end;
            l_token = i_text.substr(l_position, l_stop - l_position);
            l_position = l_stop;
        }
        // An empty phrase or a stray quote makes the whole search meaningless.
        if (l_token.empty() || l_token.find('"') != std::string::npos) {
            return false;
        }
        // Sets drop duplicates, so "a a" leaves one token "a".
        lp_set->insert(std::move(l_token));
    }
}
