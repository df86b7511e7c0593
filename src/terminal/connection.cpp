// The link to the terminal: the connection panel, the log-in attempt on a
// worker thread, the disconnection and the status line.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "terminal/link.hpp"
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

namespace terminal {

Link::Link(services::Services& services, LinkPeers& peers) : s_(services), peers_(peers) {}

void Link::create_connection_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    auto frame = tk::make("labelframe", parent, "-text", "🔌 MT5连接", "-background", bg, "-foreground",
                          s_.colors.accent, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", services::pad(0, 10), "-padx", 5);

    conn_status_label_ = tk::make("label", frame, "-text", "● 未连接", "-background", bg, "-foreground",
                                  s_.colors.danger, "-font", s_.fonts.normal);
    conn_status_label_.pack("-side", "left", "-padx", services::pad(0, 20));

    connect_btn_ = tk::make("button", frame, "-text", "连接MT5", "-background", s_.colors.accent,
                            "-foreground", "white", "-font", s_.fonts.normal, "-cursor", "hand2", "-command",
                            tk::Callback{[this] { connect_mt5(); }});
    connect_btn_.pack("-side", "left", "-padx", 5);

    disconnect_btn_ = tk::make("button", frame, "-text", "断开连接", "-background", s_.colors.danger,
                               "-foreground", "white", "-font", s_.fonts.normal, "-cursor", "hand2",
                               "-command", tk::Callback{[this] { disconnect_mt5(); }}, "-state", "disabled");
    disconnect_btn_.pack("-side", "left", "-padx", 5);

    auto config_btn = tk::make("button", frame, "-text", "⚙ 配置", "-background", s_.colors.warning,
                               "-foreground", "white", "-font", s_.fonts.normal, "-cursor", "hand2",
                               "-command", tk::Callback{[this] { peers_.open_config(); }});
    config_btn.pack("-side", "right", "-padx", 5);
}

void Link::connect_mt5() {
    if (_connect_running.exchange(true)) return;
    try {
        s_.start_worker([this] {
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

void Link::do_connect() {
    std::uint64_t generation;
    {
        std::lock_guard link(_link_lock);
        generation = _link_generation;
    }

    // The values are copied once per call, so a settings save in between
    // reaches the next call whole.
    services::Login args = services::DEFAULT_CONFIG.login();
    if (!mt5::initialize(args.account, args.password, args.server)) {
        // Reported through a zero-delay timer armed on the window thread.
        std::weak_ptr<const bool> life = s_.window_life();
        s_.interp.dispatcher()->post([this, life] {
            if (life.expired() || !s_.running()) return;
            s_.timers().after(0, [this, life] {
                if (life.expired() || !s_.running()) return;
                update_connection_status(false, "MT5初始化失败");
            });
        });
        return;
    }

    args = services::DEFAULT_CONFIG.login();
    if (!mt5::login(args.account, args.password, args.server)) {
        std::string message = "登录失败: " + mt5::last_error().str();
        s_.safe_ui_update([this, message] { update_connection_status(false, message); });
        return;
    }

    // Held until the day baseline is complete: a refresh that sees the link
    // connected waits in the risk monitor and never reads the figures half-set.
    bool current = peers_.begin_session(
        [&] {
            std::lock_guard link(_link_lock);
            if (_link_generation != generation) {
                // A disconnect came after this attempt began: the trader wants
                // no link, so the one just opened is closed again.
                mt5::shutdown();
                return false;
            }
            mt5_connected_ = true;
            return true;
        },
        [this] { s_.safe_ui_update([this] { update_connection_status(true, "已连接"); }); });
    if (!current) return;

    s_.safe_ui_update([this] { peers_.refresh_risk_panel(); });
    s_.safe_ui_update([this] { peers_.refresh_account_info(); });
    s_.safe_ui_update([this] { peers_.refresh_positions_manual(); });
    s_.safe_ui_update([this] { peers_.set_order_buttons("normal"); });
}

void Link::disconnect_mt5() {
    peers_.stop_timers();
    try {
        {
            std::lock_guard link(_link_lock);
            ++_link_generation;
            mt5::shutdown();
            mt5_connected_ = false;
        }
        peers_.end_session();
        update_connection_status(false, "未连接");
        peers_.set_order_buttons("disabled");
    } catch (...) {
        // The views must keep refreshing whatever failed.
        peers_.start_timers();
        throw;
    }
    peers_.start_timers();
}

void Link::update_connection_status(bool connected, const std::string& message) {
    if (conn_status_label_)
        conn_status_label_.configure("-text", "● " + message, "-foreground",
                                     connected ? s_.colors.success : s_.colors.danger);
    set_state(connect_btn_, connected ? "disabled" : "normal");
    set_state(disconnect_btn_, connected ? "normal" : "disabled");
}

void Link::auto_connect() {
    services::LoginValues v = services::DEFAULT_CONFIG.login_values();
    if (truthy(v.account) && truthy(v.password)) connect_mt5();
}

}  // namespace terminal
