#include "shell/app.hpp"

#include "assistant/ema/chart.hpp"
#include "base/console.hpp"
#include "dashscope/dashscope.hpp"
#include "mt5/mt5.hpp"
#include "services/config.hpp"
#include "services/task_queue.hpp"
#include "tk/theme.hpp"

MT5TradingApp::MT5TradingApp(tk::Interp& in, std::string root_path)
    : services_(in, root_path),  // flags, the root, colours and fonts
      link_(services_, *this),   // the state variables, in their order
      market_(services_, link_, *this),
      desk_(services_, *this),
      risk_(services_, *this),
      assistant_(services_, *this),
      engine_host_(services_, link_, market_, desk_),
      auto_trade_panel_(services_, engine_host_),
      settings_(services_, *this) {
    tk::wm::title(services_.root, "VelmarinAI智能交易系统(MT5通义千问版)");
    tk::wm::geometry(services_.root, "1400x900");
    tk::wm::minsize(services_.root, 1000, 700);
    services_.root.configure("-background", services_.colors.bg);
    load_config();
    risk_.load_risk_indicators();
    create_widgets();
    services_.start_ui_queue(15);
    data_refresh_timer_ =
        std::make_unique<services::SafeTimer>(services_.root, 2000, [this] { safe_refresh_data(); });
    quote_refresh_timer_ =
        std::make_unique<services::SafeTimer>(services_.root, 1000, [this] { safe_refresh_quote(); });
    start_timers();
    risk_.refresh_risk_panel();
    auto_trade_panel_.create_module();
    auto_trade_panel_.update_auto_trade_stats();
}

MT5TradingApp::~MT5TradingApp() {
    services_.begin_closing();
    if (data_refresh_timer_) data_refresh_timer_->stop();
    if (quote_refresh_timer_) quote_refresh_timer_->stop();
    // The engine's reads of the window give up now; then its threads end.
    auto_trade_panel_.close_module();
    // Worker threads use the subsystems, which go before the services.
    services_.join_worker_threads();
    if (services_.root_alive() && services_.root.exists()) services_.destroy_root();
}

void MT5TradingApp::run() {
    tk::wm::protocol(services_.root, "WM_DELETE_WINDOW", [this] { on_closing(); });
    while (services_.root_alive() && !services_.interp.quit_requested()) services_.interp.do_one_event(true);
}

void MT5TradingApp::on_closing() {
    // Only a save that wrote the file is reported as one.
    if (risk_.save_risk_indicators() == services::RiskSave::written)
        services_.add_chat_message("system", "💾 风控指标已保存");
    services_.begin_closing();
    stop_timers();
    // After begin_closing, so that an engine read waiting on this thread
    // gives up instead of holding the join; before the terminal goes.
    auto_trade_panel_.close_module();
    if (link_.mt5_connected()) {
        // A terminal that fails to let go must not keep the window open.
        try {
            mt5::shutdown();
        } catch (const std::exception& e) {
            base::console_line(std::string("MT5关闭错误: ") + e.what());
        }
    }
    services_.destroy_root();
}

void MT5TradingApp::load_config() {
    // Model requests pass no key of their own: the client's process-wide one
    // is set from the configuration here and by the settings save.
    services::set_model_api_key_hook([](const std::string& key) { dashscope::set_api_key(key); });
    services::load_config();
}

void MT5TradingApp::start_timers() {
    data_refresh_timer_->start();
    quote_refresh_timer_->start();
}

void MT5TradingApp::stop_timers() {
    data_refresh_timer_->stop();
    quote_refresh_timer_->stop();
}

void MT5TradingApp::safe_refresh_data() {
    if (!services_.running() || !link_.mt5_connected()) return;
    risk_.refresh_account_info();
    market_.refresh_positions();
}

void MT5TradingApp::safe_refresh_quote() {
    if (!services_.running() || !link_.mt5_connected()) return;
    market_.refresh_quote();
}

settings::RiskCarry MT5TradingApp::risk_carry() const {
    // The figures and the mark of a log-in change together: read in one go.
    const risk::Monitor::Persisted p = risk_.persisted_figures();
    return {p.figures, p.set_by_connect};
}

void MT5TradingApp::trade_happened() {
    market_.refresh_positions_manual();
    risk_.refresh_account_info();
}

int start_main_app() {
    std::unique_ptr<tk::Interp> in;
    try {
        in = std::make_unique<tk::Interp>("velmarin");
    } catch (const tk::Error& e) {
        base::console_line(std::string("无法创建主窗口: ") + e.what());
        return 1;
    }
    tk::apply_dark_theme(*in);
    // The EMA chart's fonts, chosen once before the main window is built.
    ema::setup_chinese_font(*in);
    MT5TradingApp* app = nullptr;
    try {
        // Never destroyed: worker threads that are still running at exit may reach it.
        app = new MT5TradingApp(*in);
    } catch (const std::exception& e) {
        base::console_line(std::string("无法创建主窗口: ") + e.what());
        in.release();
        return 1;
    }
    app->run();
    int code = in->exit_code();
    in.release();  // likewise kept for the threads; the process ends next
    return code;
}
