#pragma once
// A periodic callback on the Tk event loop: start() runs the first tick at
// once; each tick re-arms only after its callback returned (or failed), so
// ticks never overlap and at most one is pending. A failing callback prints
// one console line and the timer goes on.
#include <functional>

#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace services {

class SafeTimer {
public:
    SafeTimer(const tk::Widget& root, int interval, std::function<void()> callback);

    void start() { timer_.start(); }
    void stop() { timer_.stop(); }
    bool is_running() const { return timer_.is_running(); }
    // The pending tick, if any (for tests).
    bool has_pending_tick() const { return timer_.has_pending_tick(); }
    int interval() const { return timer_.interval(); }

private:
    tk::PeriodicTimer timer_;
};

}  // namespace services
