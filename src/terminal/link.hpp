#pragma once
// The link to the terminal: the connection panel, the log-in attempt on a
// worker thread, the disconnection and the status line.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "services/window.hpp"
#include "tk/widget.hpp"

namespace terminal {

// What the link asks of the rest of the window; wired by the app.
class LinkPeers {
public:
    virtual ~LinkPeers() = default;
    virtual void open_config() = 0;
    // The periodic refreshes, paused while the link goes down.
    virtual void stop_timers() = 0;
    virtual void start_timers() = 0;
    // Any thread: the risk monitor's baseline of a new log-in, taken under
    // its lock around `mark_connected` (see risk::Monitor::begin_session).
    virtual bool begin_session(const std::function<bool()>& mark_connected,
                               const std::function<void()>& announce) = 0;
    // The drawdown close-out re-armed by a disconnection.
    virtual void end_session() = 0;
    // Window thread, after a log-in, each in a task of its own.
    virtual void refresh_risk_panel() = 0;
    virtual void refresh_account_info() = 0;
    virtual void refresh_positions_manual() = 0;
    // The order panel's BUY and SELL buttons ("normal" or "disabled").
    virtual void set_order_buttons(const char* state) = 0;
};

class Link {
public:
    Link(services::Services& services, LinkPeers& peers);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void create_connection_panel(const tk::Widget& parent);
    void connect_mt5();
    void do_connect();
    void disconnect_mt5();
    void update_connection_status(bool connected, const std::string& message);
    void auto_connect();

    // Whether the window is logged in; gates every terminal operation. Any thread.
    bool mt5_connected() const { return mt5_connected_; }
    // Test seam: tells the window it is logged in (or not) without the
    // connect step (tests and benchmarks that log the library in themselves).
    void set_connected_for_test(bool connected) { mt5_connected_ = connected; }
    // True while a connection attempt runs.
    bool connect_running() const { return _connect_running; }

    const tk::Widget& conn_status_label() const { return conn_status_label_; }
    const tk::Widget& connect_btn() const { return connect_btn_; }
    const tk::Widget& disconnect_btn() const { return disconnect_btn_; }

private:
    services::Services& s_;
    LinkPeers& peers_;
    std::atomic<bool> mt5_connected_{false};
    // True while a connection attempt runs: a second request starts nothing.
    std::atomic<bool> _connect_running{false};
    // Every disconnect advances the generation under _link_lock. An attempt
    // remembers the generation it started in and marks the link connected only
    // while it is still current; otherwise a disconnect came first, and the
    // attempt closes the link it opened and ends.
    std::mutex _link_lock;
    std::uint64_t _link_generation = 0;

    tk::Widget conn_status_label_;
    tk::Widget connect_btn_;
    tk::Widget disconnect_btn_;
};

}  // namespace terminal
