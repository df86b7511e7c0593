#pragma once
// The settings window's values used by the tests and the benchmark.
#include <map>
#include <string>

#include "base/defaults.hpp"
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

// What the window's thirteen fields show from the built-in configuration, by
// key; the check boxes as "ticked" or "clear".
inline std::map<std::string, std::string> built_in_texts() {
    auto shipped = base::load_data_file("defaults.json");
    return {{"mt5_account", "12345678"},
            {"mt5_password", shipped.at("mt5_password").get<std::string>()},
            {"mt5_server", "MetaQuotes-Demo"},
            {"dashscope_api_key", shipped.at("dashscope_api_key").get<std::string>()},
            {"default_symbol", "XAUUSD"},
            {"default_volume", "0.1"},
            {"default_sl", "200"},
            {"default_tp", "400"},
            {"default_MaxDD", "10.0"},
            {"default_DailyDD", "5.0"},
            {"default_DailyProfitTarget", "1.0"},
            {"default_autoCloseAll", "ticked"},
            {"default_autoCloseOnProfit", "ticked"}};
}

}  // namespace settingstest
