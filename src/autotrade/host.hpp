#pragma once
// All the auto-trading engine may use of the window, from its own thread.
#include <cstdint>
#include <optional>
#include <string>

namespace autotrade {

// What the automatic order entry hands back. `success` is always set; a done
// order carries ticket, price and message, a refusal either error or (while
// positions are open) Total_positions.
struct AutoOrderResult {
    bool success = false;
    std::optional<std::uint64_t> ticket;
    std::optional<double> price;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> Total_positions;
};

class Host {
public:
    virtual ~Host() = default;

    // Whether the window is logged in to the terminal; any thread.
    virtual bool mt5_connected() const = 0;

    // The order panel's symbol and lot size, read on the window thread
    // through the UI queue and handed back as values. nullopt once the window
    // is closing (the read gave up); throws std::runtime_error with Tk's text
    // when the field cannot be read (an empty or non-numeric lot size).
    virtual std::optional<std::string> current_symbol() = 0;
    virtual std::optional<double> volume() = 0;

    // The automatic order entry: terminal calls only, no Tk, no dialog. `sl`
    // and `tp` are price levels (0: none). Throws when the terminal gives no
    // count or no result.
    virtual AutoOrderResult place_order_auto(const std::string& order_type, const std::string& symbol,
                                             double lots, double sl, double tp) = 0;

    // The message log; any thread.
    virtual void add_chat_message(const std::string& sender, const std::string& message) = 0;
};

}  // namespace autotrade
