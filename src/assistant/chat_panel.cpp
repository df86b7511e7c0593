/*
 * Lays out the chat panel and routes what the trader types. send_chat() lets read_chat_input()
 * sort the text: blank input is ignored, an analysis goes to analyze_market() on the window
 * thread, and a question goes to call_ai() on a worker. The widgets are members filled by
 * create_chat_panel(), which must therefore run before send_chat().
 */
#include "assistant/assistant.hpp"
#include "assistant/chat_text.hpp"

namespace assistant {

Assistant::Assistant(services::Services& services, Peers& peers) : s_(services), peers_(peers) {}

void Assistant::create_chat_panel(const tk::Widget& parent) {
    const std::string& bg = s_.colors.bg;
    auto frame = tk::make("labelframe", parent, "-text", "💬 AI智能助手 (通义千问)", "-background", bg,
                          "-foreground", s_.colors.accent, "-font", s_.fonts.title, "-padx", 10, "-pady", 5);
    frame.pack("-fill", "both", "-expand", true, "-padx", 5, "-pady", 5);
    // Only row 0, the display, has weight, so it takes the extra height while the input row keeps
    // its own.
    s_.interp.call("grid", "rowconfigure", frame.path(), 0, "-weight", 1);
    s_.interp.call("grid", "rowconfigure", frame.path(), 1, "-weight", 0);
    s_.interp.call("grid", "columnconfigure", frame.path(), 0, "-weight", 1);

    // A scrolled text: the text and its scroll bar in a frame of their own.
    auto display_frame = tk::make("frame", frame, "-background", bg);
    chat_display_ =
        tk::make("text", display_frame, "-background", s_.colors.field, "-foreground", s_.colors.fg, "-font",
                 s_.fonts.normal, "-wrap", "word", "-height", 20, "-width", 50);
    auto scrollbar = tk::make("scrollbar", display_frame, "-orient", "vertical");
    tk::link_scrollbar(chat_display_, scrollbar);
    // Packed before the text: the packer hands out space in order, so a narrow window shrinks the
    // text and not the bar.
    scrollbar.pack("-side", "right", "-fill", "y");
    chat_display_.pack("-side", "left", "-fill", "both", "-expand", true);
    display_frame.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-pady", services::pad(0, 10));

    for (const char* piece : {"🤖 AI助手已就绪！\n\n", "你可以问我任何交易问题，比如：\n",
                              "• 分析XAUUSD\n", "• 什么是止损？\n", "• 风险管理建议\n\n"})
        chat_display_.call("insert", "end", piece);
    // Comes after the greeting, because a disabled Tk text ignores inserts made by the program
    // too.
    chat_display_.configure("-state", "disabled");
    s_.set_log_display(chat_display_);

    auto input_frame = tk::make("frame", frame, "-background", bg);
    input_frame.grid("-row", 1, "-column", 0, "-sticky", "ew");
    s_.interp.call("grid", "columnconfigure", input_frame.path(), 0, "-weight", 1);
    s_.interp.call("grid", "columnconfigure", input_frame.path(), 1, "-weight", 0);
    chat_input_ = tk::make("text", input_frame, "-height", 3, "-background", s_.colors.field, "-foreground",
                           s_.colors.fg, "-font", s_.fonts.normal, "-wrap", "word");
    chat_input_.grid("-row", 0, "-column", 0, "-sticky", "ew", "-padx", services::pad(0, 5));
    auto btn_frame = tk::make("frame", input_frame, "-background", bg);
    btn_frame.grid("-row", 0, "-column", 1, "-sticky", "e");
    analyze_btn_ =
        tk::make("button", btn_frame, "-text", "📊 分析市场", "-command",
                 tk::Callback{[this] { analyze_market(); }}, "-background", s_.colors.success, "-foreground",
                 "white", "-font", s_.fonts.normal, "-cursor", "hand2", "-width", 10);
    // With "-side bottom" the first button packed lies lowest, so the send button ends up above
    // this one.
    analyze_btn_.pack("-side", "bottom", "-pady", services::pad(5, 0));
    send_btn_ = tk::make("button", btn_frame, "-text", "📤 发送", "-command",
                         tk::Callback{[this] { send_chat(); }}, "-background", s_.colors.accent,
                         "-foreground", "white", "-font", s_.fonts.normal, "-cursor", "hand2", "-width", 10);
    send_btn_.pack("-side", "bottom", "-pady", services::pad(0, 5));

    chat_input_.bind("<Control-Return>", [this] { send_chat(); });
    // A plain Return inserts no line break: the binding ends the event.
    chat_input_.bind_break("<Return>", [] {});
}

void Assistant::send_chat() {
    using Kind = assistant::ChatRequest::Kind;
    // Tk's "end" includes the newline a text widget always keeps; read_chat_input() strips it, so
    // an untouched box counts as nothing.
    assistant::ChatRequest req = assistant::read_chat_input(chat_input_.call("get", "1.0", "end").str());
    if (req.kind == Kind::nothing) return;
    s_.add_chat_message("user", req.text);
    chat_input_.call("delete", "1.0", "end");
    if (req.kind == Kind::analysis) {
        // "分析 eurusd" arrives here with the symbol EURUSD; "分析" alone has none and takes the
        // market view's symbol.
        analyze_market(req.symbol ? *req.symbol : peers_.current_symbol());
        return;
    }
    // The text is copied into the task because req is gone once this method returns. The task also
    // holds this, so the assistant must outlive it.
    s_.start_worker([this, text = req.text] { call_ai(text); });
}

}  // namespace assistant
