// Tk variables read with tkinter's rules and Tcl's own messages.
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "support/tk_env.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace {

using tktest::TkTest;

// What a get() gives: a value, or the tk::Error message.
template <class T>
using Outcome = std::variant<T, std::string>;

// Turns a throwing get() into a comparable value, so one EXPECT_EQ covers both a good read and a
// failed one. The value type follows from get() itself, which lets the same helper serve the
// double, integer and boolean variables. Exceptions other than tk::Error pass through and fail the
// test.
template <class V>
auto read(V& var) -> Outcome<decltype(var.get())> {
    try {
        return var.get();
    } catch (const tk::Error& e) {
        return std::string(e.what());
    }
}

// Builds the complete message, since the tests compare it whole: err(kBool, "08", kOctal) gives:
// expected boolean value but got "08" (looks like invalid octal number).
std::string err(const std::string& kind, const std::string& text, const std::string& suffix = "") {
    return "expected " + kind + " but got \"" + text + "\"" + suffix;
}

// One text with the result expected from each typed variable. A string in a typed column means
// that get() must throw with exactly that message.
struct Case {
    std::string text;  // as a widget or a user would leave it in the variable
    Outcome<double> as_double;
    Outcome<long long> as_int;
    Outcome<bool> as_bool;
};

const std::string kFloat = "floating-point number";
const std::string kBool = "boolean value";
const std::string kOctal = " (looks like invalid octal number)";

// The integer column shows two rules. Text that is no number at all gets the floating-point
// message, because fractions are accepted and cut: "15.7" reads as 15. A number outside the range,
// such as 1e300, gets the "too large" message instead. The last row must be read exactly: as a
// double it rounds to 9223372036854775808, one past the largest long long.
const Case kCases[] = {
    {"abc", err(kFloat, "abc"), err(kFloat, "abc"), err(kBool, "abc")},
    {"", err(kFloat, ""), err(kFloat, ""), err(kBool, "")},
    {" 2.5 ", 2.5, 2LL, true},
    {"1e-3", 0.001, 0LL, true},
    {"15.7", 15.7, 15LL, true},
    {"-15.7", -15.7, -15LL, true},  // truncated toward zero
    {"-50", -50.0, -50LL, true},
    {"0", 0.0, 0LL, false},
    {"010", 8.0, 8LL, true},  // leading zero: octal
    {"08", err(kFloat, "08", kOctal), err(kFloat, "08", kOctal), err(kBool, "08", kOctal)},
    {"0x10", 16.0, 16LL, true},
    {"maybe", err(kFloat, "maybe"), err(kFloat, "maybe"), err(kBool, "maybe")},
    {"yes", err(kFloat, "yes"), err(kFloat, "yes"), true},
    {"off", err(kFloat, "off"), err(kFloat, "off"), false},
    {"Inf", HUGE_VAL, std::string("integer value too large to represent"), true},
    {"1e300", 1e300, std::string("integer value too large to represent"), true},
    {"99999999999999999999", 1e20, std::string("integer value too large to represent"), true},
    {"9223372036854775807", 9223372036854775807.0, 9223372036854775807LL, true},
};

TEST_F(TkTest, VariablesReadTextsWithTclsRules) {
    tk::DoubleVar d(in);
    tk::IntVar i(in);
    tk::BoolVar b(in);
    tk::StringVar s(in);
    for (const auto& c : kCases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        // Written by name through the interpreter, because the typed set() could never leave a
        // text such as "abc" in a numeric variable.
        for (const std::string& name : {d.name(), i.name(), b.name(), s.name()})
            in.set_var(name, tk::to_obj(c.text));
        // Variants are equal only if they hold the same alternative, so a value where an error is
        // due fails too.
        EXPECT_EQ(read(d), c.as_double);
        EXPECT_EQ(read(i), c.as_int);
        EXPECT_EQ(read(b), c.as_bool);
        // The raw text must come back unchanged, even the spaces of " 2.5 " and texts that the
        // typed get() rejects.
        EXPECT_EQ(s.get(), c.text);
        EXPECT_EQ(d.text(), c.text);
        // try_get is get() without the message.
        EXPECT_EQ(d.try_get().has_value(), std::holds_alternative<double>(c.as_double));
        // A failed range check also counts as no value: "1e300" gives one for the double but none
        // for the integer.
        EXPECT_EQ(i.try_get().has_value(), std::holds_alternative<long long>(c.as_int));
        EXPECT_EQ(b.try_get().has_value(), std::holds_alternative<bool>(c.as_bool));
    }
}

