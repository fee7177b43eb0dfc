// Search texts as other users send them through the search tree.
#include "FuzzSupport.h"

#include "sharing/SearchParser.h"

#include <cassert>
#include <string>

namespace {

// Every token in a set must be non-empty and free of quote characters.
void CheckTokens(const SearchParser::TokenSet& i_tokens)
{
    for (const std::string& l_token : i_tokens) {
        assert(!l_token.empty());
        assert(l_token.find('"') == std::string::npos);
        (void)l_token;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    const std::string l_text(reinterpret_cast<const char*>(ip_data), i_size);
    SearchParser l_parser;
    const bool l_accepted = l_parser.SetSearchText(l_text);
    // The sets are checked whether or not the text was accepted, so a rejected parse must not
    // leave malformed tokens behind either.
    CheckTokens(l_parser.GetIncludedTokenSet());
    CheckTokens(l_parser.GetIncludedPartTokenSet());
    CheckTokens(l_parser.GetExcludedTokenSet());
    if (l_accepted) {
        // An accepted search needs at least one whole or partial included token, so text made only
        // of excluded terms fails this check.
        assert(
            !l_parser.GetIncludedTokenSet().empty() || !l_parser.GetIncludedPartTokenSet().empty());
        // Parsing is a function of the text: a second parser agrees.
        SearchParser l_again;
        // A fresh parser's Tokenize must accept the same text and produce equal included and
        // excluded sets; the partial set is not compared.
        const bool l_acceptedAgain = l_again.Tokenize(l_text);
        assert(l_acceptedAgain);
        assert(l_again.GetIncludedTokenSet() == l_parser.GetIncludedTokenSet());
        assert(l_again.GetExcludedTokenSet() == l_parser.GetExcludedTokenSet());
        (void)l_acceptedAgain;
    }
    return 0;
}
