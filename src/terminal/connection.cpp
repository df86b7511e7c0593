// The link to the terminal: the connection panel, the log-in attempt on a
// worker thread, the disconnection and the status line.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "tk/dispatcher.hpp"

namespace {

// Python-like truth of a configuration value.
bool truthy(const nlohmann::ordered_json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

void set_state(const tk::Widget& w, const char* state) {
    if (w) w.configure("-state", state);
}

}  // namespace

void MT5TradingApp::create_connection_panel(const tk::Widget& parent) {
    const std::string& bg = colors["bg"];
    auto frame = tk::make("labelframe", parent, "-text", "🔌 MT5连接", "-background", bg, "-foreground",
                          colors["accent"], "-font", fonts["title"], "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", tk::Obj::list({tk::to_obj(0), tk::to_obj(10)}), "-padx", 5);

    conn_status_label = tk::make("label", frame, "-text", "● 未连接", "-background", bg, "-foreground",
                                 colors["danger"], "-font", fonts["normal"]);
    conn_status_label.pack("-side", "left", "-padx", tk::Obj::list({tk::to_obj(0), tk::to_obj(20)}));

    connect_btn = tk::make("button", frame, "-text", "连接MT5", "-background", colors["accent"],
                           "-foreground", "white", "-font", fonts["normal"], "-cursor", "hand2", "-command",
                           tk::Callback{[this] { connect_mt5(); }});
    connect_btn.pack("-side", "left", "-padx", 5);

    disconnect_btn = tk::make("button", frame, "-text", "断开连接", "-background", colors["danger"],
                              "-foreground", "white", "-font", fonts["normal"], "-cursor", "hand2",
                              "-command", tk::Callback{[this] { disconnect_mt5(); }}, "-state", "disabled");
    disconnect_btn.pack("-side", "left", "-padx", 5);

    auto config_btn = tk::make("button", frame, "-text", "⚙ 配置", "-background", colors["warning"],
                               "-foreground", "white", "-font", fonts["normal"], "-cursor", "hand2",
                               "-command", tk::Callback{[this] { open_config(); }});
    config_btn.pack("-side", "right", "-padx", 5);
}

void MT5TradingApp::connect_mt5() {
    if (_connect_running.exchange(true)) return;
    try {
        start_worker([this] {
            // Cleared however the attempt ends, so the next request may start one.
            struct Done {
                std::atomic<bool>& running;
                ~Done() { running = false; }
            } done{_connect_running};
            do_connect();
        });
    } catch (...) {
        _connect_running = false;
        throw;
    }
}

void MT5TradingApp::do_connect() {
    std::uint64_t generation;
    {
        std::lock_guard link(_link_lock);
        generation = _link_generation;
    }

    // The values are copied once per call, so a settings save in between
    // reaches the next call whole.
    shell::Login args = shell::DEFAULT_CONFIG.login();
    if (!mt5::initialize(args.account, args.password, args.server)) {
        // Reported through a zero-delay timer armed on the window thread.
        std::weak_ptr<const bool> life = _window_life;
        interp.dispatcher()->post([this, life] {
            if (life.expired() || !_running) return;
            timers->after(0, [this, life] {
                if (life.expired() || !_running) return;
                update_connection_status(false, "MT5初始化失败");
            });
        });
        return;
    }

    args = shell::DEFAULT_CONFIG.login();
    if (!mt5::login(args.account, args.password, args.server)) {
        std::string message = "登录失败: " + mt5::last_error().str();
        safe_ui_update([this, message] { update_connection_status(false, message); });
        return;
    }

    {
        // Held until the day baseline is complete: a refresh that sees the link
        // connected waits here and never reads the figures half-set.
        std::lock_guard lk(_update_lock);
        {
            std::lock_guard link(_link_lock);
            if (_link_generation != generation) {
                // A disconnect came after this attempt began: the trader wants
                // no link, so the one just opened is closed again.
                mt5::shutdown();
                return;
            }
            mt5_connected = true;
        }
        auto_close_triggered = false;
        auto_profit_close_triggered = false;
        safe_ui_update([this] { update_connection_status(true, "已连接"); });

        if (std::optional<mt5::AccountInfo> account = mt5::account_info()) {
            const double equity = account->equity;
            initial_equity = equity;
            load_risk_indicators();
            const base::Date today = base::today();
            if (!is_same_day(last_date, today)) {
                daily_peak_equity = equity;
                daily_max_drawdown = 0;
                daily_start_equity = equity;
                last_date = today;
            } else {
                daily_peak_equity = std::max(daily_peak_equity, equity);
                if (daily_start_equity == 0) daily_start_equity = equity;
            }
        }
    }

    safe_ui_update([this] { refresh_risk_panel(); });
    safe_ui_update([this] { refresh_account_info(); });
    safe_ui_update([this] { refresh_positions_manual(); });
    safe_ui_update([this] { set_state(buy_btn, "normal"); });
    safe_ui_update([this] { set_state(sell_btn, "normal"); });
}

void MT5TradingApp::disconnect_mt5() {
    stop_timers();
    try {
        {
            std::lock_guard link(_link_lock);
            ++_link_generation;
            mt5::shutdown();
            mt5_connected = false;
        }
        {
            std::lock_guard lk(_update_lock);
            auto_close_triggered = false;
        }
        update_connection_status(false, "未连接");
        set_state(buy_btn, "disabled");
        set_state(sell_btn, "disabled");
    } catch (...) {
        // The views must keep refreshing whatever failed.
        start_timers();
        throw;
    }
    start_timers();
}

void MT5TradingApp::update_connection_status(bool connected, const std::string& message) {
    if (conn_status_label)
        conn_status_label.configure("-text", "● " + message, "-foreground",
                                    connected ? colors["success"] : colors["danger"]);
    set_state(connect_btn, connected ? "disabled" : "normal");
    set_state(disconnect_btn, connected ? "normal" : "disabled");
}

void MT5TradingApp::auto_connect() {
    shell::LoginValues v = shell::DEFAULT_CONFIG.login_values();
    if (truthy(v.account) && truthy(v.password)) connect_mt5();
}
