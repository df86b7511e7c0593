#pragma once
// JSON texts for the tests of the depth bound.
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// A JSON object `levels` deep in all: `members` (its first members, each with
// its comma) and then "x", arrays nested `levels - 1` deep.
inline std::string nested_object(std::string_view members, int levels) {
    const auto arrays = static_cast<std::size_t>(levels - 1);
    return "{" + std::string(members) + "\"x\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

}  // namespace testsupport
