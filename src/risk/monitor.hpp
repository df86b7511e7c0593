#pragma once
// The risk monitor: the account and risk panels, the equity figures with
// their lock, the protective close-outs and the persisted indicators.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "risk/figures.hpp"
#include "services/config.hpp"
#include "services/window.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace risk {

// What the monitor asks of the rest of the window; wired by the app.
class Peers {
public:
    virtual ~Peers() = default;
    // Whether the window is logged in to the terminal; any thread.
    virtual bool mt5_connected() const = 0;
    // The close-all of the order desk: by hand (dialogs) or automatic.
    virtual void close_all_positions(bool auto_mode, const std::string& reason,
                                     const std::string& close_type) = 0;
    // Re-applies the live configuration to the order panel's fields; throws
    // on a value of the wrong kind (the refresh of the risk panel stops there).
    virtual void apply_order_defaults() = 0;
};

class Monitor {
public:
    // Builds the panel's variables from the built-in configuration; the
    // figures start from it too.
    Monitor(services::Services& services, Peers& peers);
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // ---- account panel and the account refresh (window thread) ----
    void create_account_panel(const tk::Widget& parent);
    void refresh_account_info();

    // ---- protective close-outs: true when the check fired (window thread) ----
    bool check_and_auto_close_safe(double current_equity, double max_dd_threshold, double daily_dd_threshold);
    bool check_and_profit_close(double current_equity, double daily_profit_pct, double profit_target);

    // ---- risk panel (window thread) ----
    void create_risk_panel(const tk::Widget& parent);
    // Re-applies the live configuration to the risk and order variables.
    void refresh_risk_panel();
    void update_auto_close_status();
    void update_auto_profit_status();
    // The auto-open switch has no panel: its status label is never built,
    // so the updater shows nothing.
    void update_auto_open_status();

    // ---- the settings save's values (window thread) ----
    // Each sets its variable; a switch then redraws its status label.
    void set_auto_close_enabled(bool on);
    void set_auto_open_enabled(bool on);
    void set_daily_profit_target(double percent);
    void set_auto_close_on_profit(bool on);
    void set_drawdown_thresholds(double max_percent, double daily_percent);

    // ---- persisted risk indicators ----
    // Any thread. true: the file was read; false: no file, or it failed.
    bool load_risk_indicators();
    // Window thread. Writes the figures only into a configuration file that exists.
    services::RiskSave save_risk_indicators();
    // Window thread: asks, then sets the peaks back to the equity at connection.
    void reset_risk_history();

    // ---- the log-in and the disconnection (any thread) ----
    // The connect step, under the monitor's lock from first to last:
    // `mark_connected` marks the link connected (false: the attempt is
    // void, nothing changes, false is returned); then the latches clear,
    // `announce` runs (the status line is queued) and, when the terminal
    // gives the account, its equity becomes the baseline (initial equity,
    // the stored indicators, the day's figures). A refresh that sees the
    // link connected waits for the baseline and never reads it half-set.
    bool begin_session(const std::function<bool()>& mark_connected, const std::function<void()>& announce);
    // A disconnection re-arms the drawdown close-out.
    void end_session();

    // ---- the figures, under the monitor's lock (any thread) ----
    Figures figures() const;
    // The four figures the configuration file keeps, and whether a log-in of
    // this run has given the account and set them: read together.
    struct Persisted {
        services::RiskFigures figures;
        bool set_by_connect = false;
    };
    Persisted persisted_figures() const;

    // ---- test seams: the program never calls these ----
    // Changes the figures in place under the lock.
    template <class Change>
    void update_figures_for_test(Change&& change) {
        std::lock_guard lk(_update_lock);
        change(f_);
    }
    // Holds the lock while the guard lives (a connect step that must wait);
    // with try_to_lock only when it is free, which owns_lock() tells.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold_lock_for_test() const {
        return std::unique_lock(_update_lock);
    }
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold_lock_for_test(std::try_to_lock_t) const {
        return std::unique_lock(_update_lock, std::try_to_lock);
    }

    // ---- variables and widgets (window thread) ----
    const tk::DoubleVar& max_drawdown() const { return *max_drawdown_; }
    const tk::DoubleVar& daily_drawdown() const { return *daily_drawdown_; }
    const tk::BoolVar& auto_close_enabled() const { return *auto_close_enabled_; }
    const tk::DoubleVar& daily_profit_target() const { return *daily_profit_target_; }
    const tk::BoolVar& auto_close_on_profit() const { return *auto_close_on_profit_; }
    const tk::BoolVar& auto_open_enabled() const { return *auto_open_enabled_; }
    const tk::Widget& account_left_text() const { return account_left_text_; }
    const tk::Widget& account_right_text() const { return account_right_text_; }
    const tk::Widget& max_dd_label() const { return max_dd_label_; }
    const tk::Widget& daily_dd_spin() const { return daily_dd_spin_; }
    const tk::Widget& auto_close_check() const { return auto_close_check_; }
    const tk::Widget& auto_close_status() const { return auto_close_status_; }
    const tk::Widget& profit_target_spin() const { return profit_target_spin_; }
    const tk::Widget& auto_profit_check() const { return auto_profit_check_; }
    const tk::Widget& auto_profit_status() const { return auto_profit_status_; }
    const tk::Widget& auto_open_status() const { return auto_open_status_; }
    const tk::Widget& close_all_btn() const { return close_all_btn_; }

private:
    bool load_risk_indicators_locked();

    services::Services& s_;
    Peers& peers_;
    mutable std::recursive_mutex _update_lock;
    Figures f_;                    // under _update_lock
    bool set_by_connect_ = false;  // under _update_lock

    std::unique_ptr<tk::DoubleVar> max_drawdown_;
    std::unique_ptr<tk::DoubleVar> daily_drawdown_;
    std::unique_ptr<tk::BoolVar> auto_close_enabled_;
    std::unique_ptr<tk::DoubleVar> daily_profit_target_;
    std::unique_ptr<tk::BoolVar> auto_close_on_profit_;
    std::unique_ptr<tk::BoolVar> auto_open_enabled_;

    tk::Widget account_left_text_;
    tk::Widget account_right_text_;
    tk::Widget max_dd_label_;
    tk::Widget daily_dd_spin_;
    tk::Widget auto_close_check_;
    tk::Widget auto_close_status_;
    tk::Widget profit_target_spin_;
    tk::Widget auto_profit_check_;
    tk::Widget auto_profit_status_;
    tk::Widget auto_open_status_;  // no panel builds it
    tk::Widget close_all_btn_;
};

}  // namespace risk
