/*
 * Builds the auto-trade controls and owns the engine they drive. The widgets come first, then
 * create_module(); from then on the check button and the save button copy the field values into
 * the engine's settings, while a timer brings its statistics back into a label. close_module()
 * ends both the timer chain and the engine, and the panel makes no new engine afterwards.
 */
#include "autotrade/panel.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace autotrade {

namespace {

constexpr int kStatsRefreshMs = 10000;

// A statistics value as a plain decimal integer.
std::string whole_number(const Json& v, const char* key) {
    // Floats lose their fraction: 5.0 and 5.9 both give "5". A null, as get_statistics() reports
    // for a missing max_daily_trades, throws.
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound stays below the largest long long, about 9.22e18, so the cast is defined.
        if (std::isfinite(d) && std::abs(d) < 9e18) return std::to_string(static_cast<long long>(d));
    }
    throw std::runtime_error(std::string("统计值 ") + key + " 不是整数");
}

std::string stats_text(const Json& s) {
    return "今日交易: " + whole_number(s.at("daily_trades"), "daily_trades") + "/" +
           whole_number(s.at("max_daily_trades"), "max_daily_trades") +
           " | 信号数: " + whole_number(s.at("total_signals"), "total_signals");
}

}  // namespace

Panel::Panel(services::Services& services, Host& host) : s_(services), host_(host) {}

// Repeats the shutdown in case the window did not call it; a second close_module() finds nothing
// left to end.
Panel::~Panel() {
    close_module();
}

void Panel::create_auto_trade_panel(const tk::Widget& parent) {
    const services::Palette& c = s_.colors;
    const services::Fonts& f = s_.fonts;
    using tk::opt;
    auto text_label = [&](const tk::Widget& row, const char* text) {
        return tk::make("label", row, opt("-text", text), opt("-background", c.bg), opt("-foreground", c.fg),
                        opt("-font", f.small));
    };
    auto spin_box = [&](const tk::Widget& row, const tk::IntVar& var, int from, int to, int step) {
        return tk::make("spinbox", row, opt("-textvariable", var.name()), opt("-from", from), opt("-to", to),
                        opt("-increment", step), opt("-width", 5), opt("-font", f.small));
    };
    auto row = [&](const tk::Widget& frame, int pady) {
        auto r = tk::make("frame", frame, opt("-background", c.bg));
        r.pack(opt("-fill", "x"), opt("-pady", pady));
        return r;
    };

    auto frame =
        tk::make("labelframe", parent, opt("-text", "🤖 自动交易"), opt("-background", c.bg),
                 opt("-foreground", c.accent), opt("-font", f.title), opt("-padx", 10), opt("-pady", 5));
    frame.pack(opt("-fill", "x"), opt("-pady", services::pad(0, 10)), opt("-padx", 5));

    auto row1 = row(frame, 3);
    // Tk knows the variable by name only, so the panel keeps the object as a member for the
    // callbacks to read later.
    auto_trade_var_ = std::make_unique<tk::BoolVar>(s_.interp, false);
    auto_trade_btn_ =
        tk::make("checkbutton", row1, opt("-text", "启用自动交易"), opt("-variable", auto_trade_var_->name()),
                 opt("-background", c.bg), opt("-foreground", c.fg), opt("-selectcolor", c.bg),
                 opt("-command", tk::Callback{[this] { toggle_auto_trade(); }}));
    auto_trade_btn_.pack(opt("-side", "left"), opt("-padx", services::pad(0, 20)));
    auto_trade_status_ = tk::make("label", row1, opt("-text", "⚪ 未启动"), opt("-background", c.bg),
                                  opt("-foreground", c.info), opt("-font", f.normal));
    auto_trade_status_.pack(opt("-side", "left"));

    auto row2 = row(frame, 3);
    text_label(row2, "分析间隔:").pack(opt("-side", "left"), opt("-padx", services::pad(0, 5)));
    // The initial 60, 70 and 5 repeat default_config() and are not read from the engine; change
    // them together, along with the "0/5" in the statistics label. The from and to limits bind the
    // spinbox arrows, not text typed into the field.
    interval_var_ = std::make_unique<tk::IntVar>(s_.interp, 60);
    spin_box(row2, *interval_var_, 30, 300, 30)
        .pack(opt("-side", "left"), opt("-padx", services::pad(0, 20)));
    text_label(row2, "秒").pack(opt("-side", "left"), opt("-padx", services::pad(0, 20)));
    text_label(row2, "最低置信度:").pack(opt("-side", "left"), opt("-padx", services::pad(0, 5)));
    confidence_var_ = std::make_unique<tk::IntVar>(s_.interp, 70);
    spin_box(row2, *confidence_var_, 50, 100, 5)
        .pack(opt("-side", "left"), opt("-padx", services::pad(0, 5)));
    text_label(row2, "%").pack(opt("-side", "left"));

    auto row3 = row(frame, 3);
    text_label(row3, "每日最大交易:").pack(opt("-side", "left"), opt("-padx", services::pad(0, 5)));
    max_trades_var_ = std::make_unique<tk::IntVar>(s_.interp, 5);
    spin_box(row3, *max_trades_var_, 1, 20, 1).pack(opt("-side", "left"), opt("-padx", services::pad(0, 20)));

    auto row4 = row(frame, 5);
    auto_trade_stats_ = tk::make("label", row4, opt("-text", "今日交易: 0/5 | 信号数: 0"),
                                 opt("-background", c.bg), opt("-foreground", c.info), opt("-font", f.small));
    auto_trade_stats_.pack(opt("-side", "left"));
    save_config_btn_ = tk::make("button", row4, opt("-text", "保存配置"), opt("-background", c.accent),
                                opt("-foreground", "white"), opt("-font", f.small), opt("-cursor", "hand2"),
                                opt("-command", tk::Callback{[this] { save_auto_trade_config(); }}));
    save_config_btn_.pack(opt("-side", "right"));
}

