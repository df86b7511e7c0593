#include "assistant/chat_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

#include "base/text.hpp"

namespace assistant {

namespace {

// White space as base::is_space counts it; an ill-formed byte is none.
bool is_space(UChar32 c) {
    return c >= 0 && base::is_space(static_cast<char32_t>(c));
}

// A letter or number of any script (general categories L* and N*), or "_".
// Combining marks and symbols are not word characters.
bool is_word(UChar32 c) {
    if (c == '_') return true;
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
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

// One code point of UTF-8 text and where it lies. A byte that does not
// belong to a well-formed sequence reads as a negative code point (never a
// blank or a word character) and is kept as it was.
struct CodePoint {
    UChar32 c;
    std::size_t begin, end;
};

std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        const int32_t begin = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
    }
    return out;
}

constexpr UChar32 kFen = 0x5206;  // 分
constexpr UChar32 kXi = 0x6790;   // 析

}  // namespace

std::string strip(std::string_view text) {
    return std::string(base::strip(text));
}

std::optional<std::string> analysis_symbol(std::string_view text) {
    std::vector<CodePoint> cps = code_points(text);
    for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
        if (cps[i].c != kFen || cps[i + 1].c != kXi) continue;
        std::size_t j = i + 2;
        while (j < cps.size() && is_space(cps[j].c)) ++j;
        std::size_t start = j;
        while (j < cps.size() && is_word(cps[j].c)) ++j;
        if (j == start) continue;  // no word here; a later "分析" may match
        return upper(std::string(text.substr(cps[start].begin, cps[j - 1].end - cps[start].begin)));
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
