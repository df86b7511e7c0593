#include "tk/timer.hpp"

namespace tk {

struct Timers::Entry {
    Timers* owner;
    Id id;
    bool idle;
    Tcl_TimerToken token;
    std::function<void()> fn;
};

Timers::Timers(Interp& in) : in_(in) {}

Timers::~Timers() {
    for (auto& [id, e] : entries_) {
        if (e->idle)
            Tcl_CancelIdleCall(&Timers::fire, e.get());
        else
            Tcl_DeleteTimerHandler(e->token);
    }
}

Timers::Id Timers::after(int ms, std::function<void()> fn) {
    in_.check_thread();
    // Ids start at 1, which leaves 0 free for PeriodicTimer to mean "nothing pending".
    Id id = ++next_;
    auto e = std::make_unique<Entry>(Entry{this, id, false, nullptr, std::move(fn)});
    e->token = Tcl_CreateTimerHandler(ms, &Timers::fire, e.get());
    // Moving the unique_ptr leaves the Entry at the address Tcl was given.
    entries_.emplace(id, std::move(e));
    return id;
}

Timers::Id Timers::after_idle(std::function<void()> fn) {
    in_.check_thread();
    Id id = ++next_;
    auto e = std::make_unique<Entry>(Entry{this, id, true, nullptr, std::move(fn)});
    Tcl_DoWhenIdle(&Timers::fire, e.get());
    entries_.emplace(id, std::move(e));
    return id;
}

bool Timers::cancel(Id id) {
    in_.check_thread();
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    if (it->second->idle)
        Tcl_CancelIdleCall(&Timers::fire, it->second.get());
    else
        Tcl_DeleteTimerHandler(it->second->token);
    entries_.erase(it);
    return true;
}

void Timers::fire(ClientData cd) {
    auto* raw = static_cast<Entry*>(cd);
    Timers* owner = raw->owner;
    auto it = owner->entries_.find(raw->id);
    if (it == owner->entries_.end()) return;
    // Detached before it runs: the callback may cancel, re-arm or destroy the owner.
    std::unique_ptr<Entry> entry = std::move(it->second);
    owner->entries_.erase(it);
    // Taken before the callback, since `owner` may be gone when an exception has to be reported.
    Interp& in = owner->in_;
    try {
        entry->fn();
    } catch (const std::exception& e) {
        in.report_background_error(e.what());
    } catch (...) {
        in.report_background_error("unknown C++ exception");
    }
}

void PeriodicTimer::start() {
    if (running_) return;
    running_ = true;
    if (!in_tick_) run_tick();  // from inside a tick: the tick's end re-arms
}

void PeriodicTimer::stop() {
    running_ = false;
    // Inside a tick pending_ is already 0, so nothing is cancelled and the cleared running_ stops
    // the re-arm.
    if (pending_) timers_.cancel(pending_);
    pending_ = 0;
}

void PeriodicTimer::run_tick() {
    pending_ = 0;
    if (!running_) return;
    in_tick_ = true;
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<std::function<void()>> tick = tick_;  // survives the timer's destruction
    try {
        (*tick)();
    } catch (const std::exception& e) {
        Interp::instance()->report_background_error(e.what());
    } catch (...) {
        Interp::instance()->report_background_error("unknown C++ exception");
    }
    // After destruction only the local shared pointers are usable, so no member may be touched
    // before this check.
    if (!*alive) return;  // the tick destroyed this timer
    in_tick_ = false;
    // The interval counts from the tick's end: with 1000 ms and a 300 ms tick, starts are at least
    // 1300 ms apart.
    if (running_ && !pending_) pending_ = timers_.after(interval_, [this] { run_tick(); });
}

}  // namespace tk
