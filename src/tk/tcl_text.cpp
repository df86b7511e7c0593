#include "tk/tcl_text.hpp"

#include <tcl.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <mutex>

namespace tk::text {

namespace {

Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding enc = [] {
        static std::once_flag once;
        // Encodings need Tcl's library path; harmless if the interpreter did it already.
        std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
        return Tcl_GetEncoding(nullptr, "utf-8");
    }();
    return enc;
}

}  // namespace

namespace {

// The end of the run of bytes 01-7F that starts at p: a block at a time,
// since almost every text the panels show is such a run.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0) break;
        p += 16;
    }
#endif
    // A zero byte borrows into its own high bit when 1 is subtracted.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if ((((w - ones) | w) & highs) != 0) break;
        p += 8;
    }
    while (p < end && *p >= 0x01 && *p < 0x80) ++p;
    return p;
}

}  // namespace

bool is_plain(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while ((p = skip_ascii(p, end)) < end) {
        unsigned char c = *p;
        if (c >= 0xC2 && c <= 0xDF) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
            if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
            p += 3;
        } else {
            return false;  // NUL, 4-byte forms, stray or invalid bytes
        }
    }
    return true;
}

std::string to_tcl(std::string_view utf8) {
    if (is_plain(utf8)) return std::string(utf8);
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string from_tcl(std::string_view tcl) {
    if (is_plain(tcl)) return std::string(tcl);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8_encoding(), tcl.data(), static_cast<int>(tcl.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a character
        if (c >= 0xF0) ++n;           // 4-byte forms need a surrogate pair
    }
    return n;
}

}  // namespace tk::text
