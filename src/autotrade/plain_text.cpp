/*
 * Renders JSON values as Python-style literals for people to read. plain_text picks the form by
 * value type and calls itself for the elements of lists and objects, while quoted handles both
 * string values and object keys. The result is display text and not JSON: it says None and True,
 * and its strings may stand in single quotes.
 */
#include "autotrade/plain_text.hpp"

#include <cstdio>

#include "base/numtext.hpp"

namespace autotrade {

namespace {

std::string quoted(const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    // it's becomes "it's" in double quotes; a text holding both kinds stays in single quotes, with
    // its single quotes escaped below.
    const char q = has_single && !has_double ? '"' : '\'';
    std::string out(1, q);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Two hex digits, so byte 0x1b becomes \x1b; four characters and the terminator fit in
            // buf.
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // C1 control characters, escaped like the ASCII ones.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i + 1]));
            // In UTF-8 these characters are 0xc2 and a second byte equal to the code point: c2 85
            // becomes \x85. The extra ++i skips that second byte, which would otherwise be copied
            // as a stray one.
            out += buf;
            ++i;
        } else {
            // Other bytes, including those of multi-byte UTF-8 characters, pass through unchanged.
            out += static_cast<char>(c);
        }
    }
    out += q;
    return out;
}

}  // namespace

std::string plain_text(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::null:
        case T::discarded:
            return "None";
        case T::boolean:
            return value.get<bool>() ? "True" : "False";
        case T::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // Kept apart from the signed case, since values above the int64 maximum would not survive
        // that conversion.
        case T::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case T::number_float:
            return base::shortest(value.get<double>());
        case T::string:
            return quoted(value.get_ref<const std::string&>());
        case T::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& v : value) {
                if (!first) out += ", ";
                first = false;
                out += plain_text(v);
            }
            return out + "]";
        }
        case T::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += quoted(k) + ": " + plain_text(v);
            }
            return out + "}";
        }
        case T::binary:
            break;
    }
    return "None";
}

std::string note_text(const nlohmann::ordered_json& value) {
    // Applies to the outermost value; strings inside a list or object are still quoted.
    if (value.is_string()) return value.get<std::string>();
    return plain_text(value);
}

}  // namespace autotrade
