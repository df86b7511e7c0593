/*
 * Parses JSON under a depth limit and copies JSON values with an explicit stack in place of
 * recursion. read_json drives the library's parser through BoundedSax, which passes events on to
 * the library's DOM builder and stops at the first container beyond the limit. The parser gives no
 * position for such a stop, so too_deep_at scans the text again to find it.
 */
#include "base/json_read.hpp"

#include <vector>

namespace base {

namespace {

using Json = nlohmann::ordered_json;

// Where the first object or array deeper than `limit` opens, in text that is
// valid up to there.
std::size_t too_deep_at(std::string_view text, int limit) {
    // With a limit of 1, `{"a":[` reaches depth 2 at index 5, which is returned. Brackets inside
    // strings must not count, hence the tracking of quotes and escapes.
    int depth = 0;
    bool in_text = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Builds the document like the library's own parser, no deeper than the
// limit, and keeps where and why it failed.
class BoundedSax {
public:
    // `result` is filled in place and must outlive this object. The false keeps the DOM builder
    // from throwing on errors.
    BoundedSax(Json& result, int max_depth) : dom_(result, false), max_depth_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    // Part of the interface the parser demands; JSON text has no binary values.
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    // The depth is tested first, so a refused container does not reach the builder. Returning
    // false ends the parse without a call to parse_error.
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // A template because the exception type varies: bad syntax comes as a parse_error, a number
    // such as 1e400 as an out_of_range.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        failed = true;
        error_position = position;
        error_id = ex.id;
        error_text = ex.what();
        return false;
    }

    bool failed = false;
    bool too_deep = false;
    std::size_t error_position = 0;
    int error_id = 0;
    std::string error_text;

private:
    bool deeper() {
        if (++depth_ <= max_depth_) return true;
        too_deep = true;
        return false;
    }

    int depth_ = 0;
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int max_depth_;
};

}  // namespace

JsonRead read_json(std::string_view text, int max_depth) {
    JsonRead r;
    BoundedSax sax(r.value, max_depth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
    // Tested first because sax_parse returns false in this case too, but with no error text or
    // position recorded.
    if (sax.too_deep) {
        r.fault = JsonRead::Fault::too_deep;
        // The scan gives an index and `position` counts bytes including the offending one, so
        // index 5 becomes 6.
        r.position = too_deep_at(text, max_depth) + 1;
    } else if (!ok || sax.failed) {
        r.fault = JsonRead::Fault::syntax;
        r.position = sax.error_position;
        r.error_id = sax.error_id;
        r.error_text = std::move(sax.error_text);
    }
    // Drops the partly built document, so a caller can't mistake it for a whole one.
    if (!r.ok()) r.value = Json(Json::value_t::discarded);
    return r;
}

Json copy_json(const Json& value) {
    if (!value.is_structured()) return value;
    // Each frame: a container being copied, its next element, and its copy.
    struct Frame {
        const Json* from;
        Json::const_iterator next;
        // Points into the parent's copy. It stays valid because only the container on top of the
        // stack grows, and a parent gets its next element after the child's frame is popped.
        Json* to;
    };
    Json out(value.type());
    // Reserving the full size keeps the members from being copied as keys are added.
    if (value.is_object()) out.get_ref<Json::object_t&>().reserve(value.size());
    std::vector<Frame> stack{{&value, value.cbegin(), &out}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.from->cend()) {
            stack.pop_back();
            continue;
        }
        const Json& element = *f.next;
        Json* slot = nullptr;
        if (f.from->is_object()) {
            slot = &(*f.to)[f.next.key()];
        } else {
            // A null placeholder goes in first, so a nested container can be filled in its final
            // place.
            f.to->push_back(nullptr);
            slot = &f.to->back();
        }
        // Must advance before the push below, which may move the frame; otherwise the same element
        // would be visited again.
        ++f.next;
        if (element.is_structured()) {
            *slot = Json(element.type());
            // An ordered object that grows copies its members, recursively.
            if (element.is_object()) slot->get_ref<Json::object_t&>().reserve(element.size());
            // `f` is not used past this point: the push may move it.
            stack.push_back({&element, element.cbegin(), slot});
        } else {
            *slot = element;
        }
    }
    return out;
}

}  // namespace base
