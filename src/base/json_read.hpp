#pragma once
// Reading JSON that came from outside: a depth bound at the parse, so that
// every later walk over the value (copy, print, compare) stays shallow, and a
// copy that needs no stack for deep values.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace base {

// Deeper documents are refused: copying, printing and comparing a value recurse.
inline constexpr int kMaxJsonDepth = 64;

struct JsonRead {
    enum class Fault { none, syntax, too_deep };

    nlohmann::ordered_json value;  // discarded on a fault
    Fault fault = Fault::none;
    // Bytes read up to and including the offending one: where the syntax
    // error was found, or where the first too deep object or array opens.
    std::size_t position = 0;
    // On a syntax fault, the parser's exception id and text.
    int error_id = 0;
    std::string error_text;

    bool ok() const { return fault == Fault::none; }
};

// One whole JSON text, parsed as nlohmann's own parser does (strict, no
// comments), except that an object or array more than `max_depth` levels deep
// is refused.
JsonRead read_json(std::string_view text, int max_depth = kMaxJsonDepth);

// A deep copy of `value` made without recursion.
nlohmann::ordered_json copy_json(const nlohmann::ordered_json& value);

}  // namespace base
