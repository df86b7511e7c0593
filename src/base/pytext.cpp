/*
 * Renders JSON values as Python-like text. py_text walks a value with its own stack of open
 * containers, taking scalars from scalar_text and quoted keys and strings from py_quote. py_str
 * differs only for a string at the top, and py_dict joins values that are already rendered.
 */
#include "base/pytext.hpp"

#include <cstdint>
#include <cstdio>

#include "base/numtext.hpp"

namespace base {

std::string py_quote(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // `it's` is put in double quotes and needs no escape; a text holding both kinds gets single
    // quotes, with its own single quotes escaped.
    const char q = has_single && !has_double ? '"' : '\'';
    std::string out(1, q);
    out.reserve(s.size() + 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because where char is signed the bytes of UTF-8 text would be negative and
        // pass for control characters below 0x20.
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
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // C1 control characters, escaped like the ASCII ones.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i + 1]));
            out += buf;
            // Skips the second byte of the pair: C2 85 becomes \x85, and without this step the raw
            // 85 would follow it. C2 A0 lies outside the range and is copied as it is.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += q;
    return out;
}

namespace {

using Json = nlohmann::ordered_json;

std::string scalar_text(const Json& value) {
    using T = Json::value_t;
    switch (value.type()) {
        case T::boolean:
            return value.get<bool>() ? "True" : "False";
        case T::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // Kept apart from signed integers because values above the signed 64-bit maximum would not
        // survive the other branch.
        case T::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case T::number_float:
            return shortest(value.get<double>());
        case T::string:
            return py_quote(value.get_ref<const std::string&>());
        default:
            return "None";
    }
}

}  // namespace

// Without recursion: a value from outside may be nested arbitrarily deep.
std::string py_text(const Json& value) {
    // An open container and the element to write next. The pointers refer into the value being
    // printed, which must not change meanwhile.
    struct Open {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Open> open;
    std::string out;
    const Json* v = &value;
    // Each round writes a scalar or an opening bracket; the inner loop then closes finished
    // containers until it finds the next value. For [1, []] the rounds write "[" and "1", then ",
    // [" and finally "]]". The walk ends when no container is open.
    while (v != nullptr) {
        if (v->is_structured()) {
            out += v->is_object() ? '{' : '[';
            open.push_back({v, v->cbegin()});
        } else {
            out += scalar_text(*v);
        }
        v = nullptr;
        while (v == nullptr && !open.empty()) {
            Open& o = open.back();
            if (o.next == o.container->cend()) {
                out += o.container->is_object() ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (o.next != o.container->cbegin()) out += ", ";
            if (o.container->is_object()) out += py_quote(o.next.key()) + ": ";
            v = &*o.next;
            // Advanced before the next round, whose push_back may move the entry `o` refers to.
            ++o.next;
        }
    }
    return out;
}

std::string py_str(const nlohmann::ordered_json& value) {
    // Strings inside a list or object still get their quotes, as py_text handles those.
    if (value.is_string()) return value.get<std::string>();
    return py_text(value);
}

// Values are inserted unchanged, so a caller must quote those that are texts. No items give {}.
std::string py_dict(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += py_quote(items[i].first) + ": " + items[i].second;
    }
    return out + "}";
}

}  // namespace base
