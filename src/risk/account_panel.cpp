/*
 * Builds the account panel: two read-only text boxes side by side, the right one with the history
 * reset button below it. The boxes are stored in the monitor's members, where refresh_account_info
 * later rewrites their text. Each box adjusts its own height through event bindings.
 */
#include <algorithm>
#include <string>

#include "risk/monitor.hpp"
#include "risk/tk_values.hpp"

namespace risk {

void Monitor::create_account_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;

    auto frame = tk::make("labelframe", parent, "-text", "💰 账户信息 & 风险监控", "-background", bg,
                          "-foreground", s_.colors.success, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", services::pad(0, 10), "-padx", 5);
    // Equal weights: the two boxes share the width.
    s_.interp.call("grid", "columnconfigure", frame.path(), 0, "-weight", 1);
    s_.interp.call("grid", "columnconfigure", frame.path(), 1, "-weight", 1);

    // A sunken frame in one grid column holding one read-only box with its first text.
    auto read_only_box = [&](int column, tk::Obj padx, int height, int pady, const char* first_text,
                             tk::Widget& box) {
        auto inner = tk::make("frame", frame, "-background", bg, "-relief", "sunken", "-borderwidth", 1);
        inner.grid("-row", 0, "-column", column, "-sticky", "nsew", "-padx", padx, "-pady", 2);
        // box refers to the caller's member, so this assignment is what lets the refresh find the
        // widget.
        box = tk::make("text", inner, "-height", height, "-background", bg, "-foreground", s_.colors.fg,
                       "-font", s_.fonts.normal, "-relief", "flat", "-wrap", "word");
        box.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", pady);
        box.call("insert", "end", first_text);
        // Disabled only after the insert, because a disabled Tk text ignores insertions.
        box.configure("-state", "disabled");
        // Where the column is narrow the lines wrap: the box grows to show
        // them all, on every new text and every new width.
        auto fit = [box, height] {
            // Finds the last character that is not a newline, so trailing newlines add no height.
            // count gives the display lines between two positions, hence the + 1: text ending on
            // the ninth line counts 8 and makes 9. The height passed in is the minimum.
            const std::string last = box.call("search", "-backwards", "-regexp", "[^\n]", "end", "1.0").str();
            long long lines = last.empty() ? 1 : box.call("count", "-displaylines", "1.0", last).as_int() + 1;
            lines = std::max<long long>(lines, height);
            // A new height raises <Configure> and runs fit again; skipping an equal height ends
            // that cycle.
            if (box.cget("-height").as_int() != lines) box.configure("-height", lines);
            // <<Modified>> fires when the flag changes, so it must be cleared for the next edit to
            // be noticed.
            box.call("edit", "modified", false);
        };
        box.bind("<Configure>", fit);
        box.bind("<<Modified>>", fit);
        // The first insert has already set the flag, so it is cleared here too.
        box.call("edit", "modified", false);
        return inner;
    };
    read_only_box(0, services::pad(0, 2), 8, 5, "等待连接...", account_left_text_);
    auto right_inner = read_only_box(1, services::pad(2, 0), 7, 4, "等待数据...", account_right_text_);

    auto btn_frame = tk::make("frame", right_inner, "-background", bg);
    btn_frame.pack("-fill", "x", "-pady", services::pad(1, 0));
    auto reset_btn = tk::make("button", btn_frame, "-text", "重置历史记录", "-background", s_.colors.warning,
                              "-foreground", "white", "-font", s_.fonts.small, "-cursor", "hand2", "-command",
                              tk::Callback{[this] { reset_risk_history(); }});
    reset_btn.pack("-side", "right");
}

}  // namespace risk
