#pragma once
// Posts callables from any thread to the window thread. Posts made while a
// wake-up is pending add no further wake-up; posts after shutdown are dropped.
#include <tcl.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tk {

class Interp;

class Dispatcher {
public:
    using Task = std::function<void()>;

    // batch: tasks per pass (0 = all); resume_ms: pause before the next pass.
    explicit Dispatcher(Interp& in, std::size_t batch = 0, int resume_ms = 0);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Any thread. False when the dispatcher has shut down (the task is dropped).
    bool post(Task fn);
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
    Tcl_TimerToken resume_timer_ = nullptr;  // window thread only
};

}  // namespace tk
