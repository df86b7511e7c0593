/*
 * Checks white-space trimming on UTF-8 text and the character test beside it, against a Unicode
 * set that goes beyond ASCII. Bytes that do not form a valid sequence must count as text, so strip
 * may neither drop them nor trim past them. is_space is probed just outside the set as well as
 * inside it.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "base/text.hpp"

namespace {

struct StripCase {
    const char* name;
    std::string_view in, out;
};

TEST(Strip, UnicodeWhiteSpaceAtBothEndsOnly) {
    using namespace std::string_view_literals;
    // The views written with sv carry their length; built from a plain literal, the NUL case would
    // end at its first NUL.
    const StripCase cases[] = {
        {"ascii blanks", " \t\n a \n b \r\f\v", "a \n b"},
        {"separators", "\x1c\x1d\x1e\x1fx\x1f", "x"},
        {"no-break, ideographic, NEL, line separator", "\u00a0\u3000\u0085x\u2028\u202f", "x"},
        {"ogham and en quad", "\u1680\u2000x\u200a", "x"},
        {"all white", " \u3000\t", ""},
        {"empty", "", ""},
        {"zero-width space is none", "\u200b x \u200b", "\u200b x \u200b"},
        {"stray bytes stay", "\t\xff x\xfe ", "\xff x\xfe"},
        {"stray continuation after a space", " \xa0", "\xa0"},
        {"truncated sequence stays", "\xe3\x80 x \xe3\x80", "\xe3\x80 x \xe3\x80"},
        // An overlong space (C0 A0) or tab (E0 80 89) is no space.
        {"overlong forms stay", "\xc0\xa0x\xe0\x80\x89", "\xc0\xa0x\xe0\x80\x89"},
        {"surrogate stays", "\xed\xa0\x80 ", "\xed\xa0\x80"},
        {"NUL is text", " \0 "sv, "\0"sv},
        {"wide characters kept", "\u3000分析 🚀\u00a0", "分析 🚀"},
    };
    for (const StripCase& c : cases) EXPECT_EQ(base::strip(c.in), c.out) << c.name;
}

TEST(IsSpace, TheWhiteSpaceSetAndItsNeighbours) {
    for (char32_t c : {0x09, 0x0d, 0x1c, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f,
                       0x3000})
        EXPECT_TRUE(base::is_space(c)) << std::hex << static_cast<unsigned>(c);
    // 0x1b and 0x21 sit directly beside members of the set, and 0x200b directly after 0x200a.
    for (char32_t c : {0x00, 0x08, 0x0e, 0x1b, 0x21, 0x84, 0x86, 0x9f, 0x180e, 0x200b, 0x202a, 0x2060, 0xfeff,
                       0x3001})
        EXPECT_FALSE(base::is_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
