#pragma once
// Posts callables from any thread to the window thread. Posts made while a
// wake-up is pending add no further wake-up; posts after shutdown are dropped.
#include <tcl.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tk {

class Interp;

class Dispatcher {
public:
    using Task = std::function<void()>;

    // batch: tasks per pass (0 = all); resume_ms: pause before the next pass.
    explicit Dispatcher(Interp& in, std::size_t batch = 0, int resume_ms = 0);
    // Batches of its own, woken through `waker` (one post per wake-up), so
    // a burst shows as one wake-up of the interpreter's dispatcher.
    Dispatcher(std::shared_ptr<Dispatcher> waker, std::size_t batch, int resume_ms);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Any thread. False when the dispatcher has shut down (the task is dropped).
    bool post(Task fn);
    // Like post(); `join` is first offered the newest waiting task under the
    // lock (it must not post). When it takes the work into that task, nothing
    // new is queued.
    bool post_or_join(const std::function<bool(Task& newest)>& join, Task fn);

    // Set before the first post. A post on the window thread while no pass
    // is pending runs a pass inside the caller.
    void run_inline_when_idle(bool on) { inline_when_idle_ = on; }
    // Set before the first post. Where a failing task is reported (default:
    // the interpreter's background error hook).
    void on_task_error(std::function<void(const std::string& what)> fn) { on_error_ = std::move(fn); }

    // For tests: passes run so far, tasks waiting, and whether a pass is
    // running or scheduled.
    std::size_t passes() const;
    std::size_t waiting() const;
    bool busy() const;
    // Window thread: drops pending tasks and refuses later posts. The
    // destructor does it too, so destroy a dispatcher on the window thread
    // or shut it down there first.
    void shutdown();

    // Number of Tcl events queued so far (for tests and benchmarks).
    std::size_t wakeups() const;

private:
    struct WakeEvent;
    static int on_event(Tcl_Event* ev, int flags);
    static void on_timer(ClientData cd);
    static int match_self(Tcl_Event* ev, ClientData cd);
    void queue_wakeup();  // with m_ held
    void drain();

    Interp& interp_;
    Tcl_ThreadId owner_;
    std::size_t batch_;
    int resume_ms_;
    mutable std::mutex m_;
    std::deque<Task> q_;
    bool wake_pending_ = false;
    bool closed_ = false;
    std::size_t wakeups_ = 0;
    std::size_t passes_ = 0;
    bool inline_when_idle_ = false;
    std::function<void(const std::string&)> on_error_;
    Tcl_TimerToken resume_timer_ = nullptr;  // window thread only
    std::shared_ptr<Dispatcher> waker_;
    std::shared_ptr<Dispatcher*> self_;  // cleared on destruction: a wake-up in the waker then does nothing
};

}  // namespace tk
