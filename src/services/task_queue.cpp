#include "services/task_queue.hpp"

#include "base/console.hpp"
#include "tk/interp.hpp"

namespace services {

ThreadSafeQueue::ThreadSafeQueue(const tk::Widget& root, std::size_t max_batch)
    : max_batch_(max_batch), dispatcher_(root.interp().dispatcher(), max_batch, kResumeMs) {
    dispatcher_.run_inline_when_idle(true);
    dispatcher_.on_task_error(
        [](const std::string& what) { base::console_line("Queue task error: " + what); });
}

}  // namespace services
