#include "shell/app.hpp"

#include <cstdio>

#include "autotrade/auto_trade_module.hpp"
#include "base/console.hpp"
#include "mt5/mt5.hpp"
#include "shell/config.hpp"
#include "shell/safe_timer.hpp"
#include "shell/task_queue.hpp"
#include "tk/theme.hpp"

bool is_same_day(const TradingDay& day, const base::Date& date) {
    const auto* d = std::get_if<base::Date>(&day);
    return d && *d == date;
}

MT5TradingApp::MT5TradingApp(tk::Interp& in, std::string root_path) : interp(in) {
    running = true;                       // 1
    ui_task_queue.reset();                // 2
    _running = true;                      // 3
    _refresh_enabled = true;              // 4
    /* _update_lock exists */             // 5
    mt5_connected = false;                // 6
    auto_close_triggered = false;         // 7
    auto_profit_close_triggered = false;  // 8
    window_thread_ = std::this_thread::get_id();
    if (root_path != ".") interp.call("toplevel", root_path);  // 9
    root = tk::Widget(interp, root_path);
    root_alive_ = true;
    // run() ends when the root goes, however it was destroyed.
    root.bind("<Destroy>", {"%W"}, [this](const tk::Args& a) {
        if (a.str(0) == root.path()) root_alive_ = false;
    });
    timers = std::make_unique<tk::Timers>(interp);
    tk::wm::title(root, "VelmarinAI智能交易系统(MT5通义千问版)");        // 10
    tk::wm::geometry(root, "1400x900");                                  // 11
    tk::wm::minsize(root, 1000, 700);                                    // 12
    root.configure("-background", "#1e1e1e");                            // 13
    setup_styles();                                                      // 14
    init_variables();                                                    // 15
    load_config();                                                       // 16
    load_risk_indicators();                                              // 17
    create_widgets();                                                    // 18
    ui_task_queue = std::make_unique<shell::ThreadSafeQueue>(root, 15);  // 19
    data_refresh_timer =
        std::make_unique<shell::SafeTimer>(root, 2000, [this] { safe_refresh_data(); });  // 20
    quote_refresh_timer =
        std::make_unique<shell::SafeTimer>(root, 1000, [this] { safe_refresh_quote(); });  // 21
    start_timers();                                                                        // 22
    refresh_risk_panel();                                                                  // 23
    auto_trade = make_auto_trade_module();                                                 // 24
    update_auto_trade_stats();                                                             // 25
}

MT5TradingApp::~MT5TradingApp() {
    _running = false;
    if (data_refresh_timer) data_refresh_timer->stop();
    if (quote_refresh_timer) quote_refresh_timer->stop();
    join_worker_threads();
    // The window goes with the object: its bindings and commands call back
    // into it, so none may outlive it.
    if (root_alive_ && root.exists()) root.destroy();
    root_alive_ = false;
}

void MT5TradingApp::run() {
    tk::wm::protocol(root, "WM_DELETE_WINDOW", [this] { on_closing(); });
    while (root_alive_ && !interp.quit_requested()) interp.do_one_event(true);
}

void MT5TradingApp::on_closing() {
    // Only a save that wrote the file is reported as one.
    if (save_risk_indicators() == std::optional<bool>(true)) add_chat_message("system", "💾 风控指标已保存");
    _running = false;
    stop_timers();
    if (mt5_connected) {
        // A terminal that fails to let go must not keep the window open.
        try {
            mt5::shutdown();
        } catch (const std::exception& e) {
            base::console_line(std::string("MT5关闭错误: ") + e.what());
        }
    }
    root_alive_ = false;
    root.destroy();
}

void MT5TradingApp::setup_styles() {
    colors.add("bg", "#1e1e1e");
    colors.add("fg", "#d4d4d4");
    colors.add("accent", "#007acc");
    colors.add("success", "#4ec9b0");
    colors.add("danger", "#f48771");
    colors.add("warning", "#ce9178");
    colors.add("info", "#9cdcfe");
    colors.add("buy", "#4ec9b0");
    colors.add("sell", "#f48771");
    fonts.add("title", tk::Obj::list({tk::to_obj("Microsoft YaHei"), tk::to_obj(10), tk::to_obj("bold")}));
    fonts.add("normal", tk::Obj::list({tk::to_obj("Microsoft YaHei"), tk::to_obj(9)}));
    fonts.add("small", tk::Obj::list({tk::to_obj("Microsoft YaHei"), tk::to_obj(8)}));
    fonts.add("mono", tk::Obj::list({tk::to_obj("Consolas"), tk::to_obj(9)}));
}

void MT5TradingApp::init_variables() {
    const auto& cfg = shell::DEFAULT_CONFIG;
    namespace keys = shell::keys;
    current_symbol = std::make_unique<tk::StringVar>(interp, cfg.get(keys::default_symbol));
    volume = std::make_unique<tk::DoubleVar>(interp, cfg.get(keys::default_volume));
    sl_points = std::make_unique<tk::IntVar>(interp, cfg.get(keys::default_sl));
    tp_points = std::make_unique<tk::IntVar>(interp, cfg.get(keys::default_tp));
    max_drawdown = std::make_unique<tk::DoubleVar>(interp, cfg.get(keys::default_MaxDD) * 100);
    daily_drawdown = std::make_unique<tk::DoubleVar>(interp, cfg.get(keys::default_DailyDD) * 100);
    auto_close_enabled = std::make_unique<tk::BoolVar>(interp, cfg.get(keys::default_autoCloseAll));
    daily_profit_target = std::make_unique<tk::DoubleVar>(interp, cfg.get(keys::default_DailyProfitTarget));
    auto_close_on_profit = std::make_unique<tk::BoolVar>(interp, cfg.get(keys::default_autoCloseOnProfit));

    historical_max_drawdown = cfg.get(keys::historical_max_drawdown);
    historical_peak_equity = cfg.get(keys::historical_peak_equity);
    daily_peak_equity = 0.0;
    daily_max_drawdown = 0.0;
    daily_start_equity = 0;
    daily_max_profit_pct = 0;
    last_date = cfg.get(keys::last_save_time);
    initial_equity = 0;

    conn_status_label = {};
    connect_btn = {};
    disconnect_btn = {};
    buy_btn = {};
    sell_btn = {};
    account_left_text = {};
    account_right_text = {};
    quote_text = {};
    positions_tree = {};
    selected_ticket.reset();
    chat_display = {};
    chat_input = {};
    max_dd_label = {};
    daily_dd_spin = {};
    auto_close_status = {};
    auto_profit_status = {};
}

