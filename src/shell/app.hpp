#pragma once
// MT5TradingApp: the one main window. Every panel, Tk variable, timer, flag
// and figure is an attribute of it. The shell declares the frame here; each
// subsystem declares its own methods and attributes in its own folder's
// members file, included into the class body below, and defines them there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "assistant/model_requests.hpp"
#include "base/clock.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/log_text.hpp"
#include "tk/widgets/treeview.hpp"

namespace autotrade {
class AutoTradeModule;
}

namespace shell {
class SafeTimer;
class ThreadSafeQueue;
}  // namespace shell

// A colour or font table: keys in their order of creation.
template <class V>
class StyleTable {
public:
    void add(std::string key, V value) { entries_.emplace_back(std::move(key), std::move(value)); }
    const V& operator[](const std::string& key) const;
    const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, V>> entries_;
};

// The trading day of the daily figures: a calendar date once one is stored,
// a text before that. A text never equals a date.
using TradingDay = std::variant<std::string, base::Date>;
bool is_same_day(const TradingDay& day, const base::Date& date);

class MT5TradingApp {
public:
    // Builds the whole window on the calling thread, which becomes the window
    // thread. The root is Tk's main window "." or, when `root_path` names
    // another path, a new top-level created there (tests build one per case).
    explicit MT5TradingApp(tk::Interp& in, std::string root_path = ".");
    // Stops the timers, joins the worker threads and destroys the window,
    // whose bindings call back into this object (tests; the program never
    // destroys its window object).
    ~MT5TradingApp();
    MT5TradingApp(const MT5TradingApp&) = delete;
    MT5TradingApp& operator=(const MT5TradingApp&) = delete;

    void run();
    void on_closing();

    // ---- construction ----
    void setup_styles();
    void init_variables();
    void load_config();
    void create_widgets();

    // ---- timers ----
    void start_timers();
    void stop_timers();
    void safe_refresh_data();
    void safe_refresh_quote();

    // ---- UI task queue and message log ----
    // Queues `fn` for the window thread while the window is live; any thread.
    void safe_ui_update(std::function<void()> fn);
    // Any thread: off the window thread the call is forwarded through the
    // queue (entries that follow one another there share a task).
    void add_chat_message(const std::string& sender, const std::string& message);
    bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }

    // Runs `body` on a background thread; an exception that escapes it is
    // reported on the console. The window joins these threads only when it
    // is destroyed, which the program itself never does.
    void start_worker(std::function<void()> body);
    // Worker threads that have not finished yet.
    std::size_t workers_running();

    // ---- attributes set by the constructor ----
    std::atomic<bool> running{false};
    std::unique_ptr<shell::ThreadSafeQueue> ui_task_queue;
    std::atomic<bool> _running{false};
    std::atomic<bool> _refresh_enabled{false};
    std::recursive_mutex _update_lock;
    std::atomic<bool> mt5_connected{false};
    // Latches and figures are read and written under _update_lock.
    bool auto_close_triggered = false;
    bool auto_profit_close_triggered = false;
    tk::Interp& interp;
    tk::Widget root;
    std::unique_ptr<shell::SafeTimer> data_refresh_timer;
    std::unique_ptr<shell::SafeTimer> quote_refresh_timer;
    std::unique_ptr<autotrade::AutoTradeModule> auto_trade;

    // ---- colours, fonts ----
    StyleTable<std::string> colors;
    StyleTable<tk::Obj> fonts;

    // ---- state variables (window thread) ----
    std::unique_ptr<tk::StringVar> current_symbol;
    std::unique_ptr<tk::DoubleVar> volume;
    std::unique_ptr<tk::IntVar> sl_points;
    std::unique_ptr<tk::IntVar> tp_points;
    std::unique_ptr<tk::DoubleVar> max_drawdown;
    std::unique_ptr<tk::DoubleVar> daily_drawdown;
    std::unique_ptr<tk::BoolVar> auto_close_enabled;
    std::unique_ptr<tk::DoubleVar> daily_profit_target;
    std::unique_ptr<tk::BoolVar> auto_close_on_profit;

    // ---- equity figures (under _update_lock) ----
    double historical_max_drawdown = 0.0;
    double historical_peak_equity = 0.0;
    double daily_peak_equity = 0.0;
    double daily_max_drawdown = 0.0;
    double daily_start_equity = 0.0;
    double daily_max_profit_pct = 0.0;
    TradingDay last_date;
    double initial_equity = 0.0;

    // ---- widget slots (an empty handle holds no value) ----
    tk::Widget conn_status_label;
    tk::Widget connect_btn;
    tk::Widget disconnect_btn;
    tk::Widget buy_btn;
    tk::Widget sell_btn;
    tk::Widget account_left_text;
    tk::Widget account_right_text;
    tk::Widget quote_text;
    tk::Treeview positions_tree;
    std::optional<std::uint64_t> selected_ticket;
    tk::Widget chat_display;
    tk::Widget chat_input;
    tk::Widget max_dd_label;
    tk::Widget daily_dd_spin;
    tk::Widget auto_close_status;
    tk::Widget auto_profit_status;

    // ---- subsystems: each folder's own methods and attributes ----
#include "terminal/app_members.inc"
#include "orders/app_members.inc"
#include "risk/app_members.inc"
#include "assistant/app_members.inc"
#include "autotrade/app_members.inc"
#include "settings/app_members.inc"

    // One-shot timers of the window (the statistics re-arm, the zero-delay
    // hand-over of a failed initialisation); cancelled with the window.
    std::unique_ptr<tk::Timers> timers;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void scroll_chat_to_end();
    void join_worker_threads();
    std::unique_ptr<autotrade::AutoTradeModule> make_auto_trade_module();

    std::thread::id window_thread_;
    std::atomic<bool> root_alive_{false};
    // The message log's coalesced scroll to its end.
    std::unique_ptr<tk::LogText> chat_scroll_;
    std::mutex threads_lock_;
    std::vector<Worker> worker_threads_;
};

// The program's entry: one window, its event loop; returns the exit code.
int start_main_app();

template <class V>
const V& StyleTable<V>::operator[](const std::string& key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return v;
    throw std::out_of_range("no style key " + key);
}
