/*
 * Stores each setting as a key item of type global linked to a value item of type global_value,
 * and reads it back by following that link.
 */
#include "store/Settings.h"

#include "store/Data.h"

void CreateSettingsTypes()
{
    Type* lp_global = d.NewType("global", true, false, true);
    Type* lp_value = d.NewType("global_value", false, false, true);
    lp_global->RelateToType(lp_value, Many, One, false);
}

bool HasSetting(std::string_view i_key)
{
    return !d.GetType("global")->HasItem(i_key).IsNull();
}

ItemPtr GetSettingItem(std::string_view i_key)
{
    return d.GetType("global")->HasItem(i_key).HasItem("global_value");
}

std::string GetSetting(std::string_view i_key)
{
    return GetSettingItem(i_key).AsString();
}

long long GetNumberSetting(std::string_view i_key, long long i_default)
{
    long long l_value = 0;
    // l_value is used only when the parse succeeds; otherwise the default is returned.
    return ParseWholeNumber(GetSetting(i_key), l_value) ? l_value : i_default;
}

bool SettingIs(std::string_view i_key, std::string_view i_value)
{
    ItemPtr l_value = GetSettingItem(i_key);
    // The null check keeps an unset key from being read through an empty handle.
    return !l_value.IsNull() && l_value->GetValue() == i_value;
}

void SetSetting(std::string_view i_key, const Value& i_value)
{
    d.GetType("global")->NewItem(i_key)->Connect(d.GetType("global_value")->NewItem(i_value));
}
