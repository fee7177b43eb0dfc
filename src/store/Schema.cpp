/*
 * Creates schema pieces only when they are missing, so a repeated setup finds what the first call
 * made.
 */
#include "store/Schema.h"

Type* EnsureType(std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate)
{
    if (d.HasType(i_name)) {
        return d.GetType(i_name);
    }
    return d.NewType(i_name, i_isRoot, i_isNull, i_autoCreate);
}

void EnsureRelation(std::string_view i_first, std::string_view i_second, OneOrMany i_eachFirstHas,
    OneOrMany i_eachSecondHas, bool i_owns)
{
    Type* lp_first = d.GetType(i_first);
    Type* lp_second = d.GetType(i_second);
    if (!lp_first->IsRelated(lp_second)) {
        // RelateToType is given the two counts in the opposite order to this function's
        // parameters.
        lp_first->RelateToType(lp_second, i_eachSecondHas, i_eachFirstHas, i_owns);
    }
}
