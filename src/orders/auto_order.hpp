#pragma once
// What the desk's automatic order entry hands back. `success` is always set;
// a done order carries ticket, price and message, a refusal either error or
// (while positions are open) Total_positions. The desk knows no engine: the
// window's engine host copies this into the record its engine reads.
#include <cstdint>
#include <optional>
#include <string>

namespace orders {

struct AutoOrderResult {
    bool success = false;
    std::optional<std::uint64_t> ticket;
    std::optional<double> price;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> Total_positions;
};

}  // namespace orders
