#pragma once
// FIFO of UI tasks run on the window thread in passes of at most max_batch
// tasks, 50 ms apart while tasks remain. A put on the window thread while no
// pass is running or scheduled runs a pass at once, inside the caller; a put
// from another thread wakes the window thread once.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tk/dispatcher.hpp"
#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace shell {

class ThreadSafeQueue {
public:
    using Task = std::function<void()>;
    static constexpr int kResumeMs = 50;

    explicit ThreadSafeQueue(const tk::Widget& root, std::size_t max_batch = 10);
    ~ThreadSafeQueue();

    // Any thread.
    void put(Task task);
    // Any thread. `join` is offered the newest waiting task under the queue's
    // lock (it must not put); when it takes the work into that task, nothing
    // new is queued, otherwise `task` is put as by put(). Lets a burst of
    // small jobs of one kind share tasks without changing their order.
    void put_or_join(const std::function<bool(Task& newest)>& join, Task task);
    std::size_t max_batch() const { return max_batch_; }
    // For tests: passes run so far, and tasks waiting.
    std::size_t passes() const;
    std::size_t waiting() const;
    bool processing() const;

private:
    void _process();

    tk::Interp& interp_;
    std::shared_ptr<tk::Dispatcher> dispatcher_;
    tk::Timers timers_;
    std::size_t max_batch_;
    std::thread::id window_thread_;
    mutable std::mutex lock_;
    std::deque<Task> queue_;
    bool _processing = false;
    std::size_t passes_ = 0;
    // Cleared on destruction: a wake-up still in the dispatcher then does nothing.
    std::shared_ptr<ThreadSafeQueue*> self_;
};

}  // namespace shell
