#pragma once
// The settings window's values without the window: what its fields start
// with, and the rows that show them.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/config.hpp"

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
    std::string default_MaxDD;              // percent
    std::string default_DailyDD;            // percent
    std::string default_DailyProfitTarget;  // percent
    bool default_autoCloseAll = true;
    bool default_autoCloseOnProfit = true;
};

// The window's `fields` keys in their order: the eleven texts, then the two
// check boxes.
namespace keys = services::keys;
inline constexpr std::array<std::string_view, 13> kFieldKeys{keys::mt5_account.name,
                                                             keys::mt5_password.name,
                                                             keys::mt5_server.name,
                                                             keys::dashscope_api_key.name,
                                                             keys::default_symbol.name,
                                                             keys::default_volume.name,
                                                             keys::default_sl.name,
                                                             keys::default_tp.name,
                                                             keys::default_MaxDD.name,
                                                             keys::default_DailyDD.name,
                                                             keys::default_DailyProfitTarget.name,
                                                             keys::default_autoCloseAll.name,
                                                             keys::default_autoCloseOnProfit.name};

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
    {"MT5账号", keys::mt5_account.name, false, &FormValues::mt5_account},
    {"MT5密码", keys::mt5_password.name, true, &FormValues::mt5_password},
    {"MT5服务器", keys::mt5_server.name, false, &FormValues::mt5_server},
    {"通义千问API Key", keys::dashscope_api_key.name, true, &FormValues::dashscope_api_key},
    {"默认品种", keys::default_symbol.name, false, &FormValues::default_symbol},
    {"默认手数", keys::default_volume.name, false, &FormValues::default_volume},
    {"默认止损(点)", keys::default_sl.name, false, &FormValues::default_sl},
    {"默认止盈(点)", keys::default_tp.name, false, &FormValues::default_tp},
    {"最大回撤阈值(%)", keys::default_MaxDD.name, false, &FormValues::default_MaxDD},
    {"单日回撤阈值(%)", keys::default_DailyDD.name, false, &FormValues::default_DailyDD},
    {"盈利目标(%):", keys::default_DailyProfitTarget.name, false, &FormValues::default_DailyProfitTarget},
}};

inline constexpr std::string_view kAutoCloseAllLabel = "启用回撤自动平仓";
inline constexpr std::string_view kAutoCloseOnProfitLabel = "启用盈利达标自动平仓";

// How a field shows a stored value: a text as it is; an integer in decimal
// digits; a real number in its shortest form with at least one decimal
// ("0.1", "1.0", "1e-05"); anything else (null, true/false, a list, an
// object) as its JSON text.
std::string value_text(const nlohmann::ordered_json& v);

// How a threshold field shows a stored fraction: as its key shows it (in
// percent), in its own kind (0.07 shows "7.000000000000001", the integer 0
// shows "0"); a missing value or one that is not a number shows "10.0".
std::string threshold_text(const services::Key<double>& key, const nlohmann::ordered_json* stored);

// What the window starts with, from a copy of the live configuration: missing
// texts empty, missing thresholds "10.0", a missing profit target "5.0", a
// missing or non-boolean check box value ticked.
FormValues initial_form(const nlohmann::ordered_json& live);

}  // namespace settings