// Set shows Tcl's shortest form, the way a bound widget displays it.
TEST_F(TkTest, SetShowsTclsShortestForm) {
    struct DoubleCase {
        double value;
        const char* shown;
    };
    // Each text has the fewest digits that read back as the same double, and whole numbers keep
    // ".0". The sum 0.1 + 0.2 needs 17 digits, as it is not the double nearest to 0.3.
    const DoubleCase cases[] = {
        {10.0, "10.0"},
        {7.000000000000001, "7.000000000000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.01, "0.01"},
        {-2650.0, "-2650.0"},
        {1e-5, "1e-5"},
        {1e16, "10000000000000000.0"},
        {0.0, "0.0"},
    };
    tk::DoubleVar d(in);
    auto label = tk::make("label", tk::root(in), "-textvariable", d.name_obj());
    for (const auto& c : cases) {
        d.set(c.value);
        EXPECT_EQ(d.text(), c.shown);
        // No update runs between set() and this check, so the label must follow the variable's
        // write directly.
        EXPECT_EQ(label.cget("-text").str(), c.shown);
        EXPECT_EQ(d.get(), c.value);
    }
    tk::IntVar i(in, 42);
    EXPECT_EQ(i.text(), "42");
    // Written as a subtraction because 9223372036854775808 alone does not fit a long long, and the
    // minus sign is applied only afterwards.
    i.set(-9223372036854775807LL - 1);
    EXPECT_EQ(i.text(), "-9223372036854775808");
    tk::BoolVar b(in, true);
    EXPECT_EQ(b.text(), "1");
    b.set(false);
    EXPECT_EQ(b.text(), "0");
}

// Widgets and variables see each other's changes at once, without update.
TEST_F(TkTest, WidgetsAndVariablesShareTheValue) {
    tk::Widget r = tk::root(in);
    tk::IntVar count(in, 5);
    auto spin = tk::make("ttk::spinbox", r, "-from", 0, "-to", 10, "-increment", 1, "-textvariable",
                         count.name_obj());
    spin.call("set", "6");
    EXPECT_EQ(count.get(), 6);
    EXPECT_EQ(count.text(), "6");

    tk::BoolVar on(in, false);
    auto classic = tk::make("checkbutton", r, "-variable", on.name_obj());
    auto themed = tk::make("ttk::checkbutton", r, "-variable", on.name_obj());
    classic.call("invoke");
    EXPECT_TRUE(on.get());
    EXPECT_EQ(themed.call("instate", "selected").as_bool(), true);
    // Both buttons share one variable, so this click turns off what the classic button turned on.
    // With a state of its own, the themed button would have set it to true.
    themed.call("invoke");
    EXPECT_FALSE(on.get());

    tk::DoubleVar vol(in, 0.01);
    auto entry = tk::make("ttk::entry", r, "-textvariable", vol.name_obj());
    EXPECT_EQ(entry.call("get").str(), "0.01");
    entry.call("delete", 0, "end");
    // A user's half-finished input: "08" looks like a number but fails as octal. try_get() must
    // come back empty while text() still gives what was typed.
    entry.call("insert", 0, "08");
    EXPECT_FALSE(vol.try_get().has_value());
    EXPECT_EQ(vol.text(), "08");
}

// Names come from one counter: variables of different types never share one,
// and a destroyed variable is unset.
TEST_F(TkTest, VariableNamesAreUniqueAndFreed) {
    // Kept outside the block so that the variable can be looked up after its owner is destroyed.
    std::string name;
    {
        tk::StringVar s(in, "x");
        tk::DoubleVar d(in, 1.0);
        tk::IntVar i(in, 2);
        tk::BoolVar b(in, true);
        EXPECT_NE(s.name(), d.name());
        EXPECT_NE(d.name(), i.name());
        EXPECT_NE(i.name(), b.name());
        EXPECT_EQ(s.get(), "x");
        EXPECT_EQ(d.get(), 1.0);
        name = s.name();
        EXPECT_TRUE(in.call("info", "exists", name).as_bool());
    }
    EXPECT_FALSE(in.call("info", "exists", name).as_bool());
    // Reading an unset variable must throw, not return an empty text.
    EXPECT_THROW(in.get_var(name), tk::Error);
}

}  // namespace
