#pragma once
// The live configuration's values as the panels' variables take them: the
// fallback when the key is missing; a value of another kind is an error
// (std::runtime_error naming the key) that ends the caller's refresh.
#include <string>
#include <string_view>

namespace shell {

double configured_number(std::string_view key, double fallback, double scale = 1);
long long configured_integer(std::string_view key, long long fallback);
bool configured_boolean(std::string_view key, bool fallback);
std::string configured_text(std::string_view key, const char* fallback);

}  // namespace shell
