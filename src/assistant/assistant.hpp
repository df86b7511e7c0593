#pragma once
// The AI assistant: the chat panel, which also holds the window's message
// log, and the model-service requests.
#include <functional>
#include <optional>
#include <string>

#include "services/window.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace assistant {

// What the assistant asks of the rest of the window; wired by the app.
class Peers {
public:
    virtual ~Peers() = default;
    // The market view's symbol (window thread); throws tk::Error when it does not read.
    virtual std::string current_symbol() const = 0;
    // Logged in to the terminal.
    virtual bool mt5_connected() const = 0;
};

class Assistant {
public:
    Assistant(services::Services& services, Peers& peers);
    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Builds the panel; its display becomes the message log.
    void create_chat_panel(const tk::Widget& parent);
    void send_chat();
    // Window thread: reads the terminal and the EMA report for `symbol`, or
    // the current symbol when none or an empty one is given, then starts the
    // request on a worker.
    void analyze_market(std::optional<std::string> symbol = std::nullopt);
    // Worker thread: one request; its entry reaches the log through the UI
    // queue, or is dropped once the window is closing.
    void call_ai(const std::string& prompt);

    const tk::Widget& chat_display() const { return chat_display_; }
    const tk::Widget& chat_input() const { return chat_input_; }
    const tk::Widget& analyze_btn() const { return analyze_btn_; }
    const tk::Widget& send_btn() const { return send_btn_; }

private:
    services::Services& s_;
    Peers& peers_;
    tk::Widget chat_display_;
    tk::Widget chat_input_;
    tk::Widget analyze_btn_;
    tk::Widget send_btn_;
};

}  // namespace assistant
