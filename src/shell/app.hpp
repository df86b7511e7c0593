#pragma once
// MT5TradingApp: the main window. It owns the window's services and every
// subsystem, builds them in order and wires the calls between them; nothing
// below it knows it. It holds the window's services whole (services::Window,
// with the controls of the window's life); a subsystem takes the narrower
// services::Services& for what the window lends (interpreter, root, colours,
// fonts, message log, UI queue, workers) and a small peer interface of its
// own for what it needs of the others, which this class implements by
// forwarding to their owners.
#include <memory>
#include <string>

#include "assistant/assistant.hpp"
#include "autotrade/panel.hpp"
#include "orders/desk.hpp"
#include "risk/monitor.hpp"
#include "services/safe_timer.hpp"
#include "services/window.hpp"
#include "settings/dialog.hpp"
#include "shell/engine_host.hpp"
#include "terminal/link.hpp"
#include "terminal/market_view.hpp"
#include "tk/interp.hpp"

class MT5TradingApp : private terminal::LinkPeers,
                      private terminal::MarketPeers,
                      private orders::DeskPeers,
                      private risk::Peers,
                      private assistant::Peers,
                      private settings::Peers {
public:
    // Builds the whole window on the calling thread, which becomes the window
    // thread. The root is Tk's main window "." or, when `root_path` names
    // another path, a new top-level created there (tests build one per case).
    explicit MT5TradingApp(tk::Interp& in, std::string root_path = ".");
    // Stops the timers, joins the worker threads and destroys the window,
    // whose bindings call back into the subsystems (tests; the program never
    // destroys its window object).
    ~MT5TradingApp() override;
    MT5TradingApp(const MT5TradingApp&) = delete;
    MT5TradingApp& operator=(const MT5TradingApp&) = delete;

    void run();
    void on_closing();

    // ---- construction ----
    void load_config();
    void create_widgets();

    // ---- timers ----
    void start_timers() override;
    void stop_timers() override;
    void safe_refresh_data();
    void safe_refresh_quote();

    // ---- the parts ----
    services::Window& services() { return services_; }
    terminal::Link& link() { return link_; }
    terminal::MarketView& market() { return market_; }
    orders::Desk& desk() { return desk_; }
    risk::Monitor& risk() { return risk_; }
    assistant::Assistant& assistant() { return assistant_; }
    autotrade::Panel& auto_trade_panel() { return auto_trade_panel_; }
    settings::Dialog& settings() { return settings_; }
    // All of the window the auto-trading engine may use.
    shell::EngineHost& engine_host() { return engine_host_; }
    services::SafeTimer& data_refresh_timer() { return *data_refresh_timer_; }
    services::SafeTimer& quote_refresh_timer() { return *quote_refresh_timer_; }

private:
    // terminal::LinkPeers
    void open_config() override { settings_.open_config(); }
    bool begin_session(const std::function<bool()>& mark_connected,
                       const std::function<void()>& announce) override {
        return risk_.begin_session(mark_connected, announce);
    }
    void end_session() override { risk_.end_session(); }
    void refresh_risk_panel() override { risk_.refresh_risk_panel(); }
    void refresh_account_info() override { risk_.refresh_account_info(); }
    void refresh_positions_manual() override { market_.refresh_positions_manual(); }
    void set_order_buttons(const char* state) override { desk_.set_order_buttons(state); }
    // terminal::MarketPeers
    void close_selected_position() override { desk_.close_selected_position(); }
    void modify_position() override { desk_.modify_position(); }
    // orders::DeskPeers, risk::Peers, assistant::Peers
    bool mt5_connected() const override { return link_.mt5_connected(); }
    std::string current_symbol() const override { return market_.current_symbol(); }
    void set_current_symbol(const std::string& symbol) override { market_.set_current_symbol(symbol); }
    std::string current_symbol_variable() const override { return market_.current_symbol_variable(); }
    std::optional<std::uint64_t> selected_ticket() const override { return market_.selected_ticket(); }
    void clear_selected_ticket() override { market_.set_selected_ticket(std::nullopt); }
    orders::RefreshPause pause_refresh() override {
        return std::make_shared<terminal::MarketView::RefreshPause>(market_.pause_refresh());
    }
    void trade_happened() override;
    void close_all_positions(bool auto_mode, const std::string& reason,
                             const std::string& close_type) override {
        desk_.close_all_positions(auto_mode, reason, close_type);
    }
    void apply_order_defaults() override { desk_.apply_order_defaults(); }
    // settings::Peers
    settings::RiskCarry risk_carry() const override;
    void set_order_defaults(const std::string& symbol, double lots, long long sl, long long tp) override {
        desk_.set_order_defaults(symbol, lots, sl, tp);
    }
    void show_current_symbol() override { market_.show_current_symbol(); }
    void set_auto_close_enabled(bool on) override { risk_.set_auto_close_enabled(on); }
    void set_auto_open_enabled(bool on) override { risk_.set_auto_open_enabled(on); }
    void set_daily_profit_target(double percent) override { risk_.set_daily_profit_target(percent); }
    void set_auto_close_on_profit(bool on) override { risk_.set_auto_close_on_profit(on); }
    void set_drawdown_thresholds(double max_percent, double daily_percent) override {
        risk_.set_drawdown_thresholds(max_percent, daily_percent);
    }

    // In order of construction: the services first, the subsystems after
    // (their variables, in the order the window has always made them).
    services::Window services_;
    terminal::Link link_;
    terminal::MarketView market_;
    orders::Desk desk_;
    risk::Monitor risk_;
    assistant::Assistant assistant_;
    shell::EngineHost engine_host_;
    autotrade::Panel auto_trade_panel_;
    settings::Dialog settings_;
    std::unique_ptr<services::SafeTimer> data_refresh_timer_;
    std::unique_ptr<services::SafeTimer> quote_refresh_timer_;
};

// The program's entry: one window, its event loop; returns the exit code.
int start_main_app();
