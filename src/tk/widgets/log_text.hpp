#pragma once
// A read-only text widget that grows at its end. Writes are enabled only for
// the moment of an append; scrolling to the end is coalesced into one idle
// callback per burst, since `see end` costs about 1 ms at 10,000 lines.
//
// Tk lays a line out whole again on every later change near it, so a line of
// some hundred thousand characters slows each event for seconds: appended
// lines longer than kMaxLineChars are shown broken into lines of at most that
// many characters (base::LineBreaker).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace tk {

class LogText : public Widget {
public:
    using Segment = std::pair<std::string_view, std::string_view>;  // text, tag ("" = none)
    static constexpr std::size_t kMaxLineChars = 2000;

    explicit LogText(Widget w) : Widget(std::move(w)), timers_(interp()) {}

    // Inserts the segments at the end, then makes the widget read-only again.
    // A line that runs on over the segments counts as one.
    void append(const std::vector<Segment>& segments);
    // Arranges one `see end` before the next redraw.
    void see_end_soon();
    // The whole text (without Tk's final newline).
    std::string content() const;

private:
    Timers timers_;
    Timers::Id see_pending_ = 0;
};

}  // namespace tk
