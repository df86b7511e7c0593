#include "services/window.hpp"

#include "base/clock.hpp"
#include "base/console.hpp"
#include "services/task_queue.hpp"

namespace services {

Services::Services(tk::Interp& in, const std::string& root_path)
    : interp(in), colors(), fonts(make_fonts(in)) {
    _running = true;
    window_thread_ = std::this_thread::get_id();
    if (root_path != ".") interp.call("toplevel", root_path);
    root = tk::Widget(interp, root_path);
    root_alive_ = true;
    // run() ends when the root goes, however it was destroyed; readers
    // waiting on the window thread give up then.
    root.bind("<Destroy>", {"%W"}, [this](const tk::Args& a) {
        if (a.str(0) != root.path()) return;
        root_alive_ = false;
        wake_readers();
    });
    timers_ = std::make_unique<tk::Timers>(interp);
}

Services::~Services() {
    _running = false;
    wake_readers();
    join_worker_threads();
    // The window goes with the object: its bindings and commands call back
    // into the subsystems, so none may outlive them.
    if (root_alive_ && root.exists()) root.destroy();
    root_alive_ = false;
}

void Services::wake_readers() {
    std::lock_guard lk(life_->m);
    life_->closing = true;
    life_->cv.notify_all();
}

void Window::begin_closing() {
    _running = false;
    wake_readers();
}

void Window::destroy_root() {
    root_alive_ = false;
    wake_readers();
    root.destroy();
}

void Window::start_ui_queue(std::size_t max_batch) {
    ui_task_queue_ = std::make_unique<ThreadSafeQueue>(root, max_batch);
}

bool Services::safe_ui_update(std::function<void()> fn) {
    if (!_running || !root_alive_ || !ui_task_queue_) return false;
    ui_task_queue_->put(std::move(fn));
    return true;
}

namespace {

// Entries from other threads that reach the queue one after another share a
// task, up to this many: a burst is written in few passes, and a pass of 15
// such tasks still takes only about 10 ms.
constexpr std::size_t kLogEntriesPerTask = 12;

struct ForwardedEntries {
    Services* services;
    std::vector<std::pair<std::string, std::string>> entries;
    void operator()() const {
        for (const auto& [sender, message] : entries) services->add_chat_message(sender, message);
    }
};

}  // namespace

void Services::add_chat_message(const std::string& sender, const std::string& message) {
    if (!on_window_thread()) {
        if (!_running || !root_alive_ || !ui_task_queue_) return;
        ui_task_queue_->put_or_join(
            [&](std::function<void()>& newest) {
                auto* batch = newest.target<ForwardedEntries>();
                if (!batch || batch->services != this || batch->entries.size() >= kLogEntriesPerTask)
                    return false;
                batch->entries.emplace_back(sender, message);
                return true;
            },
            ForwardedEntries{this, {{sender, message}}});
        return;
    }
    const tk::Widget& chat_display = log_display_;
    if (!chat_display) return;
    try {
        // Asked for before the text changes, so that the scroll comes ahead of
        // the redraw that the change schedules.
        scroll_chat_to_end();
        const std::string time = base::time_text();
        std::vector<std::string> texts;
        std::vector<tk::LogText::Segment> segments;
        if (sender == "user") {
            texts = {"[" + time + "] 我:\n", "  " + message + "\n\n"};
            segments = {{texts[0], "user_time"}, {texts[1], "user_msg"}};
        } else if (sender == "ai") {
            texts = {"[" + time + "] 🤖 AI:\n", "  " + message + "\n\n"};
            segments = {{texts[0], "ai_time"}, {texts[1], "ai_msg"}};
        } else if (sender == "system") {
            texts = {"[" + time + "] 📌 " + message + "\n\n"};
            segments = {{texts[0], "system_msg"}};
        }
        chat_scroll_->append(segments);
        chat_display.call("tag", "configure", "user_time", "-foreground", colors.info);
        chat_display.call("tag", "configure", "user_msg", "-foreground", colors.fg);
        chat_display.call("tag", "configure", "ai_time", "-foreground", colors.success);
        chat_display.call("tag", "configure", "ai_msg", "-foreground", colors.success);
        chat_display.call("tag", "configure", "system_msg", "-foreground", colors.warning);
    } catch (const std::exception& e) {
        base::console_line(std::string("添加聊天消息错误: ") + e.what());
        // The trader must not be left typing into the log.
        try {
            if (chat_display.exists()) chat_display.configure("-state", "disabled");
        } catch (const std::exception&) {
        }
    }
}

void Services::scroll_chat_to_end() {
    // `see end` costs about 1 ms at 10,000 lines: one per burst, before the redraw.
    if (!chat_scroll_ || chat_scroll_->path() != log_display_.path())
        chat_scroll_ = std::make_unique<tk::LogText>(log_display_);
    chat_scroll_->see_end_soon();
}

void Services::join_worker_threads() {
    workers_.join_all();
}

void Services::start_worker(std::function<void()> body) {
    workers_.start(std::move(body));
}

std::size_t Services::workers_running() {
    return workers_.running();
}

}  // namespace services
