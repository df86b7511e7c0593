/*
 * Checks the trimming of Unicode white space and the breaking of overlong lines. Both work on
 * UTF-8 that may hold stray bytes, which have to come through unchanged. Lengths count characters,
 * not bytes, and a stray byte counts as one. The line breaker also exists as an object that
 * remembers its column, so that text can arrive in pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

struct StripCase {
    const char* name;
    std::string_view in, out;
};

TEST(Strip, UnicodeWhiteSpaceAtBothEndsOnly) {
    using namespace std::string_view_literals;
    // The NUL case needs the sv suffix: a view made from a bare pointer would stop at the NUL. The
    // malformed cases expect their bytes back, so trimming must not decode an overlong or cut-off
    // sequence into a space.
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
    // These are mostly the first and last members of each range; the list below takes the code
    // points just outside them.
    for (char32_t c :
         {0x09, 0x0d, 0x1c, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000})
        EXPECT_TRUE(base::is_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c :
         {0x00, 0x08, 0x0e, 0x1b, 0x21, 0x84, 0x86, 0x9f, 0x180e, 0x200b, 0x202a, 0x2060, 0xfeff, 0x3001})
        EXPECT_FALSE(base::is_space(c)) << std::hex << static_cast<unsigned>(c);
}

struct BreakCase {
    const char* name;
    std::size_t max_chars;
    std::string_view in, out;
};

TEST(BreakLongLines, BreaksOnlyLinesPastTheBound) {
    // A blank is used only when it stands far enough along: with a bound of 6, one in third place
    // takes the break, one in second place does not and the line is cut at 6. Marks, flags and
    // joined emoji move to the next line whole, even if that leaves the line short: ab and a
    // two-character flag make 4, past a bound of 3. A cluster longer than the bound is cut.
    const BreakCase cases[] = {
        {"short lines untouched", 4, "ab\ncd\n\nabcd\n", "ab\ncd\n\nabcd\n"},
        {"exactly at the bound", 4, "abcd", "abcd"},
        {"one past it", 4, "abcde", "abcd\ne"},
        {"unbroken ascii", 4, "abcdefghij", "abcd\nefgh\nij"},
        {"each line on its own", 4, "abcdef\nabcdef", "abcd\nef\nabcd\nef"},
        {"one character repeated", 3, "AAAAAAA", "AAA\nAAA\nA"},
        {"unbroken cjk", 3, "黄金价格走势分析", "黄金价\n格走势\n分析"},
        {"emoji are one character each", 2, "🚀🚀🚀🚀🚀", "🚀🚀\n🚀🚀\n🚀"},
        {"two-byte characters", 2, "éééé", "éé\néé"},
        {"after the last blank", 6, "ab cdefg", "ab \ncdefg"},
        {"an ideographic space counts", 4, "价　格走势", "价　\n格走势"},
        {"a blank too early is passed over", 6, "a bcdefgh", "a bcde\nfgh"},
        {"never before a combining mark", 5, "abcdéf", "abcd\néf"},
        {"a ZWJ sequence kept whole", 5, "abcd👨‍👩‍👧x", "abcd\n👨‍👩‍👧\nx"},
        {"a flag kept whole", 3, "ab🇨🇳🇨🇳", "ab\n🇨🇳\n🇨🇳"},
        {"a skin tone kept with its emoji", 3, "ab👍🏽c", "ab\n👍🏽c"},
        {"a mark that cannot be kept is split off", 2, "é́́", "é\ń́"},
        {"stray bytes count one each", 2, "\xff\xfe\xfd", "\xff\xfe\n\xfd"},
        {"a truncated sequence is two bytes", 2,
         "\xe3\x80"
         "a",
         "\xe3\x80\na"},
        {"a carriage return is no break", 3, "ab\rcd", "ab\r\ncd"},
        {"empty", 4, "", ""},
    };
    for (const BreakCase& c : cases) EXPECT_EQ(base::break_long_lines(c.in, c.max_chars), c.out) << c.name;
}

TEST(BreakLongLines, ALineRunsOnAcrossPieces) {
    // The column is carried from call to call: ab leaves it at 2, so cd fills the line and ef
    // starts the next.
    base::LineBreaker breaker(4);
    EXPECT_EQ(breaker("ab"), "ab");
    EXPECT_EQ(breaker("cdef"), "cd\nef");
    EXPECT_EQ(breaker("\nxyz"), "\nxyz");
    // w fills the line to 4, but the break waits until another character comes. Text that ends at
    // the bound gets no trailing break.
    EXPECT_EQ(breaker("w"), "w");
    EXPECT_EQ(breaker("v"), "\nv");
}

// A megabyte of mixed text: the same characters in the same order, only line
// breaks added, no line past the bound, no UTF-8 sequence cut.
TEST(BreakLongLines, AMegabyteKeepsItsCharacters) {
    const std::string unit = "XAUUSD黄金🚀👨‍👩‍👧🇨🇳é\xff 走势";
    std::string in;
    while (in.size() < (std::size_t{1} << 20)) in += unit;
    in += "\nshort\n";
    const std::string out = base::break_long_lines(in, 2000);
    // Takes out the input's own line breaks as well as the added ones, so both sides compare by
    // their other characters.
    auto without_breaks = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        return s;
    };
    EXPECT_EQ(without_breaks(out), without_breaks(in));
    // Guards against a pass in which nothing was broken at all.
    EXPECT_GT(out.size(), in.size());
    std::size_t column = 0, longest = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            column = 0;
            // No break inside a sequence: what follows a break begins a character.
            if (i + 1 < out.size()) {
                // A byte of the form 10xxxxxx continues a sequence, so finding one after a break
                // would mean a character was cut.
                EXPECT_NE(static_cast<unsigned char>(out[i + 1]) & 0xC0, 0x80u) << i;
            }
        } else if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            // Counts every byte that is not a continuation byte, which gives one for each
            // character and one for the stray byte in the unit.
            longest = std::max(longest, ++column);
        }
    }
    EXPECT_LE(longest, 2000u);
    EXPECT_TRUE(out.ends_with("\nshort\n"));
}

}  // namespace
