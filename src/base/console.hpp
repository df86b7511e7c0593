#pragma once
// One writer of whole lines to standard output, safe from any thread.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Writes `line` and a newline as one unit and flushes.
void console_line(std::string_view line);
// One line for a caught exception: `prefix` and its message ("unknown error"
// for one that is no std::exception).
void console_exception(std::string_view prefix, const std::exception_ptr& e);

// While alive, console lines are collected here instead of printed (tests).
// Captures nest: the newest one receives the lines.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const;
    // Number of captured lines containing `needle`.
    std::size_t count(std::string_view needle) const;
    bool contains(std::string_view needle) const { return count(needle) > 0; }
    void clear();

private:
    friend void console_line(std::string_view);
    std::vector<std::string> lines_;
    ConsoleCapture* previous_;
};

}  // namespace base
