#include "assistant/chat_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace assistant {

namespace {

// Character classes follow the C.UTF-8 locale (Unicode tables), whatever
// locale the process runs in.
locale_t unicode_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_space(char32_t c) {
    if (c >= 0x1C && c <= 0x1F) return true;  // separators that count as white space
    if (locale_t loc = unicode_locale()) return iswspace_l(static_cast<wint_t>(c), loc);
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_word(char32_t c) {
    if (c == '_') return true;
    if (locale_t loc = unicode_locale()) return iswalnum_l(static_cast<wint_t>(c), loc);
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

char32_t upper(char32_t c) {
    if (locale_t loc = unicode_locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// UTF-8 decoding; an invalid byte stands for itself.
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
            out.push_back(b);
            ++i;
            continue;
        }
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string encode(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        char32_t c = cps[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr char32_t kFen = U'分';
constexpr char32_t kXi = U'析';

}  // namespace

std::string strip(std::string_view text) {
    std::vector<char32_t> cps = decode(text);
    std::size_t a = 0, b = cps.size();
    while (a < b && is_space(cps[a])) ++a;
    while (b > a && is_space(cps[b - 1])) --b;
    return encode(cps, a, b);
}

std::optional<std::string> analysis_symbol(std::string_view text) {
    std::vector<char32_t> cps = decode(text);
    for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
        if (cps[i] != kFen || cps[i + 1] != kXi) continue;
        std::size_t j = i + 2;
        while (j < cps.size() && is_space(cps[j])) ++j;
        std::size_t start = j;
        while (j < cps.size() && is_word(cps[j])) ++j;
        if (j == start) continue;  // no word here; a later "分析" may match
        std::vector<char32_t> word(cps.begin() + static_cast<std::ptrdiff_t>(start),
                                   cps.begin() + static_cast<std::ptrdiff_t>(j));
        for (auto& c : word) c = upper(c);
        return encode(word, 0, word.size());
    }
    return std::nullopt;
}

}  // namespace assistant