// At most one engine per panel, and none after closing, when nobody would be left to join its
// threads.
void Panel::create_module(EngineOptions options) {
    if (auto_trade_ || closed_) return;
    auto_trade_ = std::make_unique<AutoTradeModule>(host_, std::move(options));
}

void Panel::toggle_auto_trade() {
    if (!auto_trade_) return;
    AutoTradeModule& engine = *auto_trade_;
    if (auto_trade_var_->get()) {
        // Set before start(), which copies this setting into the engine's switch.
        engine.edit_config([](Json& c) { c["enabled"] = true; });
        // Each field is read just before it is handed over: one that does not
        // read ends the switch-on there.
        const auto take = [&engine](const char* key, const tk::IntVar& var) {
            // Read outside edit_config(), so the engine's lock is not held while Tk is asked or
            // when the read throws.
            const long long value = var.get();
            engine.edit_config([&](Json& c) { c[key] = value; });
        };
        take("interval", *interval_var_);
        take("min_confidence", *confidence_var_);
        take("max_daily_trades", *max_trades_var_);
        // Needed besides the setting: after an earlier switch-off the loop is still running,
        // start() returns at once, and this flag alone resumes the analysis.
        engine.set_auto_trade_enabled(true);
        engine.start();
        auto_trade_status_.configure(tk::opt("-text", "🟢 运行中"),
                                     tk::opt("-foreground", s_.colors.success));
        s_.add_chat_message("system", "🤖 自动交易已启动，开始分析行情...");
    } else {
        // Switching off clears the setting and the flag but does not call stop(). The thread
        // stays, sees the flag at its next pass and skips the analysis. Clearing the setting
        // matters too, because update_config() derives the flag from it.
        engine.edit_config([](Json& c) { c["enabled"] = false; });
        engine.set_auto_trade_enabled(false);
        auto_trade_status_.configure(tk::opt("-text", "🔴 已停止"), tk::opt("-foreground", s_.colors.danger));
        s_.add_chat_message("system", "🛑 自动交易已停止");
    }
}

void Panel::save_auto_trade_config() {
    if (!auto_trade_) return;
    // All three fields are read before the engine sees any of them. There is no enabled key here,
    // so saving keeps the stored on or off state.
    Json settings = Json::object();
    settings["interval"] = interval_var_->get();
    settings["min_confidence"] = confidence_var_->get();
    settings["max_daily_trades"] = max_trades_var_->get();
    auto_trade_->update_config(settings);
    s_.add_chat_message("system", "✓ 自动交易配置已保存");
}

void Panel::update_auto_trade_stats() {
    // One chain: a call between two ticks takes the pending one's place.
    if (stats_timer_) s_.timers().cancel(*stats_timer_);
    stats_timer_.reset();
    if (auto_trade_ && auto_trade_stats_)
        auto_trade_stats_.configure(tk::opt("-text", stats_text(auto_trade_->get_statistics())));
    // An error above ends the chain: the next refresh is armed only after the label is set.
    if (!closed_) stats_timer_ = s_.timers().after(kStatsRefreshMs, [this] { update_auto_trade_stats(); });
}

bool Panel::stats_refresh_pending() const {
    // An id can outlive its timer, so the timer list is asked as well.
    return stats_timer_ && s_.timers().pending(*stats_timer_);
}

void Panel::close_module() {
    // Set first, so that neither create_module() nor a later refresh can bring back what is being
    // ended.
    closed_ = true;
    // Timers are cancelled on the window thread only; elsewhere the id is just dropped.
    if (stats_timer_ && s_.interp.on_window_thread()) s_.timers().cancel(*stats_timer_);
    stats_timer_.reset();
    auto_trade_.reset();  // stops the engine and joins its threads
}

}  // namespace autotrade
