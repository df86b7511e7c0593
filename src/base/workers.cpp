#include "base/workers.hpp"

#include <utility>

#include "base/console.hpp"

namespace base {

std::vector<WorkerSet::Worker> WorkerSet::take(bool finished_only) {
    std::vector<Worker> taken;
    std::lock_guard lk(m_);
    if (!finished_only) {
        taken.swap(workers_);
        return taken;
    }
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            taken.push_back(std::move(*it));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void WorkerSet::join_finished() {
    // Joined outside the lock, as every join here.
    for (Worker& w : take(true)) w.thread.join();
}

void WorkerSet::join_all() {
    for (Worker& w : take(false))
        if (w.thread.joinable()) w.thread.join();
}

void WorkerSet::start(std::function<void()> body) {
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(m_);
    workers_.reserve(workers_.size() + 1);  // no throw between the thread and its slot
    std::thread t([this, body = std::move(body), done]() mutable {
        try {
            body();
        } catch (...) {
            try {
                console_exception(error_prefix_, std::current_exception());
            } catch (...) {  // nothing escapes a thread
            }
        }
        body = nullptr;  // its captures go before the thread counts as done
        done->store(true);
    });
    workers_.push_back(Worker{std::move(t), std::move(done)});
}

std::size_t WorkerSet::running() const {
    std::lock_guard lk(m_);
    std::size_t n = 0;
    for (const Worker& w : workers_) n += w.done->load() ? 0 : 1;
    return n;
}

}  // namespace base
