#include "tk/dispatcher.hpp"

#include <algorithm>

#include "tk/interp.hpp"

namespace tk {

struct Dispatcher::WakeEvent {
    Tcl_Event header;
    Dispatcher* self;
};

Dispatcher::Dispatcher(Interp& in, std::size_t batch, int resume_ms)
    : interp_(in), owner_(in.thread_id()), batch_(batch), resume_ms_(resume_ms) {}

Dispatcher::Dispatcher(std::shared_ptr<Dispatcher> waker, std::size_t batch, int resume_ms)
    : interp_(waker->interp_),
      owner_(waker->owner_),
      batch_(batch),
      resume_ms_(resume_ms),
      waker_(std::move(waker)),
      self_(std::make_shared<Dispatcher*>(this)) {}

// A wake-up still queued must not reach a freed dispatcher.
Dispatcher::~Dispatcher() {
    shutdown();
    if (self_) *self_ = nullptr;
}

bool Dispatcher::post(Task fn) {
    return post_or_join(nullptr, std::move(fn));
}

bool Dispatcher::post_or_join(const std::function<bool(Task& newest)>& join, Task fn) {
    {
        std::lock_guard lk(m_);
        if (closed_) return false;
        if (!(join && !q_.empty() && join(q_.back()))) q_.push_back(std::move(fn));
        if (wake_pending_) return true;
        wake_pending_ = true;
        if (!inline_when_idle_ || Tcl_GetCurrentThread() != owner_) {
            queue_wakeup();
            return true;
        }
    }
    drain();
    return true;
}

void Dispatcher::queue_wakeup() {
    ++wakeups_;
    if (waker_) {
        waker_->post([self = self_] {
            if (*self) (*self)->drain();
        });
        return;
    }
    // Tcl frees the event with ckfree once on_event returns 1.
    auto* ev = static_cast<WakeEvent*>(static_cast<void*>(ckalloc(sizeof(WakeEvent))));
    ev->header.proc = &Dispatcher::on_event;
    ev->header.nextPtr = nullptr;
    ev->self = this;
    Tcl_ThreadQueueEvent(owner_, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(owner_);  // 8.6 does not wake the target thread by itself
}

std::size_t Dispatcher::wakeups() const {
    std::lock_guard lk(m_);
    return wakeups_;
}

int Dispatcher::on_event(Tcl_Event* ev, int flags) {
    // Like file events: `update idletasks` must not run posted tasks.
    if (!(flags & TCL_FILE_EVENTS)) return 0;
    reinterpret_cast<WakeEvent*>(ev)->self->drain();
    return 1;
}

void Dispatcher::on_timer(ClientData cd) {
    auto* self = static_cast<Dispatcher*>(cd);
    self->resume_timer_ = nullptr;
    self->drain();
}

int Dispatcher::match_self(Tcl_Event* ev, ClientData cd) {
    return ev->proc == &Dispatcher::on_event && reinterpret_cast<WakeEvent*>(ev)->self == cd;
}

std::size_t Dispatcher::passes() const {
    std::lock_guard lk(m_);
    return passes_;
}

std::size_t Dispatcher::waiting() const {
    std::lock_guard lk(m_);
    return q_.size();
}

bool Dispatcher::busy() const {
    std::lock_guard lk(m_);
    return wake_pending_;
}

void Dispatcher::drain() {
    std::size_t limit = 0;
    {
        std::lock_guard lk(m_);
        if (closed_ || q_.empty()) {
            wake_pending_ = false;
            return;
        }
        ++passes_;
        // A pass runs what was waiting when it began: tasks posted by its
        // tasks wait for the next one, so a task that posts itself cannot
        // starve the event loop.
        limit = batch_ ? std::min(batch_, q_.size()) : q_.size();
    }
    for (std::size_t ran = 0; ran < limit; ++ran) {
        Task task;
        {
            std::lock_guard lk(m_);
            if (closed_ || q_.empty()) {
                wake_pending_ = false;
                return;
            }
            // One task at a time, so a task that runs a nested event loop
            // (a message box) still sees later tasks start in order.
            task = std::move(q_.front());
            q_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            if (on_error_)
                on_error_(e.what());
            else
                interp_.report_background_error(e.what());
        } catch (...) {
            if (on_error_)
                on_error_("unknown error");
            else
                interp_.report_background_error("unknown C++ exception");
        }
    }
    std::lock_guard lk(m_);
    if (closed_ || q_.empty()) {
        wake_pending_ = false;
        return;
    }
    // The wake-up stays pending: the resume runs the rest.
    if (resume_ms_ > 0)
        resume_timer_ = Tcl_CreateTimerHandler(resume_ms_, on_timer, this);
    else
        queue_wakeup();
}

void Dispatcher::shutdown() {
    std::deque<Task> dropped;  // destroyed outside the lock: a capture may post
    {
        std::lock_guard lk(m_);
        if (closed_) return;
        closed_ = true;
        dropped.swap(q_);
    }
    if (resume_timer_) Tcl_DeleteTimerHandler(resume_timer_);
    resume_timer_ = nullptr;
    Tcl_DeleteEvents(&Dispatcher::match_self, this);
}

}  // namespace tk
