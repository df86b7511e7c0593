// Text conversion between UTF-8 and Tcl's internal form.
#include <sys/wait.h>
#include <tcl.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/tk_env.hpp"
#include "tk/tcl_text.hpp"
#include "tk/widget.hpp"

namespace {

using namespace std::string_literals;
using tktest::hex;
using tktest::TkTest;

// Tcl's own converter, without the fast path.
using DStringConverter = char* (*)(Tcl_Encoding, const char*, int, Tcl_DString*);
// The converter initialises `ds` itself, but the caller must free it. The result is copied by
// length, since it may contain a NUL: `a C0 80 b` converts outwards to the three bytes `a 00 b`.
// The encoding is looked up once and kept.
std::string tcl_convert(DStringConverter convert, const std::string& s) {
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    convert(enc, s.data(), static_cast<int>(s.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}
std::string tcl_external_to_utf(const std::string& s) {
    return tcl_convert(Tcl_ExternalToUtfDString, s);
}
std::string tcl_utf_to_external(const std::string& s) {
    return tcl_convert(Tcl_UtfToExternalDString, s);
}

// Byte strings biased towards the places where the two forms differ: lead
// bytes of every length, stray continuation bytes, NUL, C0 80, surrogates.
std::string random_bytes(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "{",
                                                    "\x01",
                                                    "\x7f",
                                                    "\0"s,
                                                    "\xc0\x80",
                                                    "\xc2\xa9",
                                                    "\xc3",
                                                    "\x80",
                                                    "\xbf",
                                                    "\xe5\x93\x81",
                                                    "\xe5\x93",
                                                    "\xe0\x80\x80",
                                                    "\xe0\xa0\x80",
                                                    "\xed\x9f\xbf",
                                                    "\xed\xa0\xbd",
                                                    "\xed\xb4\x8c",
                                                    "\xef\xbf\xbf",
                                                    "\xf0\x9f\x94\x8c",
                                                    "\xf0\x9f\x94",
                                                    "\xf4\x8f\xbf\xbf",
                                                    "\xf4\x90\x80\x80",
                                                    "\xf8\x88\x80\x80\x80",
                                                    "\xfe",
                                                    "\xff",
                                                    "\xc1\xbf",
                                                    "\xe2\x80\x8d",
                                                    "\xef\xb8\x8f"};
    // A string has 0 to 12 parts, and each is a fully random byte with a chance of one in five.
    // Neighbouring parts can join into new sequences: a lone `C3` followed by `80` forms a valid
    // two-byte character.
    std::uniform_int_distribution<int> len(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution raw(0.2);
    std::string s;
    for (int i = len(rng); i > 0; --i) {
        if (raw(rng))
            s.push_back(static_cast<char>(byte(rng)));
        else
            s += pieces[pick(rng)];
    }
    return s;
}

// Valid UTF-8 of random code points from every plane, NUL included.
std::string random_utf8(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 10);
    // The values 3 and 4 both reach the default branch, so two in five characters are above
    // U+FFFF, where the two forms differ.
    std::uniform_int_distribution<int> plane(0, 4);
    std::string s;
    for (int i = len(rng); i > 0; --i) {
        char32_t c = 0;
        switch (plane(rng)) {
            case 0:
                c = std::uniform_int_distribution<char32_t>(0, 0x7f)(rng);
                break;
            case 1:
                c = std::uniform_int_distribution<char32_t>(0x80, 0x7ff)(rng);
                break;
            case 2:
                c = std::uniform_int_distribution<char32_t>(0x800, 0xffff)(rng);
                break;
            default:
                c = std::uniform_int_distribution<char32_t>(0x10000, 0x10ffff)(rng);
                break;
        }
        // Surrogates are not valid in UTF-8, so they are replaced by U+FFFD.
        if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xc0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            s.push_back(static_cast<char>(0xe0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            // Six bits go into each trailing byte. U+1F50C gives F0, then 1F, 14 and 0C with the
            // top bit set: F0 9F 94 8C.
            s.push_back(static_cast<char>(0xf0 | (c >> 18)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return s;
}

// The fast paths must give exactly what Tcl's converter gives, in both
// directions. The inbound fast path covers well-formed 1-3 byte UTF-8 without
// NUL or surrogates; everything else goes through Tcl.
TEST(TclTextTest, MatchesTclsConverterOnRandomBytes) {
    // The fixed seed gives the same strings in each run, so a failure can be repeated. The same
    // bytes are tried in both directions, even where they are not valid input for that direction.
    std::mt19937 rng(20261221);
    int fast = 0;
    const int n = 50000;
    for (int i = 0; i < n; ++i) {
        std::string s = random_bytes(rng);
        if (tk::text::is_plain(s)) ++fast;
        ASSERT_EQ(hex(tk::text::to_tcl(s)), hex(tcl_external_to_utf(s))) << "to_tcl of " << hex(s);
        ASSERT_EQ(hex(tk::text::from_tcl(s)), hex(tcl_utf_to_external(s))) << "from_tcl of " << hex(s);
    }
    // Both the fast path and the converter were exercised.
    EXPECT_GT(fast, n / 20);
    EXPECT_LT(fast, n - n / 20);
}

TEST(TclTextTest, ValidUtf8RoundTripsAndPlainTextIsUnchanged) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string s = random_utf8(rng);
        std::string t = tk::text::to_tcl(s);
        // Tcl's internal form has no zero byte, because NUL is stored as C0 80, and it holds
        // characters above U+FFFF as two three-byte surrogates.
        ASSERT_EQ(t.find('\0'), std::string::npos) << hex(s);
        ASSERT_EQ(t.find("\xf0"), std::string::npos) << "4-byte form left in " << hex(t);
        ASSERT_EQ(hex(tk::text::from_tcl(t)), hex(s));
        if (tk::text::is_plain(s)) {
            ASSERT_EQ(t, s);
        }
    }
}

TEST(TclTextTest, KnownForms) {
    struct Case {
        std::string utf8, tcl;
    };
    // Worked example for U+1F50C: less 0x10000 it is 0xF50C, which splits into the surrogates D83D
    // and DD0C, each encoded in three bytes as ED A0 BD and ED B4 8C. The literal with C0 80 is
    // cut before `b` because a hex escape would take in the `b` as another digit.
    const Case cases[] = {
        {"", ""},
        {"plain [exit 3] $x {", "plain [exit 3] $x {"},
        {"品种", "品种"},
        {"a\0b"s,
         "a\xc0\x80"
         "b"},
        {"🔌", "\xed\xa0\xbd\xed\xb4\x8c"},
        {"\xf4\x8f\xbf\xbf", "\xed\xaf\xbf\xed\xbf\xbf"},  // U+10FFFF
        {"🛡️", "\xed\xa0\xbd\xed\xbb\xa1\xef\xb8\x8f"},
        {"e\xcc\x81", "e\xcc\x81"},  // combining acute
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(tk::text::to_tcl(c.utf8)), hex(c.tcl)) << hex(c.utf8);
        EXPECT_EQ(hex(tk::text::from_tcl(c.tcl)), hex(c.utf8)) << hex(c.tcl);
    }
    // Invalid input is read as Latin-1, as Tcl reads it.
    EXPECT_EQ(tk::text::to_tcl("\xff"), "\xc3\xbf");
    // A lone surrogate has no UTF-8 form: it stays as Tcl holds it.
    EXPECT_EQ(hex(tk::text::from_tcl("\xed\xa0\xbd")), hex("\xed\xa0\xbd"));
}

// Tk indexes count UTF-16 units; utf16_length must agree with Tk itself.
TEST_F(TkTest, Utf16LengthAgreesWithTkIndexes) {
    const std::string cases[] = {
        "", "ab", "品种", "🔌ab", "🛡️ 风控设置", "\xf4\x8f\xbf\xbf", "e\xcc\x81", "a\0b"s};
    auto e = tk::make("entry", tk::root(in));
    for (const auto& s : cases) {
        e.call("delete", 0, "end");
        e.call("insert", 0, s);
        // The entry's end index equals the number of units it holds: `🔌ab` gives 4, two for the
        // emoji and one for each letter. `string length` must report the same.
        EXPECT_EQ(static_cast<long long>(tk::text::utf16_length(s)), e.call("index", "end").as_int())
            << hex(s);
        EXPECT_EQ(static_cast<long long>(tk::text::utf16_length(s)), in.call("string", "length", s).as_int());
    }
    e.call("delete", 0, "end");
    e.call("insert", 0, "🔌ab");
    // Here bytes are counted: the emoji takes four bytes in the returned UTF-8, but two index
    // positions in Tk, so `a` is found at `1.2`.
    EXPECT_EQ(e.call("get").str().substr(0, 4), "🔌");
    auto t = tk::make("text", tk::root(in));
    t.call("insert", "end", "🔌ab");
    EXPECT_EQ(t.call("get", "1.2").str(), "a");
    EXPECT_EQ(t.call("count", "-chars", "1.0", "1.end").as_int(), 4);
}

// Raw 4-byte UTF-8 handed to Tcl unconverted kills the process in
// `string toupper`; this is why every text goes through tk::text.
using TclTextDeathTest = TkTest;

// Calls the Tcl C API directly, so the bytes skip the conversion that `in.call` applies. New
// objects start with a reference count of zero, so each word is held during the evaluation and
// released afterwards. The result is ignored because only survival matters.
void toupper_raw(const std::string& bytes) {
    Tcl_Interp* raw = tktest::interp().raw();
    Tcl_Obj* words[] = {Tcl_NewStringObj("string", -1), Tcl_NewStringObj("toupper", -1),
                        Tcl_NewStringObj(bytes.data(), static_cast<int>(bytes.size()))};
    for (auto* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(raw, 3, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
}

// A segfault, or AddressSanitizer's report of one.
bool crashed(int status) {
    // The second case is for a sanitizer, which reports the fault and exits with a nonzero code
    // instead of dying from the signal. Exit code 0 means the call survived.
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST_F(TclTextDeathTest, Raw4ByteTextCrashesToupperConvertedTextDoesNot) {
    const std::string title = "🔌 MT5连接 x🛡️";
    // The block runs in a child process, so the crash does not end the test run. If the call
    // survives, `_Exit(0)` leaves at once without cleanup and `crashed` returns false, which fails
    // the test.
    EXPECT_EXIT(
        {
            toupper_raw(title);
            fprintf(stderr, "survived\n");
            std::_Exit(0);
        },
        crashed, "");
    // The converted text runs in this process itself, repeatedly. The `x` before the shield must
    // become `X` while both emoji keep their bytes.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(in.call("string", "toupper", title).str(), "🔌 MT5连接 X🛡️");
    EXPECT_EQ(in.call("string", "tolower", "ÄB🔌").str(), "äb🔌");
}

}  // namespace
