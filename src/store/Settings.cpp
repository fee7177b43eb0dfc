#include "store/Settings.h"

#include <cerrno>
#include <cstdlib>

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
    const std::string l_text = GetSetting(i_key);
    if (l_text.empty())
        return i_default;
    errno = 0;
    char* lp_end = nullptr;
    const long long l_value = std::strtoll(l_text.c_str(), &lp_end, 10);
    return errno == 0 && lp_end && *lp_end == '\0' ? l_value : i_default;
}

bool SettingIs(std::string_view i_key, std::string_view i_value)
{
    ItemPtr l_value = GetSettingItem(i_key);
    return !l_value.IsNull() && l_value->GetValue() == i_value;
}

void SetSetting(std::string_view i_key, const Value& i_value)
{
    d.GetType("global")->NewItem(i_key)->Connect(d.GetType("global_value")->NewItem(i_value));
}
