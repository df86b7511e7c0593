/*
 * Collects closures from any thread and runs them on the window thread in batches. A put appends
 * under lock_ and, when _processing is false, sets it and starts _process, directly or through the
 * dispatcher. _process takes a batch, runs it, then either clears the flag or arms a timer for the
 * next pass. The flag stays true from the first put until the queue is found empty or a pass
 * fails, so one chain of passes runs at a time.
 */
#include "shell/task_queue.hpp"

#include <vector>

#include "base/console.hpp"

namespace shell {

ThreadSafeQueue::ThreadSafeQueue(const tk::Widget& root, std::size_t max_batch)
    : interp_(root.interp()),
      dispatcher_(interp_.dispatcher()),
      timers_(interp_),
      max_batch_(max_batch),
      window_thread_(std::this_thread::get_id()),
      self_(std::make_shared<ThreadSafeQueue*>(this)) {}

ThreadSafeQueue::~ThreadSafeQueue() {
    *self_ = nullptr;
}

void ThreadSafeQueue::put(Task task) {
    put_or_join(nullptr, std::move(task));
}

void ThreadSafeQueue::put_or_join(const std::function<bool(Task& newest)>& join, Task task) {
    bool start_pass = false;
    {
        std::lock_guard lk(lock_);
        if (!(join && !queue_.empty() && join(queue_.back()))) queue_.push_back(std::move(task));
        // A joined task waits like any other: after a failed pass nothing is
        // scheduled, so this put starts the next one.
        if (!_processing) {
            _processing = true;
            start_pass = true;
        }
    }
    // The lock is already released here, because _process takes the same non-recursive mutex.
    if (!start_pass) return;
    if (std::this_thread::get_id() == window_thread_) {
        _process();
    } else {
        // The window thread runs the pass as soon as its event loop is free.
        dispatcher_->post([self = self_] {
            if (*self) (*self)->_process();
        });
    }
}

void ThreadSafeQueue::_process() {
    std::vector<Task> batch;
    try {
        std::lock_guard lk(lock_);
        _processing = true;
        ++passes_;
        while (batch.size() < max_batch_ && !queue_.empty()) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("Queue process error: ") + e.what());
        // Unwinding has released the guard of the try block, so locking again cannot deadlock.
        std::lock_guard lk(lock_);
        _processing = false;
        return;
    }
    // Tasks run without the lock, so a task may put more work, which waits for a later pass. With
    // max_batch 10, 25 waiting tasks run as 10, 10 and 5.
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            base::console_line(std::string("Queue task error: ") + e.what());
        } catch (...) {
            base::console_line("Queue task error: unknown error");
        }
    }
    try {
        std::lock_guard lk(lock_);
        if (queue_.empty()) {
            _processing = false;
        } else {
            // _processing stays true during the pause, so puts made meanwhile only append.
            timers_.after(kResumeMs, [this] { _process(); });
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("Queue process error: ") + e.what());
        std::lock_guard lk(lock_);
        _processing = false;
    }
}

std::size_t ThreadSafeQueue::passes() const {
    std::lock_guard lk(lock_);
    return passes_;
}

std::size_t ThreadSafeQueue::waiting() const {
    std::lock_guard lk(lock_);
    return queue_.size();
}

bool ThreadSafeQueue::processing() const {
    std::lock_guard lk(lock_);
    return _processing;
}

}  // namespace shell
