#pragma once
// Unicode white space in UTF-8 text, without a Unicode library.
#include <cstddef>
#include <string>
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

// Puts a line break into every line that would run past `max_chars`
// characters, so that no line of the result is longer; the characters stay as
// they are and in their order. A break goes after the line's last white space
// if that keeps at least half the line, else between two characters that do
// not form one visible character (never before a combining mark, a variation
// selector, a skin tone or ZWJ, nor after ZWJ or between a flag's halves) if
// one is near, else at the bound. A character is a well-formed UTF-8 sequence
// or else a single byte. The line goes on across the pieces given in turn.
class LineBreaker {
public:
    explicit LineBreaker(std::size_t max_chars) : max_(max_chars < 2 ? 2 : max_chars) {}
    // The piece itself when it needs no break, else a text held here until
    // the next call.
    std::string_view operator()(std::string_view piece);

private:
    struct Spot {
        std::size_t offset = 0, column = 0;
        bool set = false;
    };
    std::size_t max_;
    std::size_t column_ = 0;    // characters since the last line break
    char32_t previous_ = '\n';  // the last character of the line so far
    bool odd_flag_half_ = false;
    Spot after_space_, between_;
    std::string broken_;
};

// A text's lines broken as above.
std::string break_long_lines(std::string_view text, std::size_t max_chars);

}  // namespace base
