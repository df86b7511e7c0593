/*
 * Decodes UTF-8 one character at a time, to trim white space and to break long lines. strip and
 * LineBreaker both rely on first_char, whose empty answer means the bytes there form no character.
 * LineBreaker carries the column, the last character and the flag state from one call to the next,
 * but its candidate break spots are offsets into the current piece and are dropped when the call
 * ends. It collects the break offsets first and then builds the new text in one pass; a piece that
 * needs no break is returned as it came.
 */
#include "base/text.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace base {

namespace {

bool is_continuation(char b) {
    return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

struct Decoded {
    char32_t c;
    std::size_t length;
};

// The well-formed UTF-8 sequence that `s` begins with; none for anything else.
std::optional<Decoded> first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len;
    // `least` is the smallest code point that needs this many bytes. It turns away overlong forms:
    // C0 80 decodes to 0, which is below 0x80.
    char32_t c, least;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if (!is_continuation(s[i])) return std::nullopt;
        // Each further byte adds its low six bits. E2 82 AC starts with c = 2, then gives 0x82 and
        // then 0x20AC, the euro sign.
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return Decoded{c, len};
}

}  // namespace

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view strip(std::string_view text) {
    while (!text.empty()) {
        const std::optional<Decoded> d = first_char(text);
        if (!d || !is_space(d->c)) break;
        text.remove_prefix(d->length);
    }
    while (!text.empty()) {
        // The last character begins at the last byte that is no continuation.
        std::size_t n = 1;
        while (n < text.size() && n < 4 && is_continuation(text[text.size() - n])) ++n;
        const std::optional<Decoded> d = first_char(text.substr(text.size() - n));
        // The decoded character must fill all n bytes. For an 'a' followed by a stray 0x80, n is 2
        // but the length is 1, so the stray byte stays and stripping ends.
        if (!d || d->length != n || !is_space(d->c)) break;
        text.remove_suffix(n);
    }
    return text;
}

namespace {

// Characters that join the one before them into one visible character.
bool joins_previous(char32_t c) {
    if (c < 0x0300) return false;
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200C || c == 0x200D ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0x3099 || c == 0x309A || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_flag_half(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Invalid bytes are characters of their own; this marks them.
constexpr char32_t kStrayByte = 0xFFFFFFFF;

}  // namespace

std::string_view LineBreaker::operator()(std::string_view piece) {
    // Offsets in `piece` before which a line break goes.
    std::vector<std::size_t> breaks;
    for (std::size_t at = 0; at < piece.size();) {
        const std::optional<Decoded> d = first_char(piece.substr(at));
        const char32_t c = d ? d->c : kStrayByte;
        if (c == '\n') {
            column_ = 0;
            after_space_ = between_ = {};
            odd_flag_half_ = false;
        } else {
            // Flag halves pair up from the left: of four in a row, the second and fourth complete
            // a pair, so a break may go before the third but not inside either flag.
            const bool flag_pair = odd_flag_half_ && is_flag_half(c);
            const bool breakable = !joins_previous(c) && previous_ != 0x200D && !flag_pair;
            if (breakable) between_ = {at, column_, true};
            // With max_ 10 and "hello world", the 'd' finds column_ at 10. The spot after the
            // space has column 6, which is at least 10 / 2, so the break goes to offset 6, column_
            // drops to 4 and the 'd' makes it 5.
            if (column_ + 1 > max_) {
                // Spots are set in this piece only: a line begun in an
                // earlier one without either breaks right here.
                Spot spot{at, column_, true};
                if (after_space_.set && after_space_.column >= max_ / 2)
                    spot = after_space_;
                else if (between_.set && between_.column >= max_ / 2)
                    spot = between_;
                breaks.push_back(spot.offset);
                column_ -= spot.column;
                after_space_ = between_ = {};
            }
            ++column_;
            odd_flag_half_ = is_flag_half(c) && !flag_pair;
        }
        at += d ? d->length : 1;
        previous_ = c;
        if (c != '\n' && c != kStrayByte && is_space(c)) after_space_ = {at, column_, true};
    }
    after_space_ = between_ = {};
    if (breaks.empty()) return piece;
    broken_.clear();
    broken_.reserve(piece.size() + breaks.size());
    std::size_t from = 0;
    for (std::size_t b : breaks) {
        broken_.append(piece.substr(from, b - from));
        broken_ += '\n';
        from = b;
    }
    broken_.append(piece.substr(from));
    return broken_;
}

std::string break_long_lines(std::string_view text, std::size_t max_chars) {
    LineBreaker breaker(max_chars);
    return std::string(breaker(text));
}

}  // namespace base
