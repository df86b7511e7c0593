#pragma once
// The settings window's values used by the tests and the benchmark.
#include "settings/fields.hpp"

namespace settingstest {

inline constexpr const char* kPassword = "pw-秘密";
inline constexpr const char* kApiKey = "sk-测试";

inline settings::FormValues sample_form() {
    settings::FormValues f;
    f.mt5_account = "87654321";
    f.mt5_password = kPassword;
    f.mt5_server = "模拟服务器-Demo";
    f.dashscope_api_key = kApiKey;
    f.default_symbol = "EURUSD";
    f.default_volume = "0.1";
    f.default_sl = "150";
    f.default_tp = "300";
    f.default_MaxDD = "10.0";
    f.default_DailyDD = "5.0";
    f.default_DailyProfitTarget = "10";
    f.default_autoCloseAll = true;
    f.default_autoCloseOnProfit = false;
    return f;
}

}  // namespace settingstest
