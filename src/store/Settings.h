#pragma once

#include "store/ItemPtr.h"
#include "store/Value.h"

#include <string>
#include <string_view>

// Settings live in the store: a "global" item named by the key, connected to one "global_value"
// item holding the value as text. Connecting another value item replaces the previous value.

// Creates the two types and their relation (the application does this once at start-up).
void CreateSettingsTypes();
// Whether the key item exists, with or without a value.
bool HasSetting(std::string_view i_key);
// The value item, or a null handle when the key is unset.
ItemPtr GetSettingItem(std::string_view i_key);
// The value text, or an empty text when the key is unset.
std::string GetSetting(std::string_view i_key);
// The value read as a whole number; i_default when the key is unset or, as in a damaged data
// file, holds text that is not a number.
long long GetNumberSetting(std::string_view i_key, long long i_default);
// Whether the key holds exactly this value.
bool SettingIs(std::string_view i_key, std::string_view i_value);
void SetSetting(std::string_view i_key, const Value& i_value);
