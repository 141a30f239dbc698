/*
 * Pins how loosely typed JSON values turn into integers, texts and string maps. Tables of JSON
 * snippets go through json_i64 and json_to_text, and literals go straight into double_text. The
 * last test feeds one map to collect_string_entries repeatedly, so each call starts from what the
 * earlier ones left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "client/records/record_json.h"
#include "records/json_values.h"

namespace tamvex {
namespace {

TEST(JsonI64, Table) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> want;
    };
    // Numbers are lenient: fractions are cut towards zero and values out of range clamp, so
    // 18446744073709551615 gives kMax. Strings are strict: one optional sign, then digits only,
    // and a value one past the maximum gives nothing instead of clamping.
    const Case cases[] = {
        {"42", 42},
        {"-42", -42},
        {"18446744073709551615", kMax},
        {"3.9", 3},
        {"-3.9", -3},
        {"1e30", kMax},
        {"-1e30", kMin},
        {R"("42")", 42},
        {R"("+42")", 42},
        {R"("-9223372036854775808")", kMin},
        {R"("9223372036854775808")", std::nullopt},
        {R"(" 42")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+-5")", std::nullopt},
        {R"("4x")", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_i64(J(c.json)), c.want) << c.json;
    // JSON text has no spelling for NaN, so the value is built directly; it reads as 0, not as "no
    // number".
    EXPECT_EQ(json_i64(Json(std::numeric_limits<double>::quiet_NaN())), 0);
}

TEST(JsonToText, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("abc")", "abc"},
        {"42", "42"},
        {"-7", "-7"},
        {"12.5", "12.5"},
        {"3.0", "3.0"},
        {"1e20", "1e20"},
        {"1.5e-7", "1.5e-7"},
        {"0.001", "0.001"},
        {"null", ""},
        {"true", ""},
        {"[1]", ""},
        {"{}", ""},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& [json, want] : cases) EXPECT_EQ(json_to_text(J(json)), want) << json;
}

TEST(DoubleText, ShortestRoundTrip) {
    EXPECT_EQ(double_text(0.1), "0.1");
    EXPECT_EQ(double_text(-0.5), "-0.5");
    EXPECT_EQ(double_text(1e16), "1e16");
    EXPECT_EQ(double_text(1234567890123456.0), "1234567890123456.0");
    EXPECT_EQ(double_text(1.25e21), "1.25e21");
    EXPECT_EQ(double_text(0.0), "0.0");
    // Reading the text back must give the identical double, from the smallest subnormal, 5e-324,
    // to the largest finite value.
    for (double d : {0.1, 1.0 / 3, 6.02214076e23, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(std::strtod(double_text(d).c_str(), nullptr), d) << d;
}

TEST(CollectStringEntries, KeepsStringsOnlyAndReplacesEarlierValues) {
    std::unordered_map<std::string, std::string> map = {{"a", "old"}, {"keep", "me"}};
    collect_string_entries(map, J(R"({"a": "новое", "n": 5, "z": null, "b": "", "o": {}, "l": ["x"], "t": true})"));
    // "b" stays because an empty string is still a string.
    const std::unordered_map<std::string, std::string> want = {{"a", "новое"}, {"keep", "me"}, {"b", ""}};
    EXPECT_EQ(map, want);
    // Anything but an object adds nothing.
    for (const char* v : {"[\"a\"]", "\"a\"", "null", "3"}) {
        collect_string_entries(map, J(v));
        EXPECT_EQ(map, want) << v;
    }
}

}  // namespace
}  // namespace tamvex
