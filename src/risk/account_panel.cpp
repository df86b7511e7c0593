#include "risk/tk_values.hpp"
#include "shell/app.hpp"

void MT5TradingApp::create_account_panel(const tk::Widget& parent) {
    const std::string& bg = colors["bg"];
    auto pair = [](int a, int b) { return tk::Obj::list({tk::to_obj(a), tk::to_obj(b)}); };

    auto frame = tk::make("labelframe", parent, "-text", "💰 账户信息 & 风险监控", "-background", bg,
                          "-foreground", colors["success"], "-font", fonts["title"], "-padx", 10, "-pady", 5);
    frame.pack("-fill", "x", "-pady", pair(0, 10), "-padx", 5);
    // Equal weights: the two boxes share the width.
    interp.call("grid", "columnconfigure", frame.path(), 0, "-weight", 1);
    interp.call("grid", "columnconfigure", frame.path(), 1, "-weight", 1);

    auto left_inner = tk::make("frame", frame, "-background", bg, "-relief", "sunken", "-borderwidth", 1);
    left_inner.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", pair(0, 2), "-pady", 2);
    account_left_text = tk::make("text", left_inner, "-height", 8, "-background", bg, "-foreground",
                                 colors["fg"], "-font", fonts["normal"], "-relief", "flat", "-wrap", "word");
    account_left_text.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", 5);
    account_left_text.call("insert", "end", "等待连接...");
    account_left_text.configure("-state", "disabled");

    auto right_inner = tk::make("frame", frame, "-background", bg, "-relief", "sunken", "-borderwidth", 1);
    right_inner.grid("-row", 0, "-column", 1, "-sticky", "nsew", "-padx", pair(2, 0), "-pady", 2);
    account_right_text = tk::make("text", right_inner, "-height", 7, "-background", bg, "-foreground",
                                  colors["fg"], "-font", fonts["normal"], "-relief", "flat", "-wrap", "word");
    account_right_text.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", 4);
    account_right_text.call("insert", "end", "等待数据...");
    account_right_text.configure("-state", "disabled");

    auto btn_frame = tk::make("frame", right_inner, "-background", bg);
    btn_frame.pack("-fill", "x", "-pady", pair(1, 0));
    auto reset_btn = tk::make("button", btn_frame, "-text", "重置历史记录", "-background", colors["warning"],
                              "-foreground", "white", "-font", fonts["small"], "-cursor", "hand2", "-command",
                              tk::Callback{[this] { reset_risk_history(); }});
    reset_btn.pack("-side", "right");
}
