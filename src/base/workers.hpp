#pragma once
// A set of background threads, each with a done flag: finished ones are
// joined when the next one starts, all of them when the set is destroyed.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {

class WorkerSet {
public:
    // What escapes a body is reported as one console line, `error_prefix`
    // and its message (base::console_exception).
    explicit WorkerSet(std::string error_prefix) : error_prefix_(std::move(error_prefix)) {}
    ~WorkerSet() { join_all(); }
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Joins the finished threads, then runs `body` on a new one. Throws when
    // no thread can be started (the set is then as it was).
    void start(std::function<void()> body);
    // Threads whose body has not returned yet.
    std::size_t running() const;
    void join_finished();
    // Waits for every thread started so far.
    void join_all();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> take(bool finished_only);

    std::string error_prefix_;
    mutable std::mutex m_;
    std::vector<Worker> workers_;
};

}  // namespace base
