#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "base/console.hpp"
#include "base/numtext.hpp"
#include "risk/tk_values.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace {

// A threshold stored as a fraction, shown in percent.
double configured_percent(const shell::Key<double>& key) {
    double x = shell::DEFAULT_CONFIG.checked(key) * 100;
    if (!std::isfinite(x)) throw std::runtime_error(std::string(key.name) + " is out of range");
    return x;
}

}  // namespace

void MT5TradingApp::create_risk_panel(const tk::Widget& parent) {
    const std::string& bg = colors["bg"];
    const std::string& fg = colors["fg"];
    const tk::Obj& normal = fonts["normal"];
    auto pair = [](int a, int b) { return tk::Obj::list({tk::to_obj(a), tk::to_obj(b)}); };
    auto text_label = [&](const tk::Widget& row, const char* text, int pad_after) {
        tk::make("label", row, "-text", text, "-background", bg, "-foreground", fg, "-font", normal)
            .pack("-side", "left", "-padx", pair(0, pad_after));
    };
    // The thresholds are shown here and edited in the settings only.
    auto threshold_display = [&](const tk::Widget& row, const tk::DoubleVar& var) {
        auto w = tk::make("label", row, "-textvariable", var.name(), "-width", 8, "-font", normal, "-relief",
                          "sunken", "-background", "white");
        w.pack("-side", "left", "-padx", pair(0, 5));
        return w;
    };
    auto switch_button = [&](const tk::Widget& row, const char* text, const tk::BoolVar& var,
                             std::function<void()> on_change) {
        return tk::make("checkbutton", row, "-text", text, "-variable", var.name(), "-background", bg,
                        "-foreground", fg, "-selectcolor", bg, "-font", normal, "-command",
                        tk::Callback{std::move(on_change)});
    };
    auto status_label = [&](const tk::Widget& row) {
        return tk::make("label", row, "-text", "", "-background", bg, "-foreground", colors["info"], "-font",
                        fonts["small"]);
    };

    auto frame = tk::make("labelframe", parent, "-text", "🛡️ 风控设置", "-background", bg,
                          "-foreground", colors["warning"], "-font", fonts["title"], "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", pair(0, 10), "-padx", 5);

    auto row1 = tk::make("frame", frame, "-background", bg);
    row1.pack("-fill", "x", "-pady", 3);
    text_label(row1, "最大回撤阈值:", 5);
    max_dd_label = threshold_display(row1, *max_drawdown);
    text_label(row1, "%", 20);
    text_label(row1, "单日回撤阈值:", 5);
    daily_dd_spin = threshold_display(row1, *daily_drawdown);
    text_label(row1, "%", 20);
    auto_close_check =
        switch_button(row1, "单日回撤自动平仓", *auto_close_enabled, [this] { update_auto_close_status(); });
    auto_close_check.pack("-side", "left", "-padx", pair(10, 0));
    auto_close_status = status_label(row1);
    auto_close_status.pack("-side", "left", "-padx", pair(10, 10));
    update_auto_close_status();

    auto row2 = tk::make("frame", frame, "-background", bg);
    row2.pack("-fill", "x", "-pady", 3);
    text_label(row2, "单日盈利目标:", 5);
    profit_target_spin = tk::make("spinbox", row2, "-from", 0, "-to", 50, "-increment", 0.5, "-textvariable",
                                  daily_profit_target->name(), "-width", 8, "-font", normal);
    profit_target_spin.pack("-side", "left", "-padx", pair(0, 5));
    text_label(row2, "%", 20);
    auto_profit_check = switch_button(row2, "盈利达标自动平仓", *auto_close_on_profit,
                                      [this] { update_auto_profit_status(); });
    auto_profit_check.pack("-side", "left");
    auto_profit_status = status_label(row2);
    auto_profit_status.pack("-side", "left");
    update_auto_profit_status();

    auto row3 = tk::make("frame", frame, "-background", bg);
    row3.pack("-fill", "x", "-pady", 5);
    close_all_btn = tk::make("button", row3, "-text", "🔴 一键全部平仓", "-background", colors["danger"],
                             "-foreground", "white", "-font", normal, "-cursor", "hand2", "-width", 15,
                             "-command", tk::Callback{[this] { close_all_positions(); }});
    close_all_btn.pack("-side", "left");
}

void MT5TradingApp::refresh_risk_panel() {
    try {
        const auto& cfg = shell::DEFAULT_CONFIG;
        namespace keys = shell::keys;
        max_drawdown->set(configured_percent(keys::default_MaxDD));
        daily_drawdown->set(configured_percent(keys::default_DailyDD));
        auto_close_enabled->set(cfg.checked(keys::default_autoCloseAll));
        update_auto_close_status();
        daily_profit_target->set(cfg.checked(keys::default_DailyProfitTarget));
        auto_close_on_profit->set(cfg.checked(keys::default_autoCloseOnProfit));
        update_auto_profit_status();
        current_symbol->set(cfg.checked(keys::default_symbol));
        volume->set(cfg.checked(keys::default_volume));
        sl_points->set(cfg.checked(keys::default_sl));
        tp_points->set(cfg.checked(keys::default_tp));
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新显示错误: ") + e.what());
    } catch (...) {
        base::console_line("刷新显示错误: unknown error");
    }
}

void MT5TradingApp::update_auto_close_status() {
    if (!auto_close_status) return;
    if (auto_close_enabled->get())
        auto_close_status.configure("-text", "🟢 回撤自动平仓已启用", "-foreground",
                                    colors["success"]);
    else
        auto_close_status.configure("-text", "🔴 回撤自动平仓已禁用", "-foreground", colors["danger"]);
}

void MT5TradingApp::update_auto_profit_status() {
    if (!auto_profit_status) return;
    if (auto_close_on_profit->get()) {
        std::string target = base::shortest(risk::read_percent(*daily_profit_target));
        auto_profit_status.configure("-text", "🎯 盈利目标: " + target + "% (达标自动平仓)", "-foreground",
                                     colors["success"]);
    } else {
        auto_profit_status.configure("-text", "🎯 盈利自动平仓已禁用", "-foreground", colors["danger"]);
    }
}
