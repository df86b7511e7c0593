#pragma once
// FIFO of UI tasks run on the window thread in passes of at most max_batch
// tasks, 50 ms apart while tasks remain. A put on the window thread while no
// pass is running or scheduled runs a pass at once, inside the caller; a put
// from another thread wakes the window thread once. A failing task prints one
// console line and the pass goes on.
#include <functional>

#include "tk/dispatcher.hpp"
#include "tk/widget.hpp"

namespace services {

class ThreadSafeQueue {
public:
    using Task = std::function<void()>;
    static constexpr int kResumeMs = 50;

    explicit ThreadSafeQueue(const tk::Widget& root, std::size_t max_batch = 10);

    // Any thread.
    void put(Task task) { dispatcher_.post(std::move(task)); }
    // Any thread. `join` is offered the newest waiting task under the queue's
    // lock (it must not put); when it takes the work into that task, nothing
    // new is queued, otherwise `task` is put as by put(). Lets a burst of
    // small jobs of one kind share tasks without changing their order.
    void put_or_join(const std::function<bool(Task& newest)>& join, Task task) {
        dispatcher_.post_or_join(join, std::move(task));
    }
    std::size_t max_batch() const { return max_batch_; }
    // For tests: passes run so far, and tasks waiting.
    std::size_t passes() const { return dispatcher_.passes(); }
    std::size_t waiting() const { return dispatcher_.waiting(); }
    bool processing() const { return dispatcher_.busy(); }

private:
    std::size_t max_batch_;
    tk::Dispatcher dispatcher_;
};

}  // namespace services
