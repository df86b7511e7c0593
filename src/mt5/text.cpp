// Text forms of the public records and the trade request.
#include "mt5/text.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "base/numtext.hpp"
#include "mt5/mt5.hpp"

namespace mt5 {

namespace detail {

// Picks the quote first, then escapes what would break the text. Single quotes are the default,
// also when the text holds both kinds: it's "x" becomes 'it\'s "x"'.
std::string quoted(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    // Read as unsigned, so bytes of 0x80 and above, as in UTF-8 letters, are not negative. As
    // signed values they would pass the test for control characters below and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Only the quote that encloses the text needs a backslash; the other kind passes
                // through as it is.
                if (c == q) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    // Two hex digits make four characters and the closing null, such as \x1b for
                    // the escape character, so eight bytes are enough.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += q;
    return out;
}

std::string number(double x) {
    return base::shortest(x);
}

}  // namespace detail

// Prints like a Python tuple: code -5 with the text no data gives (-5, 'no data').
std::string Error::str() const {
    return "(" + std::to_string(code) + ", " + detail::quoted(text) + ")";
}

std::string Version::str() const {
    return "(" + std::to_string(terminal_version) + ", " + std::to_string(build) + ", " +
           detail::quoted(release_date) + ")";
}

const char* Rate::field_name(std::size_t i) {
    // The order must match the cases of at(), since callers pair a name with a value by the same
    // index.
    static constexpr std::array<const char*, 8> names{"time",  "open",        "high",   "low",
                                                      "close", "tick_volume", "spread", "real_volume"};
    // The index is unsigned, so a negative number passed in arrives as a huge one and is refused
    // here too.
    if (i >= names.size()) throw std::out_of_range("Rate has 8 fields");
    return names[i];
}

// Gives each field as a double, whatever its own type, so a record can be walked by index. Whole
// numbers stay exact up to 2 to the power of 53, far beyond a time in seconds.
double Rate::at(std::size_t i) const {
    switch (i) {
        case 0:
            return static_cast<double>(time);
        case 1:
            return open;
        case 2:
            return high;
        case 3:
            return low;
        case 4:
            return close;
        case 5:
            return static_cast<double>(tick_volume);
        case 6:
            return spread;
        case 7:
            return static_cast<double>(real_volume);
    }
    throw std::out_of_range("Rate has 8 fields");
}

const char* TradeRequest::field_name(Field f) {
    // Indexed by the enumerator's value, so the names must stand in the order of Field; a field
    // inserted in the middle of one list has to go to the same place in the other.
    static constexpr std::array<const char*, kFieldCount> names{
        "action",    "magic",      "order",   "symbol",    "volume",     "price",
        "stoplimit", "sl",         "tp",      "deviation", "type",       "type_filling",
        "type_time", "expiration", "comment", "position",  "position_by"};
    return names[static_cast<std::size_t>(f)];
}

// Presence is decided by the list of fields set, not by a value, so a field set to 0 counts as
// present.
bool TradeRequest::has(Field f) const {
    for (Field g : order_of_fields_)
        if (g == f) return true;
    return false;
}

std::vector<std::string> TradeRequest::field_names() const {
    std::vector<std::string> out;
    out.reserve(order_of_fields_.size());
    for (Field f : order_of_fields_) out.emplace_back(field_name(f));
    return out;
}

// Prints like a Python dict, with the fields in the order of the list: {'action': 1, 'symbol':
// 'EURUSD'}. Fields outside the list are left out.
std::string TradeRequest::str() const {
    // Reads the optional without a check; it is called only for listed fields, so a field must
    // have its value whenever it is in the list.
    auto value = [this](Field f) -> std::string {
        auto num = [](const auto& o) { return std::to_string(*o); };
        switch (f) {
            case Field::action:
                return num(action_);
            case Field::magic:
                return num(magic_);
            case Field::order:
                return num(order_);
            case Field::symbol:
                return detail::quoted(*symbol_);
            case Field::volume:
                return detail::number(*volume_);
            case Field::price:
                return detail::number(*price_);
            case Field::stoplimit:
                return detail::number(*stoplimit_);
            case Field::sl:
                return detail::number(*sl_);
            case Field::tp:
                return detail::number(*tp_);
            case Field::deviation:
                return num(deviation_);
            case Field::type:
                return num(type_);
            case Field::type_filling:
                return num(type_filling_);
            case Field::type_time:
                return num(type_time_);
            case Field::expiration:
                return num(expiration_);
            case Field::comment:
                return detail::quoted(*comment_);
            case Field::position:
                return num(position_);
            case Field::position_by:
                return num(position_by_);
        }
        // Reached only by a value that is no enumerator; the switch has no default, so compilers
        // can warn when a new field lacks a case.
        return {};
    };
    std::string out = "{";
    for (std::size_t i = 0; i < order_of_fields_.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        out += field_name(order_of_fields_[i]);
        out += "': ";
        out += value(order_of_fields_[i]);
    }
    out += '}';
    return out;
}

}  // namespace mt5
