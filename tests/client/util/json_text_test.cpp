#include "util/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tamvex {
namespace {

TEST(JsonTextDepth, CountsBracketsOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"", 0, true},
        {"17", 0, true},
        {"[]", 0, false},
        {"[[{}]]", 3, true},
        {"[[{}]]", 2, false},
        {R"({"a":[1,{"b":[]}]})", 4, true},
        {R"({"a":[1,{"b":[]}]})", 3, false},
        {R"(["[[[{{{"])", 1, true},
        {R"(["\"[[", "\\", []])", 2, true},  // an escaped quote stays inside, an escaped backslash does not
        {R"(["\\"[[]])", 2, false},
        {"]]]][", 1, true},  // stray closers count nothing
        {R"(["never closed [[[)", 1, true},
    };
    for (const Case& c : cases) EXPECT_EQ(json_text_depth_at_most(c.text, c.limit), c.within) << c.text;
}

// The scan takes the text in blocks: a quote, an escape or a bracket on either side of a block's
// edge reads the same.
TEST(JsonTextDepth, MarksOnEveryOffset) {
    for (std::size_t k = 0; k < 40; ++k) {
        const std::string pad(k, ' ');
        const std::string fill(k, 'x');
        const std::string quoted = pad + "[\"" + fill + "\\\"[[[" + fill + "\\\\\"" + pad + "]";
        EXPECT_TRUE(json_text_depth_at_most(quoted, 1)) << k;
        EXPECT_FALSE(json_text_depth_at_most(quoted, 0)) << k;
        const std::string after = pad + "[\"" + fill + "\\\\\"" + fill + "[{" + pad + "}]]";
        EXPECT_TRUE(json_text_depth_at_most(after, 3)) << k;
        EXPECT_FALSE(json_text_depth_at_most(after, 2)) << k;
    }
}

}  // namespace
}  // namespace tamvex
