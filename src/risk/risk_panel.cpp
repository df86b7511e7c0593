/*
 * Builds the risk settings frame of the window and keeps it in step with the Tk variables behind
 * it. Labels, spinbox and checkbuttons are bound by variable name, so writing a variable is enough
 * to change what they show; the status texts are not bound and need an update method to run. Those
 * methods skip a status label that has not been created yet, so the setters may run before the
 * panel exists, provided the variables do. refresh_risk_panel copies the live configuration into
 * the variables, while the setters change the variables alone and leave the configuration as it
 * was.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "base/console.hpp"
#include "base/numtext.hpp"
#include "risk/monitor.hpp"
#include "risk/tk_values.hpp"
#include "services/config.hpp"

namespace risk {

namespace {

// A threshold as its key shows it (in percent).
double configured_percent(const services::Key<double>& key) {
    double x = key.to_shown(services::DEFAULT_CONFIG.checked(key));
    // The configuration hands out finite stored numbers only, so this test is for the conversion,
    // whose result could still leave the range of a double.
    if (!std::isfinite(x)) throw std::runtime_error(std::string(key.name) + " is out of range");
    return x;
}

}  // namespace

// The helper lambdas capture locals by reference and are used during this call only. The callbacks
// given to Tk capture `this`, so the Monitor has to live as long as its buttons can be pressed.
void Monitor::create_risk_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    const std::string& fg = s_.colors.fg;
    const tk::Obj& normal = s_.fonts.normal;
    auto text_label = [&](const tk::Widget& row, const char* text, int pad_after) {
        tk::make("label", row, "-text", text, "-background", bg, "-foreground", fg, "-font", normal)
            .pack("-side", "left", "-padx", services::pad(0, pad_after));
    };
    // The thresholds are shown here and edited in the settings only.
    auto threshold_display = [&](const tk::Widget& row, const tk::DoubleVar& var) {
        // Six characters hold "100.00": the row fits the left column at the window's smallest size.
        auto w = tk::make("label", row, "-textvariable", var.name(), "-width", 6, "-font", normal, "-relief",
                          "sunken", "-background", "white");
        w.pack("-side", "left", "-padx", services::pad(0, 5));
        return w;
    };
    // Tk flips the bound variable before it runs the command, so on_change already reads the new
    // state. Packing is left to the caller because the rows use different padding.
    auto switch_button = [&](const tk::Widget& row, const char* text, const tk::BoolVar& var,
                             std::function<void()> on_change) {
        return tk::make("checkbutton", row, "-text", text, "-variable", var.name(), "-background", bg,
                        "-foreground", fg, "-selectcolor", bg, "-font", normal, "-command",
                        tk::Callback{std::move(on_change)});
    };
    auto status_label = [&](const tk::Widget& row) {
        return tk::make("label", row, "-text", "", "-background", bg, "-foreground", s_.colors.info, "-font",
                        s_.fonts.small);
    };

    auto frame = tk::make("labelframe", parent, "-text", "🛡️ 风控设置", "-background", bg,
                          "-foreground", s_.colors.warning, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", services::pad(0, 10), "-padx", 5);

    auto row1 = tk::make("frame", frame, "-background", bg);
    row1.pack("-fill", "x", "-pady", 3);
    text_label(row1, "最大回撤阈值:", 5);
    max_dd_label_ = threshold_display(row1, *max_drawdown_);
    text_label(row1, "%", 20);
    text_label(row1, "单日回撤阈值:", 5);
    // A label like the one for the maximum, despite the member's name: nothing can be typed here.
    daily_dd_spin_ = threshold_display(row1, *daily_drawdown_);
    text_label(row1, "%", 20);
    auto_close_check_ =
        switch_button(row1, "单日回撤自动平仓", *auto_close_enabled_, [this] { update_auto_close_status(); });
    auto_close_check_.pack("-side", "left", "-padx", services::pad(10, 0));
    auto_close_status_ = status_label(row1);
    auto_close_status_.pack("-side", "left", "-padx", services::pad(10, 0));
    // Fills in the empty status text. It has to follow the creation of the label, as the update
    // returns at once without one.
    update_auto_close_status();

    auto row2 = tk::make("frame", frame, "-background", bg);
    row2.pack("-fill", "x", "-pady", 3);
    text_label(row2, "单日盈利目标:", 5);
    // The limits bind the arrows, not what is typed into the field, so the variable can hold text
    // that is no number; read_percent is the place that catches it.
    profit_target_spin_ = tk::make("spinbox", row2, "-from", 0, "-to", 50, "-increment", 0.5, "-textvariable",
                                   daily_profit_target_->name(), "-width", 8, "-font", normal);
    profit_target_spin_.pack("-side", "left", "-padx", services::pad(0, 5));
    text_label(row2, "%", 20);
    auto_profit_check_ = switch_button(row2, "盈利达标自动平仓", *auto_close_on_profit_,
                                       [this] { update_auto_profit_status(); });
    auto_profit_check_.pack("-side", "left");
    auto_profit_status_ = status_label(row2);
    auto_profit_status_.pack("-side", "left");
    update_auto_profit_status();

    auto row3 = tk::make("frame", frame, "-background", bg);
    row3.pack("-fill", "x", "-pady", 5);
    close_all_btn_ =
        tk::make("button", row3, "-text", "🔴 一键全部平仓", "-background", s_.colors.danger, "-foreground",
                 "white", "-font", normal, "-cursor", "hand2", "-width", 15, "-command",
                 tk::Callback{[this] { peers_.close_all_positions(false, "", "drawdown"); }});
    close_all_btn_.pack("-side", "left");
}

// The first failing read ends the refresh, and the variables set before it keep their new values.
// With a text stored under default_autoCloseAll, both thresholds are updated while the switches,
// the target and the order defaults stay as they were. No exception leaves this method.
void Monitor::refresh_risk_panel() {
    try {
        const auto& cfg = services::DEFAULT_CONFIG;
        namespace keys = services::keys;
        max_drawdown_->set(configured_percent(keys::default_MaxDD));
        daily_drawdown_->set(configured_percent(keys::default_DailyDD));
        auto_close_enabled_->set(cfg.checked(keys::default_autoCloseAll));
        update_auto_close_status();
        // Goes in as stored, without the to_shown conversion of the thresholds, and before the
        // status update below, whose text quotes it.
        daily_profit_target_->set(cfg.checked(keys::default_DailyProfitTarget));
        auto_close_on_profit_->set(cfg.checked(keys::default_autoCloseOnProfit));
        update_auto_profit_status();
        peers_.apply_order_defaults();
    } catch (const std::exception& e) {
        base::console_line(std::string("刷新显示错误: ") + e.what());
    } catch (...) {
        base::console_line("刷新显示错误: unknown error");
    }
}

void Monitor::update_auto_close_status() {
    if (!auto_close_status_) return;
    if (auto_close_enabled_->get())
        auto_close_status_.configure("-text", "🟢 回撤自动平仓已启用", "-foreground",
                                     s_.colors.success);
    else
        auto_close_status_.configure("-text", "🔴 回撤自动平仓已禁用", "-foreground", s_.colors.danger);
}

// The target is read only while the switch is on, so unreadable text in the field does not matter
// when it is off. When it is on, such text makes read_percent throw before the label is touched. A
// target of 2.5 shows as "2.5%".
void Monitor::update_auto_profit_status() {
    if (!auto_profit_status_) return;
    if (auto_close_on_profit_->get()) {
        std::string target = base::shortest(risk::read_percent(*daily_profit_target_));
        auto_profit_status_.configure("-text", "🎯 盈利目标: " + target + "% (达标自动平仓)", "-foreground",
                                      s_.colors.success);
    } else {
        auto_profit_status_.configure("-text", "🎯 盈利自动平仓已禁用", "-foreground", s_.colors.danger);
    }
}

void Monitor::update_auto_open_status() {
    // Read ahead of the label test, so the variable must exist even when the label does not. Only
    // the colour changes here; the label keeps its text.
    const bool on = auto_open_enabled_->get();
    if (!auto_open_status_) return;
    auto_open_status_.configure("-foreground", on ? s_.colors.success : s_.colors.danger);
}

// Setting the variable from code does not run the checkbutton's command, so the status text has to
// be updated by hand.
void Monitor::set_auto_close_enabled(bool on) {
    auto_close_enabled_->set(on);
    update_auto_close_status();
}

void Monitor::set_auto_open_enabled(bool on) {
    auto_open_enabled_->set(on);
    update_auto_open_status();
}

void Monitor::set_daily_profit_target(double percent) {
    daily_profit_target_->set(percent);
}

void Monitor::set_auto_close_on_profit(bool on) {
    auto_close_on_profit_->set(on);
    update_auto_profit_status();
}

// Takes percentages as shown, not in the stored form. A later refresh_risk_panel puts the
// configured thresholds back.
void Monitor::set_drawdown_thresholds(double max_percent, double daily_percent) {
    max_drawdown_->set(max_percent);
    daily_drawdown_->set(daily_percent);
}

}  // namespace risk