void MT5TradingApp::load_config() {
    shell::load_config();
}

void MT5TradingApp::start_timers() {
    data_refresh_timer->start();
    quote_refresh_timer->start();
}

void MT5TradingApp::stop_timers() {
    data_refresh_timer->stop();
    quote_refresh_timer->stop();
}

void MT5TradingApp::safe_refresh_data() {
    if (!_running || !mt5_connected) return;
    refresh_account_info();
    refresh_positions();
}

void MT5TradingApp::safe_refresh_quote() {
    if (!_running || !mt5_connected) return;
    refresh_quote();
}

void MT5TradingApp::safe_ui_update(std::function<void()> fn) {
    if (!_running || !root_alive_ || !ui_task_queue) return;
    ui_task_queue->put(std::move(fn));
}

namespace {

// Entries from other threads that reach the queue one after another share a
// task, up to this many: a burst is written in few passes, and a pass of 15
// such tasks still takes only about 10 ms.
constexpr std::size_t kLogEntriesPerTask = 12;

struct ForwardedEntries {
    MT5TradingApp* app;
    std::vector<std::pair<std::string, std::string>> entries;
    void operator()() const {
        for (const auto& [sender, message] : entries) app->add_chat_message(sender, message);
    }
};

}  // namespace

void MT5TradingApp::add_chat_message(const std::string& sender, const std::string& message) {
    if (!on_window_thread()) {
        if (!_running || !root_alive_ || !ui_task_queue) return;
        ui_task_queue->put_or_join(
            [&](std::function<void()>& newest) {
                auto* batch = newest.target<ForwardedEntries>();
                if (!batch || batch->app != this || batch->entries.size() >= kLogEntriesPerTask) return false;
                batch->entries.emplace_back(sender, message);
                return true;
            },
            ForwardedEntries{this, {{sender, message}}});
        return;
    }
    if (!chat_display) return;
    try {
        // Asked for before the text changes, so that the scroll comes ahead of
        // the redraw that the change schedules.
        scroll_chat_to_end();
        chat_display.configure("-state", "normal");
        std::string time = base::time_text();
        if (sender == "user") {
            chat_display.call("insert", "end", "[" + time + "] 我:\n", "user_time");
            chat_display.call("insert", "end", "  " + message + "\n\n", "user_msg");
        } else if (sender == "ai") {
            chat_display.call("insert", "end", "[" + time + "] 🤖 AI:\n", "ai_time");
            chat_display.call("insert", "end", "  " + message + "\n\n", "ai_msg");
        } else if (sender == "system") {
            chat_display.call("insert", "end", "[" + time + "] 📌 " + message + "\n\n", "system_msg");
        }
        chat_display.call("tag", "configure", "user_time", "-foreground", colors["info"]);
        chat_display.call("tag", "configure", "user_msg", "-foreground", colors["fg"]);
        chat_display.call("tag", "configure", "ai_time", "-foreground", colors["success"]);
        chat_display.call("tag", "configure", "ai_msg", "-foreground", colors["success"]);
        chat_display.call("tag", "configure", "system_msg", "-foreground", colors["warning"]);
        chat_display.configure("-state", "disabled");
    } catch (const std::exception& e) {
        base::console_line(std::string("添加聊天消息错误: ") + e.what());
        // The trader must not be left typing into the log.
        try {
            if (chat_display.exists()) chat_display.configure("-state", "disabled");
        } catch (const std::exception&) {
        }
    }
}

void MT5TradingApp::scroll_chat_to_end() {
    // `see end` costs about 1 ms at 10,000 lines: one per burst, before the redraw.
    if (!chat_scroll_ || chat_scroll_->path() != chat_display.path())
        chat_scroll_ = std::make_unique<tk::LogText>(chat_display);
    chat_scroll_->see_end_soon();
}

void MT5TradingApp::join_worker_threads() {
    std::vector<Worker> workers;
    {
        std::lock_guard lk(threads_lock_);
        workers.swap(worker_threads_);
    }
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
}

void MT5TradingApp::start_worker(std::function<void()> body) {
    std::lock_guard lk(threads_lock_);
    // Reap the threads that have finished.
    std::erase_if(worker_threads_, [](Worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([body = std::move(body), done] {
        try {
            body();
        } catch (const std::exception& e) {
            base::console_line(std::string("Exception in thread: ") + e.what());
        } catch (...) {
            base::console_line("Exception in thread: unknown error");
        }
        done->store(true);
    });
    worker_threads_.push_back(Worker{std::move(t), std::move(done)});
}

std::size_t MT5TradingApp::workers_running() {
    std::lock_guard lk(threads_lock_);
    std::size_t n = 0;
    for (const auto& w : worker_threads_)
        if (!w.done->load()) ++n;
    return n;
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
