#pragma once
// GUI test support: one interpreter per test process, a fixture that clears
// the window between tests, event pumping, recorded message boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tk/interp.hpp"
#include "tk/widget.hpp"

namespace tktest {

// The process's interpreter (created before the first test).
tk::Interp& interp();

// Message boxes are recorded instead of shown. Yes/no boxes answer from a
// scripted queue; every recorded box must be taken by the test.
struct Box {
    std::string icon, type, title, message;
};

class BoxRecorder {
public:
    void answer(std::string a) { answers_.push_back(std::move(a)); }
    // Boxes shown since the last take().
    std::vector<Box> take();
    std::size_t count() const { return shown_.size(); }
    // Runs while a box is "open" (before it answers).
    std::function<void(const Box&)> on_show;

    // Used by the fixture.
    std::string show(Box b);
    void reset();
    std::vector<Box> shown_;
    std::deque<std::string> answers_;
};
BoxRecorder& boxes();

// Runs the interpreter's events until `pred` holds or `timeout` passes;
// returns pred().
bool pump_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the interpreter's events for `d`.
void pump_for(std::chrono::milliseconds d);

// The whole text of a text widget, without Tk's final newline.
std::string text_content(const tk::Widget& text);

class TkTest : public ::testing::Test {
protected:
    TkTest();
    void SetUp() override;
    void TearDown() override;

    // The functions above, for the fixtures.
    bool pump_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return tktest::pump_until(pred, timeout);
    }
    void pump_for(std::chrono::milliseconds d) { tktest::pump_for(d); }
    // Waits until `w` is viewable, then runs the idle work (its geometry is then settled).
    void wait_mapped(const tk::Widget& w);

    // A widget's options as text.
    static std::string cget(const tk::Widget& w, const char* option);
    std::string cget(const std::string& path, const char* option) const;
    static std::string text_of(const tk::Widget& w) { return cget(w, "-text"); }
    static std::string colour_of(const tk::Widget& w) { return cget(w, "-foreground"); }

    // Background errors reported so far (taken: the fixture fails on leftovers).
    std::vector<std::string> take_background_errors();

    tk::Interp& in;
    std::vector<std::string> bg_errors_;
};

}  // namespace tktest
