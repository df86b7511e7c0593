#include <algorithm>
#include <vector>

#include "shell/app.hpp"

void MT5TradingApp::create_widgets() {
    const std::string& bg = services_.colors.bg;
    auto main_paned = tk::make("panedwindow", services_.root, "-background", bg, "-sashrelief", "raised",
                               "-sashwidth", 6, "-orient", "horizontal");
    main_paned.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", 5);

    auto left_frame = tk::make("frame", main_paned, "-background", bg);
    main_paned.call("add", left_frame, "-width", 700, "-minsize", 550, "-stretch", "always");
    auto right_frame = tk::make("frame", main_paned, "-background", bg);
    main_paned.call("add", right_frame, "-width", 400, "-minsize", 200, "-stretch", "always");
    // Near the smallest window size the panes' proportional share leaves the
    // left column narrower than its widest rows (the risk switches, the nine
    // position columns at their least widths) while the right one has room
    // to spare. When the window changes size, the sash gives the left column
    // what it lacks, as far as the right one keeps its own widest rows; a
    // sash the trader drags stays where it is put. Pixels, with the panel's fonts.
    constexpr long long kLeftNeeds = 655, kRightNeeds = 325;
    // Only on the window's resizes (a dragged sash leaves the paned window's
    // size as it is), once the panes are placed for the new size, which Tk
    // does when idle.
    main_paned.bind("<Configure>", [this, main_paned, left_frame, right_frame] {
        services_.timers().after_idle([main_paned, left_frame, right_frame] {
            tk::Interp& in = main_paned.interp();
            const long long left = in.call("winfo", "width", left_frame.path()).as_int();
            const long long right = in.call("winfo", "width", right_frame.path()).as_int();
            const long long give = std::min(kLeftNeeds - left, right - kRightNeeds);
            if (give <= 0) return;
            const std::vector<tk::Obj> at = main_paned.call("sash", "coord", 0).as_list();
            main_paned.call("sash", "place", 0, at.at(0).as_int() + give, at.at(1).as_int());
        });
    });

    auto left_canvas = tk::make("canvas", left_frame, "-background", bg, "-highlightthickness", 0);
    auto left_scrollbar = tk::make("scrollbar", left_frame, "-orient", "vertical");
    tk::link_scrollbar(left_canvas, left_scrollbar);
    auto left_scrollable = tk::make("frame", left_canvas, "-background", bg);

    left_scrollable.bind("<Configure>", [left_canvas] {
        left_canvas.configure("-scrollregion", left_canvas.call("bbox", "all"));
    });
    long long width = services_.interp.call("winfo", "width", left_canvas.path()).as_int();
    left_canvas.call("create", "window", 0, 0, "-window", left_scrollable, "-anchor", "nw", "-width", width);
    left_canvas.bind("<Configure>", {"%w"}, [left_canvas](const tk::Args& a) {
        left_canvas.call("itemconfigure", 1, "-width", a.integer(0));
    });
    left_canvas.pack("-side", "left", "-fill", "both", "-expand", true);
    left_scrollbar.pack("-side", "right", "-fill", "y");

    link_.create_connection_panel(left_scrollable);
    risk_.create_account_panel(left_scrollable);
    risk_.create_risk_panel(left_scrollable);
    market_.create_quote_panel(left_scrollable);
    desk_.create_order_panel(left_scrollable);
    market_.create_positions_panel(left_scrollable);
    auto_trade_panel_.create_auto_trade_panel(right_frame);
    assistant_.create_chat_panel(right_frame);
}
