/*
 * Pins how numbers become text and how text becomes a number. The writers cover the shortest form
 * that reads back, a fixed count of decimals, and grouped thousands. The reader takes plain
 * decimals and returns nothing for the rest. Each test runs a table or a few single values through
 * one function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/numtext.hpp"

namespace {

struct Case {
    double x;
    const char* text;
};

TEST(Shortest, ReadsBackWithOneDecimalAtLeast) {
    // The exponent form starts at 1e16 and below 0.0001: 9999999999999998.0 and 0.0001 stay plain,
    // 1e16 and 0.00001 do not.
    const Case cases[] = {
        {1, "1.0"},
        {0.1, "0.1"},
        {2650, "2650.0"},
        {0.00001, "1e-05"},
        {1e16, "1e+16"},
        {1.5e-5, "1.5e-05"},
        {0.0001, "0.0001"},
        {123456789012345.6, "123456789012345.6"},
        {9999999999999998.0, "9999999999999998.0"},
        {-12.5, "-12.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.08345, "1.08345"},
        {2000.5, "2000.5"},
        {0.0, "0.0"},
        {1e22, "1e+22"},
        {-0.00012, "-0.00012"},
        {2.5e-300, "2.5e-300"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::shortest(c.x), c.text) << c.text;
    EXPECT_EQ(base::shortest(std::nan("")), "nan");
}

TEST(Fixed, RoundsLikePrintf) {
    EXPECT_EQ(base::fixed(147.123, 5), "147.12300");
    EXPECT_EQ(base::fixed(2.675, 2), "2.67");  // binary value is below .675
    // The sign outlives the rounding to zero, as in printf.
    EXPECT_EQ(base::fixed(-0.001, 2), "-0.00");
    EXPECT_EQ(base::fixed(10, 0), "10");
}

TEST(Grouped, ThousandsAndSign) {
    // 999.999 rounds up to 1000.00 first, so the carry brings a separator with it.
    const Case cases[] = {
        {1234567.891, "1,234,567.89"}, {-12.5, "-12.50"},      {0, "0.00"},
        {999.999, "1,000.00"},         {100000, "100,000.00"}, {-1234.5, "-1,234.50"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::grouped(c.x), c.text) << c.text;
}

TEST(ReadDecimal, PlainSignedDecimalsOnly) {
    // 1e400 and 1e-400 are well formed but outside a double's range; they are refused, not read as
    // infinity or zero.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1.5", 1.5},
        {" -2e3\t", -2000.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"0", 0.0},
        {"1E-2", 0.01},
        {"", std::nullopt},
        {" ", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"1,5", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"--1", std::nullopt},
        {"1 2", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(base::read_decimal(text), expected) << text;
    auto negative_zero = base::read_decimal("-0");
    ASSERT_TRUE(negative_zero);
    // -0.0 equals 0.0, so only the sign bit tells them apart.
    EXPECT_TRUE(std::signbit(*negative_zero));
}

}  // namespace
