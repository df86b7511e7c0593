/*
 * Sends whole lines either to standard output or to the newest living capture. One mutex guards
 * both the capture pointer and the collected lines, so lines from different threads do not mix.
 */
#include "base/console.hpp"

#include <cstdio>
#include <mutex>

namespace base {

namespace {
std::mutex g_mutex;
ConsoleCapture* g_capture = nullptr;  // guarded by g_mutex
}  // namespace

void console_line(std::string_view line) {
    std::lock_guard lk(g_mutex);
    if (g_capture) {
        g_capture->lines_.emplace_back(line);
        return;
    }
    // Written by length because a string_view need not end in a null byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Rethrowing is how the exception's type and message are reached. `e` must not be null, as
// std::rethrow_exception requires.
void console_exception(std::string_view prefix, const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        console_line(std::string(prefix) + ex.what());
    } catch (...) {
        console_line(std::string(prefix) + "unknown error");
    }
}

// Captures form a chain through previous_, so they must be destroyed in reverse order of creation;
// otherwise g_capture could end up pointing to a dead one.
ConsoleCapture::ConsoleCapture() {
    std::lock_guard lk(g_mutex);
    previous_ = g_capture;
    g_capture = this;
}

ConsoleCapture::~ConsoleCapture() {
    std::lock_guard lk(g_mutex);
    g_capture = previous_;
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard lk(g_mutex);
    return lines_;
}

// A line that holds `needle` twice counts once, and an empty `needle` matches each line.
std::size_t ConsoleCapture::count(std::string_view needle) const {
    std::lock_guard lk(g_mutex);
    std::size_t n = 0;
    for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

void ConsoleCapture::clear() {
    std::lock_guard lk(g_mutex);
    lines_.clear();
}

}  // namespace base
