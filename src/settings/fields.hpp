#pragma once
// The settings window's values without the window: what its fields start
// with, and the rows that show them.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace settings {

// The eleven texts and two check boxes of the window, keyed like the
// configuration. Texts are as typed (or as shown); nothing is converted here.
struct FormValues {
    std::string mt5_account;
    std::string mt5_password;  // plain
    std::string mt5_server;
    std::string dashscope_api_key;  // plain
    std::string default_symbol;
    std::string default_volume;
    std::string default_sl;
    std::string default_tp;
    std::string default_MaxDD;    // percent
    std::string default_DailyDD;  // percent
    std::string default_DailyProfitTarget;  // percent
    bool default_autoCloseAll = true;
    bool default_autoCloseOnProfit = true;
};

// The window's `fields` keys in their order: the eleven texts, then the two
// check boxes.
inline constexpr std::array<std::string_view, 13> kFieldKeys{
    "mt5_account",     "mt5_password",  "mt5_server", "dashscope_api_key", "default_symbol",
    "default_volume",  "default_sl",    "default_tp", "default_MaxDD",     "default_DailyDD",
    "default_DailyProfitTarget",        "default_autoCloseAll",            "default_autoCloseOnProfit"};

// One text row of the window, top to bottom.
struct TextRow {
    std::string_view label;
    std::string_view key;
    bool masked;  // the entry shows "*" for each character
    std::string FormValues::*text;
};

inline constexpr std::string_view kOrderSection = "下单默认参数";  // above row 4
inline constexpr std::string_view kRiskSection = "风控参数";       // above row 8

inline constexpr std::array<TextRow, 11> kTextRows{{
    {"MT5账号", "mt5_account", false, &FormValues::mt5_account},
    {"MT5密码", "mt5_password", true, &FormValues::mt5_password},
    {"MT5服务器", "mt5_server", false, &FormValues::mt5_server},
    {"通义千问API Key", "dashscope_api_key", true, &FormValues::dashscope_api_key},
    {"默认品种", "default_symbol", false, &FormValues::default_symbol},
    {"默认手数", "default_volume", false, &FormValues::default_volume},
    {"默认止损(点)", "default_sl", false, &FormValues::default_sl},
    {"默认止盈(点)", "default_tp", false, &FormValues::default_tp},
    {"最大回撤阈值(%)", "default_MaxDD", false, &FormValues::default_MaxDD},
    {"单日回撤阈值(%)", "default_DailyDD", false, &FormValues::default_DailyDD},
    {"盈利目标(%):", "default_DailyProfitTarget", false, &FormValues::default_DailyProfitTarget},
}};

inline constexpr std::string_view kAutoCloseAllLabel = "启用回撤自动平仓";
inline constexpr std::string_view kAutoCloseOnProfitLabel = "启用盈利达标自动平仓";

// How a field shows a stored value: a text as it is; an integer in decimal
// digits; a real number in its shortest form with at least one decimal
// ("0.1", "1.0", "1e-05"); anything else (null, true/false, a list, an
// object) as its JSON text.
std::string value_text(const nlohmann::ordered_json& v);

// How a threshold field shows a stored fraction: times 100 in its own kind
// (0.07 shows "7.000000000000001", the integer 0 shows "0"); a missing value
// or one that is not a number shows "10.0".
std::string threshold_text(const nlohmann::ordered_json* stored);

// What the window starts with, from a copy of the live configuration: missing
// texts empty, missing thresholds "10.0", a missing profit target "5.0", a
// missing or non-boolean check box value ticked.
FormValues initial_form(const nlohmann::ordered_json& live);

}  // namespace settings
