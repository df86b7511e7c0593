#pragma once
// Timers on the Tcl event loop, owned by RAII objects: destroying the owner
// cancels everything pending, so no timer fires into a freed object.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "tk/interp.hpp"

namespace tk {

class Timers {
public:
    using Id = std::uint64_t;

    explicit Timers(Interp& in);
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // `fn` runs once after `ms` milliseconds; it may cancel or re-arm.
    Id after(int ms, std::function<void()> fn);
    // `fn` runs once when the event loop is next idle.
    Id after_idle(std::function<void()> fn);
    // True when the timer was still pending.
    bool cancel(Id id);
    bool pending(Id id) const { return entries_.count(id) > 0; }
    std::size_t pending_count() const { return entries_.size(); }

private:
    struct Entry;
    static void fire(ClientData cd);
    Interp& in_;
    Id next_ = 0;
    std::map<Id, std::unique_ptr<Entry>> entries_;
};

// Runs its tick at once on start() and re-arms only after the tick returned:
// ticks never overlap and at most one is pending. A tick may stop, restart
// or destroy its own timer.
class PeriodicTimer {
public:
    PeriodicTimer(Interp& in, int interval_ms, std::function<void()> tick)
        : timers_(in),
          interval_(interval_ms),
          tick_(std::make_shared<std::function<void()>>(std::move(tick))),
          alive_(std::make_shared<bool>(true)) {}
    ~PeriodicTimer() { *alive_ = false; }
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    void start();
    void stop();
    bool is_running() const { return running_; }
    bool has_pending_tick() const { return pending_ != 0; }
    int interval() const { return interval_; }

private:
    void run_tick();
    Timers timers_;
    int interval_;
    std::shared_ptr<std::function<void()>> tick_;  // kept alive by a running tick
    std::shared_ptr<bool> alive_;                  // false once destroyed
    bool running_ = false;
    bool in_tick_ = false;
    Timers::Id pending_ = 0;
};

}  // namespace tk
