#pragma once
// A periodic callback on the Tk event loop: start() runs the first tick at
// once; each tick re-arms only after its callback returned (or failed), so
// ticks never overlap and at most one is pending.
#include <functional>
#include <optional>

#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace shell {

class SafeTimer {
public:
    SafeTimer(const tk::Widget& root, int interval, std::function<void()> callback);

    void start();
    void stop();
    bool is_running() const { return _running; }
    // The pending tick, if any (for tests).
    bool has_pending_tick() const { return _after_id.has_value(); }
    int interval() const { return interval_; }

private:
    void _schedule();

    tk::Timers timers_;
    int interval_;
    std::function<void()> callback_;
    bool _running = false;
    std::optional<tk::Timers::Id> _after_id;
};

}  // namespace shell
