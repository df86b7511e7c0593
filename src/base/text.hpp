#pragma once
// Unicode white space in UTF-8 text, without a Unicode library.
#include <string_view>

namespace base {

// White space: the Unicode White_Space characters (tab to carriage return,
// the space, NEL, the no-break and the ideographic spaces...) plus the ASCII
// separators U+001C..U+001F.
bool is_space(char32_t c);

// The text without white space at either end. Bytes that are not
// well-formed UTF-8 (overlong forms and surrogates included) are no white
// space and stay as they are.
std::string_view strip(std::string_view text);

}  // namespace base
