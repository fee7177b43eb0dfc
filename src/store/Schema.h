#pragma once

#include "store/Data.h"

#include <string_view>

// Helpers for objects that may be made more than once on one store (two tool bars, a form
// opened again): their schema is created by the first and found by the others.

// The type, created unless it exists.
Type* EnsureType(std::string_view i_name, bool i_isRoot, bool i_isNull, bool i_autoCreate = true);

// Relates two types as schema tables read them: how many items of the second type one item of
// the first type has, and the reverse; nothing when they are related already.
void EnsureRelation(std::string_view i_first, std::string_view i_second, OneOrMany i_eachFirstHas,
    OneOrMany i_eachSecondHas, bool i_owns = false);
