#include "assistant/chat_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>
#include <vector>

namespace assistant {

namespace {

// White space: the Unicode White_Space characters (no-break spaces and NEL
// included) plus the ASCII separators U+001C..U+001F. The set has not changed
// since Unicode 6.3, so it is spelled out.
bool is_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char32_t s : {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        if (c == s) return true;
    return false;
}

// A letter or number of any script (general categories L* and N*), or "_".
// Combining marks and symbols are not word characters.
bool is_word(char32_t c) {
    if (c == '_') return true;
    if (c > 0x10FFFF) return false;  // a raw byte
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Full case mapping ("ß" becomes "SS"), independent of any locale.
std::string upper(const std::string& s) {
    struct Close {
        void operator()(UCaseMap* m) const { ucasemap_close(m); }
    };
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, Close> map(ucasemap_open("", 0, &err));
    if (U_FAILURE(err)) return s;
    std::string out(s.size() * 3 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(err)) return s;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return s;
}

// An invalid byte of the input, kept to be written back as it was.
constexpr char32_t kRawByte = 0x110000;

// UTF-8 decoding; an invalid byte becomes kRawByte + the byte.
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
            out.push_back(kRawByte + b);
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
            out.push_back(kRawByte + b);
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
        if (c >= kRawByte) {
            out += static_cast<char>(c - kRawByte);
        } else if (c < 0x80) {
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
        return upper(encode(cps, start, j));
    }
    return std::nullopt;
}

ChatRequest read_chat_input(std::string_view input) {
    ChatRequest r;
    r.text = strip(input);
    if (r.text.empty()) return r;
    if (r.text.rfind("分析", 0) == 0) {
        r.kind = ChatRequest::Kind::analysis;
        r.symbol = analysis_symbol(r.text);
    } else {
        r.kind = ChatRequest::Kind::question;
    }
    return r;
}

}  // namespace assistant
