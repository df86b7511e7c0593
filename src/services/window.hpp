#pragma once
// What the main window lends every subsystem: the interpreter and the root,
// the colours and fonts, the message log, the UI task queue, the workers and
// the window's one-shot timers. Built first and destroyed last.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/workers.hpp"
#include "services/styles.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/log_text.hpp"

namespace services {

class ThreadSafeQueue;

// What a subsystem is lent: the window's services without their life
// controls. Only the window's owner builds them, as a Window.
class Services {
public:
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    tk::Interp& interp;
    tk::Widget root;
    const Palette colors;
    const Fonts fonts;

    // ---- the window's life ----
    // True from construction until the window begins closing; after that
    // nothing is queued any more and the tick bodies do nothing.
    bool running() const { return _running; }
    bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }
    // Expires with the window: work posted to the window thread checks it
    // before touching the window.
    std::weak_ptr<const bool> window_life() const { return window_life_; }

    // ---- UI task queue ----
    // Any thread: queues `fn` for the window thread while the window is
    // live; false when it was dropped.
    bool safe_ui_update(std::function<void()> fn);

    // Any thread: runs `read` on the window thread through the UI queue and
    // hands back its value; on the window thread it runs at once. No value
    // when the window is closing (also while waiting); a failed read throws
    // std::runtime_error with its message.
    template <class T>
    std::optional<T> read_on_window_thread(std::function<T()> read);

    // ---- message log ----
    // The text widget the log writes to (the chat panel's display).
    void set_log_display(const tk::Widget& display) { log_display_ = display; }
    const tk::Widget& log_display() const { return log_display_; }
    // Any thread: off the window thread the entry is forwarded through the
    // queue (entries that follow one another there share a task).
    void add_chat_message(const std::string& sender, const std::string& message);

    // ---- workers ----
    // Runs `body` on a background thread; an exception that escapes it is
    // reported on the console. Joined only when the services are destroyed,
    // which the program itself never does.
    void start_worker(std::function<void()> body);
    std::size_t workers_running();

    // One-shot timers of the window; cancelled with it.
    tk::Timers& timers() { return *timers_; }

protected:
    // The calling thread becomes the window thread. The root is Tk's main
    // window "." or, when `root_path` names another path, a new top-level
    // created there (tests build one per case).
    Services(tk::Interp& in, const std::string& root_path);
    // Joins the workers and destroys the root when it still stands.
    ~Services();

    // Readers waiting on the window thread give up (see read_on_window_thread).
    void wake_readers();
    void join_worker_threads();

    std::atomic<bool> _running{false};
    std::atomic<bool> root_alive_{false};
    std::unique_ptr<ThreadSafeQueue> ui_task_queue_;

private:
    // Shared with readers on other threads, so that a reader outlives nothing.
    struct Life {
        std::mutex m;
        std::condition_variable cv;
        bool closing = false;
    };
    void scroll_chat_to_end();

    std::thread::id window_thread_;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    std::shared_ptr<const bool> window_life_ = std::make_shared<const bool>(true);
    std::unique_ptr<tk::Timers> timers_;
    tk::Widget log_display_;
    std::unique_ptr<tk::LogText> chat_scroll_;
    base::WorkerSet workers_{"Exception in thread: "};
};

// The services with the controls of the window's life: held by the window's
// owner, which alone starts the queue, closes the window and joins the workers.
class Window final : public Services {
public:
    Window(tk::Interp& in, const std::string& root_path) : Services(in, root_path) {}

    void start_ui_queue(std::size_t max_batch);
    ThreadSafeQueue* ui_task_queue() const { return ui_task_queue_.get(); }
    // Window thread: the window is closing. Nothing is queued any more, and
    // readers waiting on the window thread give up.
    void begin_closing();
    bool root_alive() const { return root_alive_; }
    // Window thread: destroys the root.
    void destroy_root();
    using Services::join_worker_threads;

    // Test seam: sets the running flag without closing (the program only clears it, in begin_closing).
    void set_running_for_test(bool on) { _running = on; }
};

template <class T>
std::optional<T> Services::read_on_window_thread(std::function<T()> read) {
    if (on_window_thread()) {
        if (!_running) return std::nullopt;
        try {
            return read();
        } catch (const std::exception& e) {
            throw std::runtime_error(e.what());
        }
    }
    struct Pending {
        bool done = false;
        std::optional<T> value;
        std::optional<std::string> error;
    };
    auto pending = std::make_shared<Pending>();
    std::shared_ptr<Life> life = life_;
    {
        std::lock_guard lk(life->m);
        if (life->closing) return std::nullopt;
    }
    const bool queued = safe_ui_update([pending, life, read = std::move(read)] {
        std::optional<T> value;
        std::optional<std::string> error;
        try {
            value = read();
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard lk(life->m);
        pending->value = std::move(value);
        pending->error = std::move(error);
        pending->done = true;
        life->cv.notify_all();
    });
    if (!queued) return std::nullopt;
    std::unique_lock lk(life->m);
    life->cv.wait(lk, [&] { return pending->done || life->closing; });
    if (!pending->done) return std::nullopt;
    if (pending->error) throw std::runtime_error(*pending->error);
    return pending->value;
}

}  // namespace services
