/*
 * Repeats a callback on the Tk event loop: start() runs it at once, and the next run is armed
 * after it returns, so the interval counts from the end of a run.
 */
#include "shell/safe_timer.hpp"

#include "base/console.hpp"

namespace shell {

SafeTimer::SafeTimer(const tk::Widget& root, int interval, std::function<void()> callback)
    : timers_(root.interp()), interval_(interval), callback_(std::move(callback)) {}

void SafeTimer::start() {
    if (_running) return;
    _running = true;
    _schedule();
}

void SafeTimer::stop() {
    _running = false;
    if (_after_id) {
        timers_.cancel(*_after_id);
        _after_id.reset();
    }
}

void SafeTimer::_schedule() {
    // This id has already fired; clearing it lets the check after the callback tell whether a
    // restart inside it armed a new one.
    _after_id.reset();
    if (!_running) return;
    try {
        callback_();
    } catch (const std::exception& e) {
        base::console_line(std::string("Timer callback error: ") + e.what());
    } catch (...) {
        base::console_line("Timer callback error: unknown error");
    }
    // A callback that stopped and restarted the timer has armed it already.
    if (_running && !_after_id) _after_id = timers_.after(interval_, [this] { _schedule(); });
}

}  // namespace shell
